// Any bytes as an answer packet read back by the hub.
#include <cstdint>
#include <string>

#include "tasks/TavTasks.h"

using namespace tavrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const TAnswRec a = TTavTasks::ParseAnswJSON(text);
    if (!a.Info.empty()) {
      try {
        (void)TTavTasks::ParseAnswJSON_Weight(a.Info);
      } catch (const EIntException&) {
      }
    }
  } catch (const EIntException&) {
  }
  return 0;
}
