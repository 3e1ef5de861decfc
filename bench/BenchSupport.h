// What the benchmark programs share: generated lesson icons, the lesson data folder that the
// sample lesson server serves, and order statistics of timings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A generated icon: a square PNG of pseudo-random RGBA pixels, so that it does not compress
// below the size a real icon has.
struct BenchIcon {
  std::string name;  // file name in the icons folder, "17.png"
  int side = 0;      // width and height in pixels
  std::vector<std::uint8_t> png;
};

// count icons "0.png" to "<count-1>.png", each 2 to 8 KB; the same bytes on every run.
// Throws std::runtime_error when the encoder fails or an icon falls outside that size.
std::vector<BenchIcon> makeBenchIcons(int count);

// The lesson list of lessonCount lessons as the sample lesson server reads it: lesson n has id
// n + 1, title "Lesson <n+1>", a date, and icon n modulo the number of icons.
std::string benchLessonsFile(const std::vector<BenchIcon>& icons, int lessonCount);
// The same lesson list as the lesson server answers it, icon addresses beginning with base
// ("http://lessons.example").
std::string benchLessonListBody(const std::vector<BenchIcon>& icons, int lessonCount, const std::string& base);

// Writes dir/lessons.json (benchLessonsFile) and dir/icons/<name> for every icon.
void writeBenchLessonData(const std::filesystem::path& dir, const std::vector<BenchIcon>& icons, int lessonCount);

// Order statistics of a sample; 0 for an empty one. percentile takes p from 0 to 100 and
// gives the nearest-rank value.
double benchMedian(std::vector<double> values);
double benchPercentile(std::vector<double> values, double p);
double benchMaximum(const std::vector<double>& values);
