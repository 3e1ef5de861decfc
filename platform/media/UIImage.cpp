#include "platform/media/UIImage.h"

#include <spng.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>

#include "platform/foundation/NSBundle.h"

namespace {

constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::array<std::uint8_t, 3> kJpegSignature = {0xff, 0xd8, 0xff};

// No ancillary chunk (texts, colour profiles, unknown chunks, whose compressed forms may
// inflate) may be longer than the first limit, and those kept while decoding may not add up to
// more than the second (which the decoder wants at least as large). Image data is streamed, not
// kept, so these bound only what an image's metadata may cost; the decoder's own default
// already caps the number of chunks.
constexpr std::size_t kPngChunkSizeLimit = 4u << 20;
constexpr std::size_t kPngChunkCacheLimit = 8u << 20;

template <std::size_t N>
bool startsWith(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, N>& signature) {
  return bytes.size() >= N && std::equal(signature.begin(), signature.end(), bytes.begin());
}

bool acceptableSize(long long width, long long height) {
  return width > 0 && height > 0 && width <= UIImage::kMaxDimension && height <= UIImage::kMaxDimension;
}

struct SpngContextDeleter {
  void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

std::shared_ptr<CGImage> decodePng(std::span<const std::uint8_t> bytes) {
  std::unique_ptr<spng_ctx, SpngContextDeleter> context(spng_ctx_new(0));
  if (!context) return nullptr;
  spng_ctx* png = context.get();
  // The limits are set before the header is read, so an oversized image is refused as soon as
  // its header is seen.
  if (spng_set_image_limits(png, UIImage::kMaxDimension, UIImage::kMaxDimension) != 0 ||
      spng_set_chunk_limits(png, kPngChunkSizeLimit, kPngChunkCacheLimit) != 0 ||
      spng_set_png_buffer(png, bytes.data(), bytes.size()) != 0) {
    return nullptr;
  }
  spng_ihdr header{};
  if (spng_get_ihdr(png, &header) != 0 || !acceptableSize(header.width, header.height)) return nullptr;
  std::size_t size = 0;
  if (spng_decoded_image_size(png, SPNG_FMT_RGBA8, &size) != 0 ||
      size != std::size_t{header.width} * header.height * 4) {
    return nullptr;
  }
  auto image = std::make_shared<CGImage>();
  image->width = static_cast<int>(header.width);
  image->height = static_cast<int>(header.height);
  image->rgba.resize(size);
  // A damaged or cut-off image data stream, or a bad checksum, fails the whole decode; so does
  // a file that ends before its end chunk, such as a download cut off after the pixels.
  if (spng_decode_image(png, image->rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0 ||
      spng_decode_chunks(png) != 0) {
    return nullptr;
  }
  return image;
}

struct TurboJpegDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};

std::shared_ptr<CGImage> decodeJpeg(std::span<const std::uint8_t> bytes) {
  std::unique_ptr<void, TurboJpegDeleter> handle(tjInitDecompress());
  if (!handle) return nullptr;
  // TurboJPEG takes a non-const pointer but does not write through it.
  auto* source = const_cast<unsigned char*>(bytes.data());
  const auto length = static_cast<unsigned long>(bytes.size());
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colourspace = 0;
  if (tjDecompressHeader3(handle.get(), source, length, &width, &height, &subsampling, &colourspace) != 0 ||
      !acceptableSize(width, height)) {
    return nullptr;
  }
  auto image = std::make_shared<CGImage>();
  image->width = width;
  image->height = height;
  image->rgba.resize(std::size_t(width) * std::size_t(height) * 4);
  // A warning (for example data that ends early) stops the decode instead of giving an image
  // padded with grey; an excessive number of progressive scans is refused.
  const int flags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS | TJFLAG_ACCURATEDCT;
  if (tjDecompress2(handle.get(), source, length, image->rgba.data(), width, 0, height, TJPF_RGBA, flags) != 0) {
    return nullptr;
  }
  return image;
}

}  // namespace

std::shared_ptr<UIImage> UIImage::withBitmap(CGImageRef bitmap) {
  if (!bitmap) return nullptr;
  return std::shared_ptr<UIImage>(new UIImage(std::move(bitmap)));
}

std::shared_ptr<UIImage> UIImage::initWithData(std::span<const std::uint8_t> bytes) {
  if (startsWith(bytes, kPngSignature)) return withBitmap(decodePng(bytes));
  if (startsWith(bytes, kJpegSignature)) return withBitmap(decodeJpeg(bytes));
  return nullptr;
}

std::shared_ptr<UIImage> UIImage::initWithData(const std::shared_ptr<NSData>& data) {
  if (!data) return nullptr;
  return initWithData(data->bytes());
}

std::shared_ptr<UIImage> UIImage::imageNamed(const std::string& name) {
  const auto bundle = NSBundle::mainBundle();
  if (!bundle) return nullptr;
  for (const char* type : {"png", "jpg", "jpeg"}) {
    if (const auto path = bundle->pathForResource(name, type)) {
      return initWithData(NSData::initWithContentsOfFile(*path));
    }
  }
  return nullptr;
}
