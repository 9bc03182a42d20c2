/*
 * Builds ESC/POS command bytes and does no I/O. Character size and print mode each pack their
 * flags into one parameter byte. The image store turns an RGB picture into a one-bit raster
 * ordered column by column. The QR builder chains several GS ( k calls into one buffer.
 */
#include "protocols/printers/EscPos.h"

#include <algorithm>
#include <cmath>

#include "tasks/IntException.h"

namespace tavrix {

TBytes TEscPos::CharacterSize(int AWidth, int AHeight) {
  // Each factor is clamped to 1..8 and stored minus one, height in the low nibble and width in the
  // high nibble; e.g. width 2, height 3 gives (3-1)+16*(2-1) = 0x12.
  const int h = std::clamp(AHeight, 1, 8), w = std::clamp(AWidth, 1, 8);
  return {0x1D, 0x21, static_cast<std::uint8_t>((h - 1) + 16 * (w - 1))};
}

TBytes TEscPos::PrintMode(bool ADoubleHeight, bool ADoubleWidth) {
  return {0x1B, 0x21, static_cast<std::uint8_t>((ADoubleHeight ? 0x10 : 0) + (ADoubleWidth ? 0x20 : 0))};
}

TBytes TEscPos::StoreImage(const TPicture& APicture) {
  const int w = APicture.Width, h = APicture.Height;
  // Both sides are rounded up to whole bytes of 8 dots and sent low byte first; e.g. a 100x50
  // picture gives x=13 and y=7, a padded area of 104x56 dots.
  const int x = (w + 7) / 8, y = (h + 7) / 8;
  TBytes out = {0x1C, 0x71, 0x01, static_cast<std::uint8_t>(x % 256), static_cast<std::uint8_t>(x / 256),
                static_cast<std::uint8_t>(y % 256), static_cast<std::uint8_t>(y / 256)};
  auto dot = [&](int col, int row) {
    if (col >= w || row >= h) return false;  // beyond the picture: white
    const std::uint8_t* p =
        &APicture.Rgb[(static_cast<size_t>(row) * static_cast<size_t>(w) + static_cast<size_t>(col)) * 3];
    // Weighted luminance is rounded and only values below 128 print, so a mid-grey of exactly 128
    // stays white.
    return std::lround(0.30 * p[0] + 0.59 * p[1] + 0.11 * p[2]) < 128;
  };
  out.reserve(out.size() + static_cast<size_t>(x) * 8 * static_cast<size_t>(y));
  // Columns run over the padded width x*8, and each column gives y bytes from the top, so x*8*y
  // bytes follow the 7-byte header.
  for (int col = 0; col < x * 8; ++col)
    for (int by = 0; by < y; ++by) {
      std::uint8_t b = 0;
      for (int bit = 0; bit < 8; ++bit)
        if (dot(col, by * 8 + bit)) b = static_cast<std::uint8_t>(b | (0x80 >> bit));
      out.push_back(b);
    }
  return out;
}

TBytes TEscPos::QRCode(const std::string& AText) {
  // The length is written into a single byte of the store command, so longer text is refused
  // before any output is built.
  if (AText.size() > 255) throw EIntException::CreateArg(TIntErr::e325LimitExceeded, {"QRCode", "255"});
  static const TBytes prefix = {0x1D, 0x28, 0x6B, 0x30};
  TBytes out;
  auto add = [&](std::initializer_list<std::uint8_t> ATail) {
    out.insert(out.end(), prefix.begin(), prefix.end());
    out.insert(out.end(), ATail);
  };
  add({0x67, 0x08});  // module size
  add({0x69, 0x48});  // error correction H
  add({0x80, static_cast<std::uint8_t>(AText.size()), 0x00});
  out.insert(out.end(), AText.begin(), AText.end());
  add({0x81});  // print
  return out;
}

}  // namespace tavrix
