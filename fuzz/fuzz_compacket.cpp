// Any byte stream through the packet collector, in both modes and with
// chunks of every size: it never reads or writes outside its buffer.
#include <algorithm>
#include <cstdint>

#include "protocols/transport/COMParser.h"

using namespace tavrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int total = data[0] % 40;  // 0 is a packet length the collector must survive too
  const size_t chunk = 1 + data[1] % 17;
  const bool fill = data[2] & 1, restart = data[2] & 2;
  TCOMPacket p(0x02, TBytes{0x03, 0x0D}, total, fill, restart);
  for (size_t i = 3; i < size; i += chunk) {
    const size_t n = std::min(chunk, size - i);
    if (p.Handle(data + i, n)) {
      const TBytes got = p.GetData();
      if (got.size() > static_cast<size_t>(std::max(total, 1))) __builtin_trap();  // a length below 1 counts as 1
    }
  }
  return 0;
}
