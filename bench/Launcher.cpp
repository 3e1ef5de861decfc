// Runs one program and reports how it went, for the start-up figures:
//
//   bench_launcher PROGRAM [ARGUMENTS...]
//
// The program gets the launcher's standard input and output, and /dev/null as its standard
// error. Once it has ended the launcher writes one line to its own standard error:
// "<nanoseconds from making the process to reaping it> <peak resident KB> <exit status, or
// minus the signal that ended it>", and exits 0 (1 when the program could not be started).
//
// A process keeps the resident memory of the process that made it in its peak until it has
// replaced itself with the new program, so the program is made from this small launcher,
// not from the large harness, and its peak is its own.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_launcher PROGRAM [ARGUMENTS...]\n");
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("bench_launcher: fork");
    return 1;
  }
  if (pid == 0) {
    // The program goes with the launcher when the harness kills the launcher at a time-out.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int quiet = ::open("/dev/null", O_WRONLY);
    if (quiet >= 0) ::dup2(quiet, STDERR_FILENO);
    ::execv(argv[1], argv + 1);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("bench_launcher: wait4");
      return 1;
    }
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const int outcome = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    std::fprintf(stderr, "bench_launcher: cannot run %s\n", argv[1]);
    return 1;
  }
  std::fprintf(stderr, "%lld %ld %d\n",
               static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()),
               usage.ru_maxrss, outcome);
  return 0;
}
