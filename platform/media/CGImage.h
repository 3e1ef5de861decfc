// A decoded bitmap: 8-bit RGBA pixels, row after row, with no padding between rows.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct CGImage {
  int width = 0;
  int height = 0;
  // width * height * 4 bytes: red, green, blue, alpha of each pixel, rows top to bottom.
  std::vector<std::uint8_t> rgba;
};

// Bitmaps are immutable once made and shared by whoever shows them (an image, a layer).
using CGImageRef = std::shared_ptr<const CGImage>;
