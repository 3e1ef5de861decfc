// Child processes of the harness: programs run to their end, and the lesson server.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <charconv>
#include <cstring>
#include <thread>

#include "bench/Harness.h"

// Starts child processes with posix_spawn and talks to them over pipes. For a single run, spawn
// starts the launcher on three pipes, readUntilClosed collects the output and then the report
// under one deadline, and the child is reaped before a result or failure is given. The lesson
// server is kept running instead: its constructor waits for the line with its port and keeps the
// write end of its standard input, which stop() closes to end it. In both cases the parent must
// close its own copy of the child's output end after spawning, or it would never see end of file.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A pipe whose ends are closed in every program started later, but for the end handed over.
struct Pipe {
  // -1 marks an end that is closed or handed over, so closing twice does nothing.
  int read = -1;
  int write = -1;
  Pipe() {
    int ends[2];
    // Without O_CLOEXEC a child would inherit the write end of its own standard input and never
    // read end of file there.
    if (::pipe2(ends, O_CLOEXEC) != 0) throw BenchFailure(std::string("no pipe: ") + std::strerror(errno));
    read = ends[0];
    write = ends[1];
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  void closeRead() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void closeWrite() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

// Starts program with standard input from in, standard output to out (both file descriptors)
// and standard error to errorFd (-1: /dev/null).
pid_t spawn(const std::string& program, const std::vector<std::string>& arguments, int in, int out, int errorFd) {
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv points into words, so words must be complete before this loop and outlive the spawn call.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The descriptors made by dup2 do not carry close-on-exec, so they stay open in the program
  // while the pipe's originals close.
  posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  if (errorFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, errorFd, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (failed != 0) throw BenchFailure("cannot start " + program + ": " + std::strerror(failed));
  return pid;
}

// Reads fd until it closes or deadline passes; false at the deadline.
bool readUntilClosed(int fd, std::string& into, Clock::time_point deadline) {
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The cast drops fractions: with 0.9 ms left the count is 0 and the deadline has passed.
    if (left <= 0) return false;
    pollfd wanted{fd, POLLIN, 0};
    const int ready = ::poll(&wanted, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // 0 is end of file; a read error other than EINTR also counts as closed.
    if (got <= 0) return true;
    into.append(buffer, std::size_t(got));
  }
}

}  // namespace

BenchProgramRun runBenchProgram(const std::string& launcher, const std::string& program,
                                const std::vector<std::string>& arguments, const std::string& input,
                                std::chrono::milliseconds timeout) {
  Pipe in;
  Pipe out;
  Pipe report;
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  const auto deadline = Clock::now() + timeout;
  // The report pipe is the launcher's standard error.
  const pid_t pid = spawn(launcher, words, in.read, out.write, report.write);
  in.closeRead();
  out.closeWrite();
  report.closeWrite();
  // The input is small enough for the pipe's buffer; a program that ends without reading it
  // makes the write fail, which is not an error here (SIGPIPE is ignored).
  if (!input.empty() && ::write(in.write, input.data(), input.size()) < 0 && errno != EPIPE) {
    ::kill(pid, SIGKILL);
  }
  // Gives the program end of file after its input.
  in.closeWrite();

  BenchProgramRun run;
  std::string said;
  // The launcher holds the output pipe open too, so it closes only after the report is written;
  // that one short line waits in its pipe meanwhile.
  const bool ended = readUntilClosed(out.read, run.output, deadline) && readUntilClosed(report.read, said, deadline);
  if (!ended) ::kill(pid, SIGKILL);  // the program goes with it
  int status = 0;
  // Reaps the child after a kill too, before the throw below, so no zombie is left.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ended) throw BenchFailure(program + " did not end within " + std::to_string(timeout.count()) + " ms");
  long long nanoseconds = 0;
  long peakKb = 0;
  int outcome = 0;
  // The launcher exits 0 even when the program failed; that shows in outcome. "1500000 2048 0"
  // gives 1.5 ms, 2048 KB and a clean exit, while an outcome of -9 means SIGKILL ended the
  // program.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(said.c_str(), "%lld %ld %d", &nanoseconds, &peakKb, &outcome) != 3) {
    throw BenchFailure("the launcher could not run " + program + ": " + said);
  }
  run.wallMs = double(nanoseconds) / 1e6;
  run.peakMemoryKb = peakKb;
  run.exitedCleanly = outcome == 0;
  return run;
}

LessonServerProcess::LessonServerProcess(const std::string& program, const std::filesystem::path& data,
                                         const std::string& base) {
  Pipe in;
  Pipe out;
  pid_ = spawn(program, {"--data", data.string(), "--base", base, "--stop-on-eof"}, in.read, out.write, STDERR_FILENO);
  in.closeRead();
  out.closeWrite();
  input_ = in.write;
  // Ownership passes to input_, so the Pipe's destructor leaves this end open and the server keeps
  // running.
  in.write = -1;

  // It writes "listening on 127.0.0.1:PORT" once it accepts connections.
  std::string said;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  char buffer[256];
  // The line may arrive in pieces, so reading goes on until its newline, the deadline or a closed
  // pipe.
  while (said.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd wanted{out.read, POLLIN, 0};
    if (left <= 0 || ::poll(&wanted, 1, static_cast<int>(left)) <= 0) break;
    const ssize_t got = ::read(out.read, buffer, sizeof buffer);
    if (got <= 0) break;
    said.append(buffer, std::size_t(got));
  }
  const auto colon = said.rfind(':');
  int port = 0;
  if (said.starts_with("listening on ") && colon != std::string::npos) {
    const char* first = said.data() + colon + 1;
    std::from_chars(first, said.data() + said.size(), port);
  }
  if (port <= 0) {
    // A constructor that throws gets no destructor call, so the child must be stopped here.
    stop();
    throw BenchFailure("the lesson server did not start (it said: '" + said + "')");
  }
  port_ = port;
}

LessonServerProcess::~LessonServerProcess() { stop(); }

void LessonServerProcess::stop() {
  if (input_ >= 0) ::close(input_);  // --stop-on-eof: the server stops
  input_ = -1;
  if (pid_ < 0) return;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  int status = 0;
  // WNOHANG gives 0 while the server still runs; after five seconds it is killed and reaped.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A later stop() then returns early and cannot signal a reused process id.
  pid_ = -1;
}
