// Any text as the answer items of a Move/2xxx terminal: splitting, the
// result code and the answer fields either succeed or refuse a number.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "protocols/payment/ProtMove2xxx.h"

using namespace tavrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto items = TMove2xxxUtils::Items(text);
  try {
    (void)TMove2xxxUtils::ResultCode(items);
    (void)TTavTasks::CreateJSON_Answ_pay(TMove2xxxUtils::Answer(items));
  } catch (const std::invalid_argument&) {
  }
  (void)TMove2xxxUtils::Frame(text);
  return 0;
}
