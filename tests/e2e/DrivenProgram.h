// The real program on the terminal device, driven as a user at a keyboard would drive it: a
// test sends one command at a time and reads the answer and the screen drawn after it, while
// the program runs. Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/ChildProcess.h"
#include "tests/platform/media/MediaTestSupport.h"

class DrivenProgram {
 public:
  // Starts program with its log going to a file of its own and the given arguments after it.
  // None, with the reason in error, when it cannot be started.
  static std::unique_ptr<DrivenProgram> start(const std::string& program, const std::vector<std::string>& arguments,
                                              std::string& error);
  ~DrivenProgram();

  pid_t pid() const { return child_->pid(); }

  struct Answer {
    std::string result;  // what follows "> COMMAND: " on the answer line (empty for none)
    std::chrono::milliseconds took{0};
  };
  // Sends a command line and reads the program's output until the line that answers it. None
  // when no answer comes within timeout (the output then stays where it was read up to).
  std::optional<Answer> command(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(15));

  // The screen as drawn now (the lines of one drawing, rules included), through a show
  // command; empty when the program draws nothing within timeout.
  std::vector<std::string> screenNow(std::chrono::milliseconds timeout = std::chrono::seconds(15));

  // Sends quit and waits until the program has ended; its wait status, none when it still runs
  // at the time-out.
  std::optional<int> quit(std::chrono::milliseconds timeout = std::chrono::seconds(15));

  // The last lines the program wrote to its standard output (at most kKeptLines), and its log
  // lines without their time stamp prefix.
  static constexpr std::size_t kKeptLines = 300;
  std::vector<std::string> output() const { return {output_.begin(), output_.end()}; }
  std::vector<std::string> logLines() const;

 private:
  DrivenProgram() = default;
  // Reads the next output line, keeping the drawings: false when none comes before deadline.
  bool readLine(std::chrono::steady_clock::time_point deadline, std::string& line);

  TemporaryFolder folder_;
  std::string logPath_;
  int commands_ = -1;  // the write end of the program's standard input
  std::unique_ptr<ChildProcess> child_;
  std::deque<std::string> output_;
  std::vector<std::string> drawing_;  // the drawing being read
  std::vector<std::string> lastDrawing_;
  bool inDrawing_ = false;
};

// Whether any of lines contains text.
bool anyLineContains(const std::vector<std::string>& lines, const std::string& text);
// The lines, one per line, for failure messages.
std::string joinLines(const std::vector<std::string>& lines);
