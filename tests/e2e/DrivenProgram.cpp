/*
 * Drives a program by writing commands into a named pipe and reading its standard output until the
 * line that echoes the command. Output is read only during command, screenNow and quit, and passes
 * through readLine, which keeps the recent lines and gathers what stands between two rules of "="
 * as a drawing. quit comes last, since it closes the pipe.
 */
#include "tests/e2e/DrivenProgram.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds left(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

bool isRule(const std::string& line) { return line.size() >= 10 && line.find_first_not_of('=') == std::string::npos; }

// The text of a log line: what follows "letters[pid:tid] ".
std::string logText(const std::string& line) {
  // From "10:00 letters[12:34] Item:6" this leaves "Item:6"; a line without the tag is kept whole.
  auto tag = line.find(" letters[");
  auto end = tag == std::string::npos ? std::string::npos : line.find("] ", tag);
  return end == std::string::npos ? line : line.substr(end + 2);
}

}  // namespace

std::unique_ptr<DrivenProgram> DrivenProgram::start(const std::string& program,
                                                    const std::vector<std::string>& arguments, std::string& error) {
  std::unique_ptr<DrivenProgram> driven(new DrivenProgram);
  // The commands go through a named pipe that the program's shell opens as its standard input;
  // opened here for reading and writing, it never blocks and never reads as ended until closed.
  const std::string pipe = driven->folder_.file("commands");
  if (::mkfifo(pipe.c_str(), 0600) != 0) {
    error = std::string("mkfifo: ") + std::strerror(errno);
    return nullptr;
  }
  // Must come before the shell starts: opening a named pipe for reading alone waits until a writer
  // has it open.
  driven->commands_ = ::open(pipe.c_str(), O_RDWR | O_CLOEXEC);
  if (driven->commands_ < 0) {
    error = std::string("open: ") + std::strerror(errno);
    return nullptr;
  }
  driven->logPath_ = driven->folder_.file("letters.log");
  // The plain "sh" becomes $0 and the pipe $1, so after shift "$@" is the program with its
  // arguments, which need no quoting. exec keeps the process id, so the child's pid and wait
  // status are the program's.
  std::vector<std::string> argv{"/bin/sh", "-c", "pipe=$1; shift; exec \"$@\" <\"$pipe\"", "sh", pipe,
                                program,   "--log", driven->logPath_};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  driven->child_ = ChildProcess::start(argv, error);
  if (!driven->child_) return nullptr;
  return driven;
}

DrivenProgram::~DrivenProgram() {
  if (commands_ >= 0) ::close(commands_);
}

bool DrivenProgram::readLine(Clock::time_point deadline, std::string& line) {
  auto read = child_->readLine(left(deadline));
  if (!read) return false;
  line = *read;
  output_.push_back(line);
  if (output_.size() > kKeptLines) output_.pop_front();
  // The first rule opens a drawing and the next closes it: "==========", "A", "==========" is
  // stored as three lines. The state lives in members, so a drawing may begin in one call and end
  // in another.
  if (isRule(line)) {
    if (inDrawing_) {
      drawing_.push_back(line);
      lastDrawing_ = std::move(drawing_);
      drawing_.clear();
    } else {
      drawing_ = {line};
    }
    inDrawing_ = !inDrawing_;
  } else if (inDrawing_) {
    drawing_.push_back(line);
  }
  return true;
}

std::optional<DrivenProgram::Answer> DrivenProgram::command(const std::string& line,
                                                            std::chrono::milliseconds timeout) {
  const auto sent = Clock::now();
  const std::string text = line + "\n";
  // After quit commands_ is -1, so the write fails and there is no answer.
  if (::write(commands_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return std::nullopt;
  const auto deadline = sent + timeout;
  const std::string answer = "> " + line;
  for (std::string read; readLine(deadline, read);) {
    // For "wait Letters", the line "> wait Letters: shown" gives "shown", while "> wait Letters
    // now: shown" is passed over.
    if (read.rfind(answer, 0) != 0) continue;
    const std::string rest = read.substr(answer.size());
    if (!rest.empty() && rest.rfind(": ", 0) != 0) continue;  // another command that starts alike
    return Answer{rest.empty() ? "" : rest.substr(2),
                  std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent)};
  }
  return std::nullopt;
}

std::vector<std::string> DrivenProgram::screenNow(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  if (!command("show", timeout)) return {};
  // The drawing follows its answer.
  lastDrawing_.clear();
  // Stops at the first complete drawing; on a time-out the result stays empty.
  for (std::string read; lastDrawing_.empty() && readLine(deadline, read);) {
  }
  return lastDrawing_;
}

std::optional<int> DrivenProgram::quit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  command("quit", timeout);
  ::close(commands_);
  commands_ = -1;
  // Emptying the output lets a program blocked on a full pipe go on and exit.
  for (std::string read; readLine(deadline, read);) {
  }
  return child_->waitForExit(left(deadline));
}

std::vector<std::string> DrivenProgram::logLines() const {
  std::ifstream file(logPath_);
  std::vector<std::string> lines;
  // A log that cannot be opened gives no lines.
  for (std::string line; std::getline(file, line);) lines.push_back(logText(line));
  return lines;
}

bool anyLineContains(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& line : lines) all += line + "\n";
  return all;
}
