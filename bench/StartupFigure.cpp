// The program's start-up: from making the process to reaping it, the program launching on the
// terminal device, drawing its first screen and quitting on the "quit" it reads from standard
// input; held against a C++ program that only starts and exits. Peak memory of both.
#include "bench/Harness.h"

namespace {

constexpr int kRuns = 15;  // of each program, taken in turn, after one warm-up run of each
constexpr std::chrono::milliseconds kTimeout{10000};

}  // namespace

std::vector<BenchRow> measureStartUp(const std::string& launcher, const std::string& letters,
                                     const std::string& trivial) {
  if (letters.empty()) throw BenchFailure("the program was not built");
  std::vector<double> lettersMs, trivialMs, lettersKb, trivialKb;
  for (int run = 0; run <= kRuns; ++run) {
    const BenchProgramRun app = runBenchProgram(launcher, letters, {}, "quit\n", kTimeout);
    // The first screen is drawn before the command is answered.
    if (!app.exitedCleanly || app.output.find("quit: quitting") == std::string::npos ||
        app.output.find("Online lessons") == std::string::npos) {
      throw BenchFailure("the program did not show its first screen and quit; it wrote: " + app.output.substr(0, 400));
    }
    const BenchProgramRun bare = runBenchProgram(launcher, trivial, {}, "", kTimeout);
    if (!bare.exitedCleanly) throw BenchFailure("the program that only starts and exits failed");
    if (run == 0) continue;
    lettersMs.push_back(app.wallMs);
    trivialMs.push_back(bare.wallMs);
    lettersKb.push_back(double(app.peakMemoryKb));
    trivialKb.push_back(double(bare.peakMemoryKb));
  }
  auto megabytes = [](double kb) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", kb / 1024);
    return std::string(text);
  };
  const std::string runs = " (median of " + std::to_string(kRuns) + ")";
  const double ms = benchMedian(lettersMs), bareMs = benchMedian(trivialMs);
  const double kb = benchMedian(lettersKb), bareKb = benchMedian(trivialKb);
  return {
      {"5. Start-up: process start to first screen drawn and quit" + runs, benchMilliseconds(ms),
       "C++ program that only starts and exits: " + benchMilliseconds(bareMs), ms / bareMs, "", std::nullopt},
      {"5. Start-up: peak memory (ru_maxrss)" + runs, megabytes(kb), "the same bare program: " + megabytes(bareKb),
       kb / bareKb, "", std::nullopt},
  };
}
