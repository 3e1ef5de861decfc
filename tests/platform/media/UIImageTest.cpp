/*
 * Feeds UIImage with PNG and JPEG files built in memory and checks the RGBA pixels it gives, or
 * that it gives null for input that is damaged, cut short or too large. Helpers encode small
 * images, then patch their headers or shorten them, and the tests pass the bytes to
 * initWithData(). PNG pixels are compared exactly, while JPEG colours are allowed a small
 * difference because the format is lossy. The bundle test goes through imageNamed() instead; it
 * changes the main bundle path for the whole process and sets the old one again at its end.
 */
#include <spng.h>
#include <turbojpeg.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/NSBundle.h"
#include "platform/media/UIImage.h"
#include "tests/platform/media/MediaTestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The alphas may be fewer than the colours; entries past their end are opaque.
struct PngPalette {
  std::vector<std::array<std::uint8_t, 3>> colours;
  std::vector<std::uint8_t> alphas;  // tRNS: alpha of the first entries
};

// A real PNG file made by the PNG encoder from pixels in the file's own layout.
Bytes encodePng(std::uint32_t width, std::uint32_t height, std::uint8_t colourType, std::uint8_t bitDepth,
                const Bytes& pixels, bool interlaced = false, const std::optional<PngPalette>& palette = {}) {
  spng_ctx* context = spng_ctx_new(SPNG_CTX_ENCODER);
  // Makes the encoder collect the file in memory, from where it is fetched below, instead of
  // writing to a stream.
  spng_set_option(context, SPNG_ENCODE_TO_BUFFER, 1);
  // The two zeros are the compression and filter methods, for which PNG defines no other value.
  spng_ihdr header{width, height, bitDepth, colourType, 0, 0, static_cast<std::uint8_t>(interlaced ? 1 : 0)};
  EXPECT_EQ(spng_set_ihdr(context, &header), 0);
  if (palette) {
    spng_plte plte{};
    plte.n_entries = static_cast<std::uint32_t>(palette->colours.size());
    // The library's entry array is fixed at 256, the most a PNG palette can have, so callers must
    // not pass more colours than that.
    for (std::size_t i = 0; i < palette->colours.size(); ++i) {
      plte.entries[i] = {palette->colours[i][0], palette->colours[i][1], palette->colours[i][2], 0};
    }
    EXPECT_EQ(spng_set_plte(context, &plte), 0);
    spng_trns trns{};
    trns.n_type3_entries = static_cast<std::uint32_t>(palette->alphas.size());
    std::copy(palette->alphas.begin(), palette->alphas.end(), trns.type3_alpha);
    if (!palette->alphas.empty()) {
      EXPECT_EQ(spng_set_trns(context, &trns), 0);
    }
  }
  // Finalizing adds the end chunk, without which the file would count as incomplete.
  EXPECT_EQ(spng_encode_image(context, pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
  std::size_t length = 0;
  int error = 0;
  // The buffer now belongs to the caller. It is copied into the vector and released with free(),
  // apart from the context.
  auto* buffer = static_cast<std::uint8_t*>(spng_get_png_buffer(context, &length, &error));
  Bytes png(buffer, buffer + length);
  std::free(buffer);
  spng_ctx_free(context);
  return png;
}

// A real JPEG file made by the JPEG encoder from RGBA pixels.
Bytes encodeJpeg(int width, int height, const Bytes& rgba, int subsampling = TJSAMP_444) {
  tjhandle handle = tjInitCompress();
  // A null buffer with length 0 makes the encoder allocate the output itself, which then has to go
  // back through tjFree().
  unsigned char* buffer = nullptr;
  unsigned long length = 0;
  EXPECT_EQ(tjCompress2(handle, rgba.data(), width, 0, height, TJPF_RGBA, &buffer, &length, subsampling, 95,
                        TJFLAG_ACCURATEDCT),
            0)
      << tjGetErrorStr2(handle);
  Bytes jpeg(buffer, buffer + length);
  tjFree(buffer);
  tjDestroy(handle);
  return jpeg;
}

// Flat colours: red on the left half, blue on the right, so lossy coding keeps them close.
Bytes twoHalves(int width, int height) {
  Bytes rgba;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool left = x < width / 2;
      rgba.insert(rgba.end(), {std::uint8_t(left ? 220 : 20), 30, std::uint8_t(left ? 40 : 230), 255});
    }
  }
  return rgba;
}

// The same seed gives the same bytes on each run, so a failure can be repeated.
Bytes noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

// The checksum that PNG chunks carry, worked out bit by bit. The term 0u - (crc & 1u) is all ones
// when the lowest bit is set and zero otherwise, so the polynomial is mixed in without a branch.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Puts the highest byte first: 4097 is 0x1001 and becomes 0, 0, 16, 1. The four bytes must already
// exist.
void putBigEndian32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// A valid PNG whose header (with a correct checksum) claims another size.
Bytes pngClaiming(std::uint32_t width, std::uint32_t height) {
  // The signature takes 8 bytes and the chunk length 4, so the chunk type starts at 12, the width
  // at 16 and the height at 20. The checksum covers the type and 13 data bytes, 17 in all, and is
  // stored at 29. With a wrong checksum the file could be refused for that and the size would go
  // untested.
  Bytes png = encodePng(1, 1, 6, 8, {1, 2, 3, 4});
  putBigEndian32(png, 16, width);
  putBigEndian32(png, 20, height);
  putBigEndian32(png, 29, crc32(png.data() + 12, 17));
  return png;
}

// A valid JPEG whose frame header claims another size.
Bytes jpegClaiming(std::uint16_t width, std::uint16_t height) {
  Bytes jpeg = encodeJpeg(8, 8, twoHalves(8, 8));
  // FF C0 marks a baseline frame header. After the marker come two length bytes and one for the
  // precision, so the height is at 5 and 6 and the width at 7 and 8. The loop bound keeps the last
  // of these inside the file.
  for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = std::uint8_t(height >> 8);
      jpeg[i + 6] = std::uint8_t(height);
      jpeg[i + 7] = std::uint8_t(width >> 8);
      jpeg[i + 8] = std::uint8_t(width);
      return jpeg;
    }
  }
  ADD_FAILURE() << "the encoded JPEG has no baseline frame header";
  return jpeg;
}

// Works on its own copy, so one file can be cut in many ways. A size beyond the end would add
// zeros instead of cutting.
Bytes cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// Rows follow each other without padding: in an image 32 wide, pixel (4, 8) starts at (8 * 32 + 4)
// * 4 = 1040. The coordinates are not checked.
std::array<std::uint8_t, 4> pixel(const UIImage& image, int x, int y) {
  const auto& rgba = image.CGImage()->rgba;
  const std::size_t at = (std::size_t(y) * std::size_t(image.width()) + std::size_t(x)) * 4;
  return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
}

std::string bytesText(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(UIImage, DecodesEveryKindOfPngToExactRgbaPixels) {
  struct Case {
    const char* name;
    std::uint32_t width, height;
    std::uint8_t colourType, bitDepth;
    Bytes pixels;
    bool interlaced;
    std::optional<PngPalette> palette;
    Bytes expected;
  };
  // A 3 x 3 interlaced image puts its pixels in several passes, so any pass in the wrong place
  // shows.
  Bytes interlacedRgba;
  // Gives each pixel its own first two bytes, up to 8 and 160, so a misplaced pixel cannot match
  // by chance.
  for (std::uint8_t i = 0; i < 9; ++i) interlacedRgba.insert(interlacedRgba.end(), {i, std::uint8_t(i * 20), 7, 255});
  // Pixels are in the file's layout and expected is always RGBA. Grey is repeated in three
  // channels, and a missing alpha becomes 255. The palette row has two alphas for three colours,
  // so its third pixel is opaque. Both bytes of each 16-bit sample are equal, so their order does
  // not matter.
  const Case cases[] = {
      {"RGBA, 8 bits", 2, 2, 6, 8, {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 40}, false, {},
       {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 40}},
      {"RGB, 8 bits, opaque", 2, 1, 2, 8, {1, 2, 3, 200, 100, 50}, false, {}, {1, 2, 3, 255, 200, 100, 50, 255}},
      {"grey, 8 bits", 3, 1, 0, 8, {0, 128, 255}, false, {}, {0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255}},
      {"grey with alpha", 1, 2, 4, 8, {90, 0, 200, 255}, false, {}, {90, 90, 90, 0, 200, 200, 200, 255}},
      // 16-bit samples that are multiples of 257 map to one exact 8-bit value.
      {"RGBA, 16 bits", 1, 1, 6, 16, {0xAB, 0xAB, 0x12, 0x12, 0xFF, 0xFF, 0x80, 0x80}, false, {},
       {0xAB, 0x12, 0xFF, 0x80}},
      {"palette with transparency", 3, 1, 3, 8, {0, 1, 2}, false,
       PngPalette{{{10, 20, 30}, {40, 50, 60}, {70, 80, 90}}, {0, 128}},
       {10, 20, 30, 0, 40, 50, 60, 128, 70, 80, 90, 255}},
      {"interlaced RGBA", 3, 3, 6, 8, interlacedRgba, true, {}, interlacedRgba},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = UIImage::initWithData(encodePng(c.width, c.height, c.colourType, c.bitDepth, c.pixels,
                                                       c.interlaced, c.palette));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), int(c.width));
    EXPECT_EQ(image->height(), int(c.height));
    EXPECT_EQ(image->CGImage()->width, int(c.width));
    EXPECT_EQ(image->CGImage()->rgba, c.expected);
  }
}

TEST(UIImage, DecodesJpegToItsSizeAndColours) {
  struct Case {
    const char* name;
    int subsampling;
    std::array<int, 3> left, right;  // expected colours of the two halves
  };
  // The grey values follow the JPEG luminance weights: 0.299 * 220 + 0.587 * 30 + 0.114 * 40 is
  // about 88 for the left half, and the same sum for 20, 30, 230 is about 50.
  const Case cases[] = {
      {"colour 4:4:4", TJSAMP_444, {220, 30, 40}, {20, 30, 230}},
      {"colour 4:2:0", TJSAMP_420, {220, 30, 40}, {20, 30, 230}},
      // Grey keeps only the luminance of each half.
      {"grey", TJSAMP_GRAY, {88, 88, 88}, {50, 50, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = UIImage::initWithData(encodeJpeg(32, 16, twoHalves(32, 16), c.subsampling));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), 32);
    EXPECT_EQ(image->height(), 16);
    ASSERT_EQ(image->CGImage()->rgba.size(), 32u * 16u * 4u);
    // Columns 4 and 27 are far from the border at column 16, where reduced colour resolution and
    // lossy coding can mix the halves.
    for (const auto& [x, expected] : {std::pair{4, c.left}, std::pair{27, c.right}}) {
      const auto actual = pixel(*image, x, 8);
      for (int channel = 0; channel < 3; ++channel) EXPECT_NEAR(actual[channel], expected[channel], 8) << "x " << x;
      EXPECT_EQ(actual[3], 255);
    }
  }
}

TEST(UIImage, DecodesFromNSDataAndRefusesNoData) {
  const Bytes png = encodePng(1, 1, 6, 8, {9, 8, 7, 6});
  const auto image = UIImage::initWithData(std::make_shared<NSData>(png));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->CGImage()->rgba, (Bytes{9, 8, 7, 6}));
  // The explicit type selects the NSData overload; a bare nullptr would not say which one is
  // meant.
  EXPECT_EQ(UIImage::initWithData(std::shared_ptr<NSData>()), nullptr);
  EXPECT_EQ(UIImage::initWithData(std::make_shared<NSData>()), nullptr);
}

TEST(UIImage, AcceptsTheLargestSizeAndRefusesOnePixelMore) {
  const int limit = UIImage::kMaxDimension;
  // Grey at 8 bits takes one byte per pixel, so a single row needs only as many bytes as its
  // width. The last pixel is checked to show that the row was decoded to its end.
  const auto widestPng = UIImage::initWithData(encodePng(limit, 1, 0, 8, Bytes(limit, 77)));
  ASSERT_NE(widestPng, nullptr);
  EXPECT_EQ(pixel(*widestPng, limit - 1, 0), (std::array<std::uint8_t, 4>{77, 77, 77, 255}));
  EXPECT_EQ(UIImage::initWithData(encodePng(1, limit + 1, 0, 8, Bytes(limit + 1, 77))), nullptr);

  const auto widestJpeg = UIImage::initWithData(encodeJpeg(limit, 8, twoHalves(limit, 8)));
  ASSERT_NE(widestJpeg, nullptr);
  EXPECT_EQ(widestJpeg->width(), limit);
  EXPECT_EQ(UIImage::initWithData(encodeJpeg(limit + 1, 8, twoHalves(limit + 1, 8))), nullptr);
}

TEST(UIImage, RefusesBytesThatAreNoWholeImageQuicklyAndWithoutHugeAllocations) {
  // A noisy image compresses badly, so cutting its file in half cuts its image data.
  const Bytes noisyRgba = noise(64 * 64 * 4, 1);
  const Bytes png = encodePng(64, 64, 6, 8, noisyRgba);
  const Bytes jpeg = encodeJpeg(64, 64, noisyRgba);
  // The exclusive or always changes the byte, here in the middle of the image data, so the chunk
  // no longer matches its checksum.
  Bytes badChecksum = png;
  badChecksum[png.size() / 2] ^= 0x55;

  // The signature and header chunk take 8 + 25 = 33 bytes. The end chunk takes 12, so removing 14
  // also removes two of the four checksum bytes before it. The last two bytes of a JPEG are its
  // end marker.
  const std::pair<const char*, Bytes> cases[] = {
      {"empty", {}},
      {"text", Bytes{'h', 'e', 'l', 'l', 'o'}},
      {"noise", noise(4096, 2)},
      {"PNG signature alone", cut(png, 8)},
      {"PNG cut after its header", cut(png, 33)},
      {"PNG cut in its image data", cut(png, png.size() / 2)},
      {"PNG cut in the checksum of its last image data", cut(png, png.size() - 14)},
      {"PNG without its end chunk", cut(png, png.size() - 12)},
      {"PNG with damaged image data", badChecksum},
      {"PNG header claiming 100000 x 100000", pngClaiming(100000, 100000)},
      {"PNG header claiming 4097 x 1", pngClaiming(4097, 1)},
      {"PNG header claiming 0 x 0", pngClaiming(0, 0)},
      {"PNG header claiming 2^31 x 2^31", pngClaiming(0x80000000u, 0x80000000u)},
      {"JPEG start marker alone", cut(jpeg, 3)},
      {"JPEG cut in its header", cut(jpeg, 100)},
      {"JPEG cut in its image data", cut(jpeg, jpeg.size() / 2)},
      {"JPEG without its end marker", cut(jpeg, jpeg.size() - 2)},
      {"JPEG header claiming 65000 x 65000", jpegClaiming(65000, 65000)},
      {"JPEG header claiming 5000 x 10", jpegClaiming(5000, 10)},
      {"JPEG header claiming 0 x 0", jpegClaiming(0, 0)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    std::shared_ptr<UIImage> image;
    const auto took = timeOf([&] { image = UIImage::initWithData(bytes); });
    EXPECT_EQ(image, nullptr);
    // A claimed size has to be refused before memory is set aside for it: 100000 x 100000 pixels
    // of 4 bytes would need 40 GB.
    EXPECT_LT(took, std::chrono::seconds(1));
  }
}

TEST(UIImage, DecodesOnManyThreadsAtOnce) {
  const Bytes png = encodePng(64, 64, 6, 8, noise(64 * 64 * 4, 3));
  const Bytes jpeg = encodeJpeg(64, 64, twoHalves(64, 64));
  // Decoded on this thread before the others start. The threads only read these references and the
  // two files, so they need no lock.
  const auto pngPixels = UIImage::initWithData(png)->CGImage()->rgba;
  const auto jpegPixels = UIImage::initWithData(jpeg)->CGImage()->rgba;

  // The threads count mismatches and leave the check to the test thread, which reads the total
  // after joining them.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        // Even and odd threads start with different formats and each alternates, so both decoders
        // are used at the same time.
        const bool usePng = (t + round) % 2 == 0;
        const auto image = UIImage::initWithData(usePng ? png : jpeg);
        if (!image || image->CGImage()->rgba != (usePng ? pngPixels : jpegPixels)) ++mismatches;
        // A file cut to 200 bytes puts failing decodes among the successful ones, to show that
        // neither disturbs the other.
        if (UIImage::initWithData(cut(usePng ? png : jpeg, 200)) != nullptr) ++mismatches;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(UIImage, ImageNamedFindsPngThenJpegInTheMainBundle) {
  TemporaryFolder bundle;
  // Read before the path is changed, so that it can be set again at the end.
  const std::string previous = NSBundle::mainBundle()->bundlePath();
  NSBundle::setMainBundlePath(bundle.path().string());

  // The images differ in size, so the size alone tells which file was picked. This one needs 3 * 2
  // * 4 = 24 bytes.
  bundle.write("flag.png", bytesText(encodePng(3, 2, 6, 8, Bytes(24, 1))));
  bundle.write("flag.jpg", bytesText(encodeJpeg(8, 8, twoHalves(8, 8))));
  bundle.write("photo.jpg", bytesText(encodeJpeg(16, 8, twoHalves(16, 8))));
  bundle.write("scan.jpeg", bytesText(encodeJpeg(24, 8, twoHalves(24, 8))));
  bundle.write("broken.png", "not an image");
  bundle.write("bg.gif", "GIF89a");

  struct Case {
    const char* name;
    // No value means that imageNamed() must give null.
    std::optional<std::pair<int, int>> size;
  };
  const Case cases[] = {
      {"flag", std::pair{3, 2}},  // the PNG wins over the JPEG of the same name
      {"photo", std::pair{16, 8}},
      {"scan", std::pair{24, 8}},
      {"broken", std::nullopt},
      {"bg", std::nullopt},  // only PNG and JPEG files are looked for
      {"missing", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = UIImage::imageNamed(c.name);
    if (!c.size) {
      EXPECT_EQ(image, nullptr);
      continue;
    }
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(std::pair(image->width(), image->height()), *c.size);
  }
  NSBundle::setMainBundlePath(previous);
}

}  // namespace
