/*
 * Makes repeatable test data for the benchmarks and summarises their timings. Icons are generated
 * first, since the lesson text takes its icon names from them; one text builder serves both the
 * file form and the server's answer, differing only in the icon address. Writing the data folder
 * puts that text beside the icon files it names. The statistics functions are independent of this
 * and keep no state.
 */
#include "bench/BenchSupport.h"

#include <spng.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>

namespace {

constexpr int kSmallestSide = 24;  // 24 x 24 x 4 bytes of noise: a little over 2 KB as PNG
// Sides run from 24 to 44, as the remainder goes from 0 to 20. Raw pixels then take 2304 to 7744
// bytes, which leaves room under 8192 for what PNG adds to noise that does not compress.
constexpr int kSideSteps = 21;     // up to 44 x 44: a little under 8 KB
constexpr std::size_t kSmallestIcon = 2 * 1024;
constexpr std::size_t kLargestIcon = 8 * 1024;

struct EncoderDeleter {
  void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

std::vector<std::uint8_t> encodeNoiseIcon(int side, std::uint32_t seed) {
  std::vector<std::uint8_t> pixels(std::size_t(side) * std::size_t(side) * 4);
  std::mt19937 random(seed);
  // Keeps the low 8 bits of each draw. The generator's sequence is fixed by the C++ standard, so a
  // seed gives the same pixels everywhere.
  for (auto& byte : pixels) byte = static_cast<std::uint8_t>(random());

  std::unique_ptr<spng_ctx, EncoderDeleter> context(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!context) throw std::runtime_error("no PNG encoder");
  spng_ihdr header{};
  header.width = static_cast<std::uint32_t>(side);
  header.height = static_cast<std::uint32_t>(side);
  header.bit_depth = 8;
  header.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  // The chain stops at the first failure, and its order matters: output target and header must be
  // set before encoding. The pixels are already in the layout the header declares, and finalising
  // completes the PNG in the same call.
  if (spng_set_option(context.get(), SPNG_ENCODE_TO_BUFFER, 1) != 0 || spng_set_ihdr(context.get(), &header) != 0 ||
      spng_encode_image(context.get(), pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0) {
    throw std::runtime_error("the PNG encoder refused an icon");
  }
  std::size_t length = 0;
  int error = 0;
  void* buffer = spng_get_png_buffer(context.get(), &length, &error);
  if (!buffer || error != 0) throw std::runtime_error("the PNG encoder gave no bytes");
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  std::vector<std::uint8_t> png(bytes, bytes + length);
  std::free(buffer);  // the encoder's buffer belongs to the caller
  return png;
}

// A null base leaves bare file names such as "0.png"; otherwise the address is base, "/icons/" and
// the name. The check for empty icons also keeps the remainder below from dividing by zero. A
// lesson count of zero or less gives an empty array.
std::string lessonsText(const std::vector<BenchIcon>& icons, int lessonCount, const std::string* base) {
  if (icons.empty()) throw std::runtime_error("a lesson list needs icons");
  std::string text = "[";
  for (int n = 0; n < lessonCount; ++n) {
    const std::string number = std::to_string(n + 1);
    const std::string& icon = icons[std::size_t(n) % icons.size()].name;
    if (n > 0) text += ",\n";
    // Months cycle through 01 to 12 and days through 10 to 27, so each date is valid and two
    // digits wide: n = 0 gives 2026-01-10 and n = 9 gives 2026-10-19.
    text += R"({"id": )" + number + R"(, "icon": ")" + (base ? *base + "/icons/" : std::string()) + icon +
            R"(", "title": "Lesson )" + number + R"(", "date": "2026-)" + (n % 12 < 9 ? "0" : "") +
            std::to_string(n % 12 + 1) + "-" + std::to_string(10 + n % 18) + R"("})";
  }
  return text + "]\n";
}

}  // namespace

std::vector<BenchIcon> makeBenchIcons(int count) {
  std::vector<BenchIcon> icons;
  // A negative count would turn into a huge size here; clamped to 0, it yields an empty list.
  icons.reserve(std::size_t(std::max(count, 0)));
  for (int i = 0; i < count; ++i) {
    BenchIcon icon;
    icon.name = std::to_string(i) + ".png";
    icon.side = kSmallestSide + i % kSideSteps;
    // Unsigned arithmetic wraps at 32 bits, and since the multiplier is odd, no two indices share
    // a seed. Index 0 gets seed 1.
    icon.png = encodeNoiseIcon(icon.side, static_cast<std::uint32_t>(i) * 2654435761u + 1);
    if (icon.png.size() < kSmallestIcon || icon.png.size() > kLargestIcon) {
      throw std::runtime_error("icon " + icon.name + " is " + std::to_string(icon.png.size()) +
                               " bytes, outside 2 to 8 KB");
    }
    icons.push_back(std::move(icon));
  }
  return icons;
}

std::string benchLessonsFile(const std::vector<BenchIcon>& icons, int lessonCount) {
  return lessonsText(icons, lessonCount, nullptr);
}

std::string benchLessonListBody(const std::vector<BenchIcon>& icons, int lessonCount, const std::string& base) {
  return lessonsText(icons, lessonCount, &base);
}

void writeBenchLessonData(const std::filesystem::path& dir, const std::vector<BenchIcon>& icons, int lessonCount) {
  // Creates dir itself too when needed, and accepts folders that already exist.
  std::filesystem::create_directories(dir / "icons");
  auto write = [](const std::filesystem::path& path, const char* bytes, std::size_t length) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes, static_cast<std::streamsize>(length));
    if (!out) throw std::runtime_error("cannot write " + path.string());
  };
  const std::string lessons = benchLessonsFile(icons, lessonCount);
  write(dir / "lessons.json", lessons.data(), lessons.size());
  for (const auto& icon : icons) {
    write(dir / "icons" / icon.name, reinterpret_cast<const char*>(icon.png.data()), icon.png.size());
  }
}

// With an even number of values this is the lower middle one, not the mean of the two: 1, 2, 3, 4
// gives 2.
double benchMedian(std::vector<double> values) { return benchPercentile(std::move(values), 50); }

double benchPercentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Ranks count from 1: for 10 values, p = 95 gives 9.5, rounded up to rank 10 and so index 9. For
  // p = 0 the rank is 0, and the next line takes the smallest value.
  const double rank = std::ceil(std::clamp(p, 0.0, 100.0) / 100.0 * double(values.size()));
  const std::size_t index = rank < 1 ? 0 : std::size_t(rank) - 1;
  return values[std::min(index, values.size() - 1)];
}

double benchMaximum(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}
