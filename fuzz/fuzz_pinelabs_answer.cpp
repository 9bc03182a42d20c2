// Any text as an answer of the Pine Labs cloud: it is read or refused with
// the answer error, never anything else; its transaction details are read
// leniently and never throw.
#include <cstdint>
#include <string>

#include "protocols/payment/ProtPineLabsWeb.h"

using namespace tavrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const bool isCancel : {false, true}) {
    try {
      const TProtPineResponse r = TPineLabsUtils::ReadAnswer(text, isCancel);
      (void)r.IsNeedWait();
      (void)TPineLabsUtils::ErrorText(r);
    } catch (const EIntException& e) {
      if (e.IntErr() != TIntErr::e502IncorrectAnswJSON) __builtin_trap();
    }
  }
  try {
    (void)TPineLabsUtils::ReadTransactionData(text, [](const std::string&) {}).AmountDouble();
  } catch (...) {
    __builtin_trap();
  }
  return 0;
}
