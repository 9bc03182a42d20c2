// The one unit that holds the picture decoder (stb_image).
#include "protocols/printers/PictureFile.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO_LOCALE
#include <stb/stb_image.h>

namespace tavrix {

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

}  // namespace tavrix
