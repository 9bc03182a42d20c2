// The ESC/POS command vocabulary shared by every ESC/POS-like printer
// driver: pure byte builders, no I/O. A driver picks the commands its
// printer understands and sends them.
#pragma once

#include <cstdint>
#include <string>

#include "protocols/printers/PictureFile.h"
#include "protocols/transport/COMHelpers.h"

namespace tavrix {

class TEscPos {
 public:
  enum class TAlign : std::uint8_t { Left = 0, Center = 1, Right = 2 };

  static TBytes Initialise() { return {0x1B, 0x40}; }                 // ESC @
  static TBytes LineFeed() { return {0x0A}; }                         // LF
  static TBytes CodeTable(std::uint8_t ATable) { return {0x1B, 0x74, ATable}; }  // ESC t n
  // GS ! n: width and height as multiples 1..8 (clamped).
  static TBytes CharacterSize(int AWidth, int AHeight);
  // ESC ! n: the double-height (0x10) and double-width (0x20) bits.
  static TBytes PrintMode(bool ADoubleHeight, bool ADoubleWidth);
  static TBytes Align(TAlign AAlign) { return {0x1B, 0x61, static_cast<std::uint8_t>(AAlign)}; }  // ESC a n
  // GS V 1: a partial cut where the paper is.
  static TBytes PartialCut() { return {0x1D, 0x56, 0x01}; }
  // GS V 66 n: feed n dots, then a partial cut.
  static TBytes FeedAndCut(std::uint8_t ADots) { return {0x1D, 0x56, 0x42, ADots}; }
  // FS q 1 + the picture: stores it in the printer's memory as image 1,
  // dark pixels (luminance below 128) printed. Column after column from the
  // left, each column as bytes from the top, the topmost dot in the high bit.
  static TBytes StoreImage(const TPicture& APicture);
  // FS p n m: prints stored image n in mode m (0 normal).
  static TBytes PrintStoredImage(std::uint8_t AImage) { return {0x1C, 0x70, AImage, 0x00}; }
  // GS ( k: model 2, module size 8, correction level H, the data, print.
  // More than 255 bytes of text: e325LimitExceeded.
  static TBytes QRCode(const std::string& AText);
};

}  // namespace tavrix
