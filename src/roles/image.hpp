// Images the shell shows (the tray's glyphs), decoded by the desktop from embedded files.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tamvero {

// An image decoded from an embedded file: straight-alpha RGBA rows, top row first.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

class ImageDecoder {
 public:
  virtual ~ImageDecoder() = default;
  // Any thread: decodes a PNG file's bytes.
  virtual Result<Image> decode_png(std::string_view bytes) = 0;
};

}  // namespace tamvero
