// Picture files (BMP, PNG, …) as RGB pixels, for printer logos.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

struct TPicture {
  int Width = 0, Height = 0;
  std::vector<std::uint8_t> Rgb;  // 3 bytes a pixel, rows from the top
};

// Nothing when the file cannot be read as a picture.
std::optional<TPicture> LoadPicture(const std::string& AFileName);

}  // namespace tavrix

namespace tavrix {

// Writes pixels (0xAARRGGBB, rows from the top) as a PNG file, replacing
// the file at once. False when it cannot be written.
bool SavePicturePNG(const std::string& AFileName, int AWidth, int AHeight, const std::vector<std::uint32_t>& APixels);

}  // namespace tavrix
