// Any bytes as what a scale sends: each model's assembler takes them in
// chunks and its converter reads every complete frame, without reaching past
// a frame or failing otherwise than with its data error.
#include <algorithm>
#include <cstdint>

#include "protocols/scales/ScalesProtocols.h"
#include "tasks/IntException.h"

using namespace tavrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const auto model = static_cast<TScaleModel>(1 + data[0] % 8);  // every model but DEFAULT
  const size_t chunk = 1 + data[1] % 32;
  auto packet = TScalesProtocols::GetCOMPacket(model);
  const TWeightConvertor convert = TScalesProtocols::GetConvertor(model);
  for (size_t pos = 2; pos < size; pos += chunk) {
    const size_t n = std::min(chunk, size - pos);
    if (!packet->Handle(data + pos, n)) continue;
    try {
      const TWeight w = convert(packet->GetData());
      if (!(w.Value == w.Value)) __builtin_trap();  // never NaN
    } catch (const EIntException& e) {
      if (e.Code() != 504) __builtin_trap();
    }
  }
  return 0;
}
