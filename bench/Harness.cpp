// The benchmark harness: makes the icons and the lesson list in a temporary folder, starts the
// sample lesson server on loopback, measures every figure with its baseline and prints one
// table (Markdown) of them, with each goal and whether it was met.
//
//   bench_harness --cells CELLS.json [--lesson-server PATH] [--letters PATH] [--trivial PATH]
//                 [--launcher PATH]
//
// CELLS.json is the JSON output of bench_cells. The exit status is 1 when a figure could not
// be measured; goals missed show in the table only.
#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>

#include <nlohmann/json.hpp>

#include "BuildSettings.h"
#include "bench/Harness.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/NSURLSession.h"

namespace {

constexpr int kIcons = 1000;
constexpr int kLessons = 10000;

struct Options {
  std::string cells;
  std::string lessonServer = BENCH_LESSON_SERVER;
  std::string letters = BENCH_LETTERS_PROGRAM;
  std::string trivial = BENCH_TRIVIAL_PROGRAM;
  std::string launcher = BENCH_LAUNCHER;
};

std::optional<Options> parseOptions(int argc, char** argv) {
  Options options;
  std::map<std::string, std::string*> named{{"--cells", &options.cells},
                                            {"--lesson-server", &options.lessonServer},
                                            {"--letters", &options.letters},
                                            {"--trivial", &options.trivial},
                                            {"--launcher", &options.launcher}};
  for (int i = 1; i < argc; ++i) {
    auto found = named.find(argv[i]);
    if (found == named.end() || i + 1 >= argc) return std::nullopt;
    *found->second = argv[++i];
  }
  if (options.cells.empty()) return std::nullopt;
  return options;
}

// A folder under the temporary folder, removed with everything in it when this goes away.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "letters-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw BenchFailure("no temporary folder");
    path_ = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string ratioText(const std::optional<double>& ratio) {
  if (!ratio) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%.2fx", *ratio);
  return text;
}

void printTable(const std::vector<BenchRow>& rows) {
  std::cout << "| figure | measured | baseline | ratio | goal | met |\n"
            << "|---|---:|---|---:|---|---|\n";
  for (const auto& row : rows) {
    const char* met = !row.met ? "" : *row.met ? "yes" : "**no**";
    std::cout << "| " << row.figure << " | " << row.measured << " | " << row.baseline << " | " << ratioText(row.ratio)
              << " | " << row.goal << " | " << met << " |\n";
  }
  std::cout.flush();
}

// Runs one figure; a figure that cannot be measured gives one row that says why.
template <class Measure>
void add(std::vector<BenchRow>& rows, bool& failed, const std::string& figure, Measure&& measure) {
  try {
    auto measured = measure();
    rows.insert(rows.end(), measured.begin(), measured.end());
  } catch (const std::exception& error) {
    failed = true;
    rows.push_back({figure, "FAILED", error.what(), std::nullopt, "", false});
  }
}

}  // namespace

std::string BenchContext::connectTo() const {
  return host + ":" + std::to_string(port) + ":127.0.0.1:" + std::to_string(serverPort);
}

std::string benchMilliseconds(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, ms < 10 ? "%.2f ms" : "%.1f ms", ms);
  return text;
}

std::string benchMicroseconds(double us) {
  char text[32];
  std::snprintf(text, sizeof text, us < 10 ? "%.1f us" : "%.0f us", us);
  return text;
}

double benchElapsedMs(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return double(std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count()) / 1e6;
}

int main(int argc, char** argv) {
  auto options = parseOptions(argc, argv);
  if (!options) {
    std::cerr << "usage: bench_harness --cells CELLS.json [--lesson-server PATH] [--letters PATH]"
                 " [--trivial PATH] [--launcher PATH]\n";
    return 2;
  }
  // A child that ends before reading its input must not end the harness.
  ::signal(SIGPIPE, SIG_IGN);
  // The screens log as they work; the lines are not part of any figure's output.
  NSLogSetDestination([](std::string_view) {});

  std::vector<BenchRow> rows;
  bool failed = false;
  try {
    BenchContext context;
    context.lessonCount = kLessons;
    context.listAddress = BuildSettings::kLessonListAddress;
    auto listURL = NSURL::initWithString(context.listAddress);
    if (!listURL || listURL->scheme() != "http" || listURL->path() != "/getClass.php") {
      throw BenchFailure("the lesson list address " + context.listAddress +
                         " is not an http address of /getClass.php, which the lesson server answers");
    }
    context.host = listURL->host();
    context.port = listURL->port().value_or(80);
    context.base = "http://" + context.host + (listURL->port() ? ":" + std::to_string(context.port) : "");
    context.icons = makeBenchIcons(kIcons);

    TemporaryFolder folder;
    writeBenchLessonData(folder.path(), context.icons, kLessons);
    LessonServerProcess server(options->lessonServer, folder.path(), context.base);
    context.serverPort = server.port();
    NSURLSession::setHostMap(context.host, context.port, "127.0.0.1", context.serverPort);

    add(rows, failed, "1./2. Icon storm", [&] { return measureIconStorm(context); });
    add(rows, failed, "3. Lesson list", [&] { return measureLessonList(context); });
  } catch (const std::exception& error) {
    failed = true;
    rows.push_back({"1.-3. (set-up)", "FAILED", error.what(), std::nullopt, "", false});
  }
  add(rows, failed, "4. Cells", [&] { return readCellFigures(options->cells); });
  add(rows, failed, "5. Start-up", [&] { return measureStartUp(options->launcher, options->letters, options->trivial); });
  printTable(rows);
  return failed ? 1 : 0;
}
