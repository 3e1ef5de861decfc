// The end-to-end benchmark harness: figures measured against their baselines in the same run,
// on the loopback interface, and the table they are printed in.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"

// One line of the result table.
struct BenchRow {
  std::string figure;           // what is measured
  std::string measured;         // the figure, with its unit
  std::string baseline;         // what it is held against, with its unit
  std::optional<double> ratio;  // measured / baseline
  std::string goal;             // empty: the figure has none
  std::optional<bool> met;
};

// A figure that could not be measured (a server that did not answer, a wrong icon, a program
// that did not end); the table shows the reason in its place.
struct BenchFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What every figure works with.
struct BenchContext {
  std::vector<BenchIcon> icons;  // served by the lesson server as /icons/<name>
  int lessonCount = 0;           // lessons in the server's lesson list
  std::string listAddress;       // the build's lesson list address
  std::string host;              // its host and port, which the host map sends to the server
  int port = 0;
  std::string base;  // "http://host[:port]": where the icon addresses begin
  int serverPort = 0;
  // libcurl's connect-to line for the same mapping: "host:port:127.0.0.1:serverPort".
  std::string connectTo() const;
  std::string iconAddress(const BenchIcon& icon) const { return base + "/icons/" + icon.name; }
};

// Figures 1 and 2: the icon storm and the main queue's delays while it runs.
std::vector<BenchRow> measureIconStorm(const BenchContext& context);
// Figure 3: the lesson list screen loading the whole list.
std::vector<BenchRow> measureLessonList(const BenchContext& context);
// Figure 4: the cell costs, read from the JSON output of bench_cells.
std::vector<BenchRow> readCellFigures(const std::filesystem::path& cellsJson);
// Figure 5: the program's start-up to its first screen and quit, against a program that
// only starts and exits.
std::vector<BenchRow> measureStartUp(const std::string& launcher, const std::string& letters,
                                     const std::string& trivial);

// Formatting of figures.
std::string benchMilliseconds(double ms);
std::string benchMicroseconds(double us);
double benchElapsedMs(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to);

// A program run to its end by bench_launcher, with the given standard input, its standard
// output collected and its standard error dropped.
struct BenchProgramRun {
  double wallMs = 0;      // from making the process to reaping it
  long peakMemoryKb = 0;  // its largest resident set (ru_maxrss)
  bool exitedCleanly = false;
  std::string output;
};
// Throws BenchFailure when the program cannot be started or does not end within timeout
// (it is then killed).
BenchProgramRun runBenchProgram(const std::string& launcher, const std::string& program,
                                const std::vector<std::string>& arguments, const std::string& input,
                                std::chrono::milliseconds timeout);

// The sample lesson server as a child process on a free loopback port, serving a data folder;
// it stops when this object goes away (its standard input closes), or is killed when it
// does not.
class LessonServerProcess {
 public:
  LessonServerProcess(const std::string& program, const std::filesystem::path& data, const std::string& base);
  ~LessonServerProcess();
  LessonServerProcess(const LessonServerProcess&) = delete;
  LessonServerProcess& operator=(const LessonServerProcess&) = delete;
  int port() const { return port_; }

 private:
  void stop();

  int pid_ = -1;
  int input_ = -1;
  int port_ = 0;
};
