// Bytes as a device sends them, handed to an answer reader the way a line
// hands them over: a read past the end fails, as on a line that fell silent.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "protocols/transport/COMParser.h"

namespace tavrix::test {

struct TByteStream {
  explicit TByteStream(TBytes ABytes) : Bytes(std::move(ABytes)) {}
  TBytes Bytes;
  size_t Pos = 0;
  std::vector<int> Asked;  // the time-out of each read

  TReadBytes Reader() {
    return [this](TBytes& AOut, int ACount, int ATimeOut) {
      Asked.push_back(ATimeOut);
      const auto n = static_cast<size_t>(ACount);
      if (Pos + n > Bytes.size()) return false;
      AOut.assign(Bytes.begin() + static_cast<std::ptrdiff_t>(Pos), Bytes.begin() + static_cast<std::ptrdiff_t>(Pos + n));
      Pos += n;
      return true;
    };
  }
};

}  // namespace tavrix::test
