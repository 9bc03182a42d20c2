// Any bytes as the answer of a Gera register over HTTP (the first byte picks
// the status): the answer check either accepts it or throws one of the
// hub's errors, never anything else; the last document's number is read or
// found missing, never negative.
#include <cstdint>
#include <string>

#include "protocols/fiscal/ProtGeraHTTP.h"

using namespace tavrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static constexpr long CStatus[] = {200, 201, 204, 401, 404, 500};
  const long status = CStatus[data[0] % std::size(CStatus)];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    TGeraHTTPUtils::CheckAnswer(text, status);
  } catch (const EIntException& e) {
    if (e.Code() != 403 && e.Code() != 430) __builtin_trap();
  }
  (void)TGeraHTTPUtils::ErrorText(text);
  if (const auto no = TGeraHTTPUtils::LastDocNo(text); no && *no < 0) __builtin_trap();
  return 0;
}
