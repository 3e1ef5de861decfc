// Fuzz target: image decoding. Whatever the bytes, decoding gives no image or one whose bitmap
// is complete (four bytes for every pixel) and within the size limit; it never crashes, reads
// outside the bytes or sets aside memory for a size that only a header claims.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/media/UIImage.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto image = UIImage::initWithData(std::span<const std::uint8_t>(data, size));
  if (!image) return 0;
  const CGImageRef bitmap = image->CGImage();
  fuzzCheck(bitmap != nullptr, "a decoded image has a bitmap");
  fuzzCheck(bitmap->width >= 1 && bitmap->width <= UIImage::kMaxDimension, "the width is within the limit");
  fuzzCheck(bitmap->height >= 1 && bitmap->height <= UIImage::kMaxDimension, "the height is within the limit");
  fuzzCheck(image->width() == bitmap->width && image->height() == bitmap->height,
            "the image's size is its bitmap's");
  fuzzCheck(bitmap->rgba.size() == static_cast<std::size_t>(bitmap->width) * bitmap->height * 4,
            "the bitmap holds four bytes for every pixel");
  return 0;
}
