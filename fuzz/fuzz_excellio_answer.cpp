// Any bytes, in any chunks, as the answers of an Excellio printer: the
// reader, the status texts and the version and status parsers never fail
// on them.
//
// Input: the first byte seeds the chunking of the rest, the bytes of the
// line. Each chunk is 1..16 bytes; a chunk of 0 is the line falling silent
// there (the read waiting for more times out).
#include <cstdint>
#include <string>

#include "protocols/fiscal/ProtExcellio.h"

using namespace tavrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::uint32_t rng = data[0] * 2654435761u + 1;
  size_t pos = 1;
  size_t arrived = 1;  // bytes the line has delivered so far
  TReadBytes rb = [&](TBytes& out, int n, int) {
    out.clear();
    // the read waits for chunks until it has n bytes or a silent chunk comes
    while (arrived - pos < static_cast<size_t>(n)) {
      rng = rng * 1103515245u + 12345u;
      const size_t chunk = (rng >> 16) % 17;
      if (chunk == 0 || arrived >= size) return false;
      arrived = std::min(size, arrived + chunk);
    }
    out.assign(data + pos, data + pos + n);
    pos += static_cast<size_t>(n);
    return true;
  };
  for (int i = 0; i < 16 && pos < size; ++i) {
    TExcellioUtils::TAnswer a;
    if (TExcellioUtils::ReadAnswer(a, rb) != TAnswerError::None) break;
    (void)a.IsError();
    (void)a.StatusStr();
    (void)a.FiscalMemoryStr();
    (void)TExcellioUtils::ParseVersion(a.DataStr());
    try {
      (void)TExcellioUtils::ParseStatus(a.Status);
    } catch (const EIntException&) {
      // a NAK or SYN carries no status
    }
  }
  return 0;
}
