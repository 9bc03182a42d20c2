// The fiscal server's answer text through the e-receipt answer reader.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "protocols/fiscal/ProtEReceipt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, size_t ASize) {
  const std::string text(reinterpret_cast<const char*>(AData), ASize);
  try {
    tavrix::TEReceipt::ParseAnswer(text);
  } catch (const std::exception&) {
    // a refused answer is the expected outcome for most inputs
  }
  return 0;
}
