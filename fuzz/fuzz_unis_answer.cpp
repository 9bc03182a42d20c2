// Any bytes as the answers of a Unis printer: the reader, the descriptions,
// the state texts and the goods record reader never fail on them.
#include <cstdint>
#include <string>

#include "protocols/fiscal/ProtUnisFP.h"

using namespace tavrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  size_t pos = 0;
  TReadBytes rb = [&](TBytes& out, int n, int) {
    if (n < 0 || pos + static_cast<size_t>(n) > size) return false;
    out.assign(data + pos, data + pos + n);
    pos += static_cast<size_t>(n);
    return true;
  };
  TBytes joined;
  for (int i = 0; i < 8 && pos < size; ++i) {
    TUnisFP::TAnswer a;
    const TAnswerError err = TUnisFP::ReadAnswer(a, rb);
    std::string text;
    (void)TUnisFP::IsAnswerError(a, text);
    if (err != TAnswerError::None) break;
    joined.insert(joined.end(), a.Data.begin(), a.Data.end());
    if (!a.Data.empty()) (void)TUnisFP::DevStatesToStr(TUnisFP::DevStates(a.Data[0]));
    if (a.Data.size() == 5) (void)TUnisFP::T5Bytes::ToPenny(a.Data);
  }
  (void)TUnisFP::GoodsInfo(joined);
  return 0;
}
