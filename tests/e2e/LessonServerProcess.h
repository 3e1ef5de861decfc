// The sample lesson server, built with the project, started for a test on a free loopback port.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/ChildProcess.h"

// The path of the built server.
std::string lessonServerPath();

class LessonServerProcess {
 public:
  // Starts the server with "--port 0" and the given arguments and waits (bounded) for its
  // "listening on 127.0.0.1:PORT" line. None, with the reason in error, when it does not
  // start or writes anything else first.
  static std::unique_ptr<LessonServerProcess> start(const std::vector<std::string>& arguments,
                                                     std::string& error);

  int port() const { return port_; }
  // "http://127.0.0.1:PORT", the server's own address.
  std::string address() const;
  ChildProcess& process() { return *process_; }

 private:
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
};

// How long a test waits for the server to start or to stop.
inline constexpr std::chrono::seconds kLessonServerPatience{10};
