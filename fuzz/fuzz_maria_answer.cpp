// Any bytes as the answers of a Maria register: the reader, the error
// recognition and the CONF parser never fail on them.
#include <cstdint>
#include <string>

#include "protocols/fiscal/ProtMaria.h"

using namespace tavrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool crc = data[0] & 1;
  size_t pos = 1;
  TReadBytes rb = [&](TBytes& out, int n, int) {
    if (pos + static_cast<size_t>(n) > size) return false;
    out.assign(data + pos, data + pos + n);
    pos += static_cast<size_t>(n);
    return true;
  };
  for (int i = 0; i < 8 && pos < size; ++i) {
    TMariaUtils::TAnswer a;
    if (TMariaUtils::ReadAnswer(a, rb, crc) != TAnswerError::None) break;
    std::string msg;
    (void)TMariaUtils::IsError(a.Info, msg);
    (void)TMariaUtils::ParseConf(a.Info, "; ");
    (void)TMariaUtils::ParseHeaderText(a.Info);
  }
  return 0;
}
