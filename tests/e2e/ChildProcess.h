// A program started by a test: its standard input and output are pipes held here, its
// standard error goes where the test's goes. Waiting is always bounded by a time-out.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ChildProcess {
 public:
  // Starts argv[0] (a path) with the arguments that follow; none, with the reason in error,
  // when it cannot be started.
  static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv, std::string& error);

  // A child still running is killed and reaped.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The next line of the child's standard output, without its line break; none when the
  // output closes first or the time-out passes.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);

  // Closes the child's standard input.
  void closeInput();

  // Sends a signal; false when the child has already been reaped.
  bool signal(int number);

  // Waits for the child to end and gives its wait status (see WIFEXITED and friends); none
  // when the time-out passes first, the child then still running.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);

 private:
  ChildProcess() = default;

  pid_t pid_ = -1;
  int pidFd_ = -1;
  int input_ = -1;
  int output_ = -1;
  bool reaped_ = false;
  std::string buffered_;
};

// "exit code N" or "killed by signal N", for failure messages.
std::string describeWaitStatus(int status);
