// The one unit that holds the picture decoder and encoder (stb_image,
// stb_image_write).
#include "protocols/printers/PictureFile.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO_LOCALE
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

#include "platform/Paths.h"

namespace tavrix {

// Asks stb_image for 3 channels whatever the file holds, so Rgb is always Width*Height*3 bytes;
// stb's buffer is copied and then freed.
std::optional<TPicture> LoadPicture(const std::string& AFileName) {
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load(AFileName.c_str(), &w, &h, &n, 3);
  if (!px) return std::nullopt;
  TPicture p;
  p.Width = w;
  p.Height = h;
  p.Rgb.assign(px, px + static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
  stbi_image_free(px);
  return p;
}

bool SavePicturePNG(const std::string& AFileName, int AWidth, int AHeight, const std::vector<std::uint32_t>& APixels) {
  // Non-positive sizes and a pixel count other than width times height are refused, so the encoder
  // never reads past the vector.
  if (AWidth <= 0 || AHeight <= 0 || APixels.size() != static_cast<size_t>(AWidth) * static_cast<size_t>(AHeight))
    return false;
  std::vector<std::uint8_t> rgb;
  rgb.reserve(APixels.size() * 3);
  for (std::uint32_t px : APixels) {
    // The alpha byte is dropped; red, green and blue come from bits 16, 8 and 0.
    rgb.push_back(static_cast<std::uint8_t>(px >> 16));
    rgb.push_back(static_cast<std::uint8_t>(px >> 8));
    rgb.push_back(static_cast<std::uint8_t>(px));
  }
  std::string png;
  // The PNG is encoded in memory through a callback that appends to png, and is then written with
  // one ReplaceFile call; an encoder failure skips the write.
  const int ok = stbi_write_png_to_func(
      [](void* AContext, void* AData, int ASize) {
        static_cast<std::string*>(AContext)->append(static_cast<const char*>(AData), static_cast<size_t>(ASize));
      },
      &png, AWidth, AHeight, 3, rgb.data(), AWidth * 3);
  return ok != 0 && platform::ReplaceFile(AFileName, png);
}

}  // namespace tavrix
