// Any bytes as the answers of an ICS printer, arriving in chunks of random
// size, some of them too late: the reader and the texts of what it read
// never fail on them.
#include <algorithm>
#include <cstdint>
#include <string>

#include "protocols/fiscal/ProtICS.h"

using namespace tavrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // the first two bytes drive the chunking
  std::uint32_t rnd = static_cast<std::uint32_t>(data[0] << 8 | data[1]) | 1;
  auto next = [&] {
    rnd ^= rnd << 13;
    rnd ^= rnd >> 17;
    rnd ^= rnd << 5;
    return rnd;
  };
  size_t pos = 2, arrived = 2;  // bytes up to arrived are on the line
  TReadBytes rb = [&](TBytes& out, int n, int) {
    while (arrived - pos < static_cast<size_t>(n)) {
      if (arrived >= size) return false;
      if (next() % 16 == 0) return false;  // the next chunk comes too late
      arrived = std::min(size, arrived + 1 + next() % 24);
    }
    out.assign(data + pos, data + pos + n);
    pos += static_cast<size_t>(n);
    return true;
  };
  for (int i = 0; i < 16 && pos < size; ++i) {
    TISCUtils::TAnswer a;
    (void)TISCUtils::ReadAnswer(a, rb);
    (void)a.Info();
    (void)a.Full();
    (void)TISCUtils::StatusStr(a.Data);
    (void)TISCUtils::IsCheckOpen(a.Rezerv);
  }
  return 0;
}
