// Any text as a message of the POSsvc service: it is read or refused with
// the answer error, never anything else.
#include <cstdint>
#include <string>

#include "protocols/payment/ProtPrivat.h"

using namespace tavrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const auto in = TPrivatUtils::Read(text);
    if (!in.IsService) {
      (void)TPrivatUtils::ErrorText(in.ResponseCode);
      (void)TTavTasks::CreateJSON_Answ_pay(in.Answ);
    }
  } catch (const EIntException& e) {
    if (e.IntErr() != TIntErr::e502IncorrectAnswJSON) __builtin_trap();
  }
  return 0;
}
