// Any bytes as an answer of the BBV cloud register: the answer check, the
// token reader, the log masking and the document reader either succeed or
// throw the errors the driver expects, never crash.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "protocols/fiscal/ProtBBVWeb.h"
#include "tasks/JSONTools.h"

using namespace tavrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)TBBVWebUtils::MaskToken(text);
  try {
    (void)TBBVWebUtils::IssuedAtToDateTime(text);
  } catch (const std::invalid_argument&) {
  }
  try {
    const TJson answer = TBBVWebUtils::CheckAnswerJSON(text);
    try {
      (void)TBBVWebUtils::Token(answer);
    } catch (const EIntException& e) {
      if (e.Code() != 501) __builtin_trap();
    }
    (void)TJSONTools::ToJSON(TBBVWebUtils::Signed(answer));
    try {
      (void)TBBVWebUtils::FiscalAnswer("FIS1", answer);
    } catch (const EParceException&) {
    } catch (const std::invalid_argument&) {
    }
  } catch (const EIntException& e) {
    if (e.Code() != 501 && e.Code() != 430) __builtin_trap();
  }
  return 0;
}
