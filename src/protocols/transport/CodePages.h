// Single-byte code pages of devices, through iconv.
#pragma once

#include <string>

#include "protocols/transport/COMHelpers.h"

namespace tavrix {

class TCodePages {
 public:
  // UTF-8 text in the code page (866, 1251, 437 ...). A character the page
  // lacks becomes "?". A page this system does not know is e324IncorrectValue
  // ("CodePage", the number, "code does exists").
  static TBytes Encode(const std::string& AText, int ACodePage);
  static std::string Decode(const TBytes& ABytes, int ACodePage);
  static bool IsSupported(int ACodePage);
  // AText cut to AMaxLength characters (no limit when negative), with the
  // Ukrainian letters code page 866 lacks replaced by their nearest
  // neighbours (І→I, і→i, Ґ→Г, ґ→г), as registers that print 866 expect.
  static std::string Fit866(const std::string& AText, int AMaxLength);
};

}  // namespace tavrix
