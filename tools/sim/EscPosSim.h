// An ESC/POS receipt printer: it takes whatever it is sent and can tell, as
// text, what a receipt would look like (style changes marked in brackets).
// Unknown bytes are reported as such ("[?1E]"), never fatal.
#pragma once

#include <string>

#include "tools/sim/SimCore.h"

namespace tavrix::sim {

class TEscPosPrinterSim : public TStreamDevice {
 public:
  bool OnBytes(const TBytes&, const TWrite&) override { return true; }  // a printer says nothing back
  // The receipt the bytes describe, one printed line a text line.
  static std::string Decode(const TBytes& ABytes);
};

}  // namespace tavrix::sim
