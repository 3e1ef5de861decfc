/*
 * Starts a program with its standard input and output on two pipes, and reads its output line by
 * line. A started child is held as a pid, two pipe ends and a pidfd; reading a line and waiting
 * for the end both sleep in waitReadable, on the output and on the pidfd. Once the exit status is
 * collected the system may give the pid to another process, so reaped_ then keeps signals and the
 * final kill away from it.
 */
#include "tests/e2e/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Polls one descriptor for reading until the deadline; true when it is readable (or closed).
bool waitReadable(int fd, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A negative time would make poll wait for ever; zero still reports data that is already
    // there.
    if (left < 0) left = 0;
    pollfd pfd{fd, POLLIN, 0};
    int ready = poll(&pfd, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready == 0) return false;
    // After an interrupting signal the loop works out the time left again, so retries do not
    // lengthen the wait.
    if (errno != EINTR) return false;
  }
}

// The -1 makes a second call do nothing, as when closeInput comes before the destructor.
void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv, std::string& error) {
  if (argv.empty()) {
    error = "no program given";
    return nullptr;
  }
  int in[2], out[2];
  // Close-on-exec keeps the parent's ends out of the child, which would otherwise hold its own
  // input open and never see it end; the dup2 copies below lack the flag and survive.
  if (pipe2(in, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return nullptr;
  }
  if (pipe2(out, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    close(in[0]);
    close(in[1]);
    return nullptr;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // The child starts with default signal handling and nothing blocked, whatever the test has.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  // Gives the error number as its result, so errno is not read here.
  int failure = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The child has its own copies; were out[1] still open here, reading the output would never meet
  // its end.
  close(in[0]);
  close(out[1]);
  if (failure != 0) {
    error = "cannot start " + argv[0] + ": " + std::strerror(failure);
    close(in[1]);
    close(out[0]);
    return nullptr;
  }

  std::unique_ptr<ChildProcess> child(new ChildProcess);
  child->pid_ = pid;
  child->input_ = in[1];
  child->output_ = out[0];
  child->pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (child->pidFd_ < 0) {
    error = std::string("pidfd_open: ") + std::strerror(errno);
    return nullptr;  // the destructor kills and reaps the child
  }
  return child;
}

ChildProcess::~ChildProcess() {
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  closeFd(input_);
  closeFd(output_);
  closeFd(pidFd_);
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    auto end = buffered_.find('\n');
    // One read may bring several lines: after "a\nb\nc" this call gives "a", the next gives "b",
    // and "c" waits for its line break.
    if (end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    if (output_ < 0 || !waitReadable(output_, deadline)) return std::nullopt;
    char chunk[512];
    ssize_t got = read(output_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      closeFd(output_);
      return std::nullopt;
    }
    buffered_.append(chunk, static_cast<std::size_t>(got));
  }
}

void ChildProcess::closeInput() { closeFd(input_); }

bool ChildProcess::signal(int number) {
  if (reaped_) return false;
  return kill(pid_, number) == 0;
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
  if (reaped_) return std::nullopt;
  // The pidfd becomes readable when the child ends.
  if (!waitReadable(pidFd_, Clock::now() + timeout)) return std::nullopt;
  int status = 0;
  pid_t done;
  // The child has already ended, so this does not block.
  while ((done = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  if (done != pid_) return std::nullopt;
  reaped_ = true;
  return status;
}

std::string describeWaitStatus(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}
