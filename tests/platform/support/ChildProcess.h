// Runs a program as a child process for a bounded time and collects how it ended, for tests
// of what happens at process exit.
#pragma once

#include <chrono>
#include <string>
#include <vector>

struct ChildResult {
  bool finished = false;  // false: still running at the time-out, then killed
  int exitCode = -1;      // when it exited
  int signal = 0;         // when a signal ended it
  std::string out;        // its standard output
  std::string err;        // its standard error
  std::chrono::milliseconds elapsed{0};
};

// Starts program with arguments (argv[0] is program) and waits until it ends or timeout
// passes; a child still running then is killed.
ChildResult runChild(const std::string& program, const std::vector<std::string>& arguments,
                     std::chrono::milliseconds timeout);
