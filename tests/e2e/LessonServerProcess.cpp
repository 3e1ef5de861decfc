/*
 * Turns the first output line of a child process into a port number, and hands out a server object
 * only once that line has parsed in full, so address() has a real port to name.
 */
#include "tests/e2e/LessonServerProcess.h"

#include <charconv>

std::string lessonServerPath() { return LESSON_SERVER_PATH; }

std::unique_ptr<LessonServerProcess> LessonServerProcess::start(const std::vector<std::string>& arguments,
                                                                 std::string& error) {
  // Port 0 lets the system pick a free port, so the real one is known only from the line read
  // below.
  std::vector<std::string> argv{lessonServerPath(), "--port", "0"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto process = ChildProcess::start(argv, error);
  if (!process) return nullptr;

  auto line = process->readLine(kLessonServerPatience);
  if (!line) {
    error = "the lesson server wrote no listening line";
    return nullptr;
  }
  const std::string prefix = "listening on 127.0.0.1:";
  int port = 0;
  bool wellFormed = line->starts_with(prefix);
  if (wellFormed) {
    const char* end = line->data() + line->size();
    // The digits must run to the line's end: "4321x" stops at the x and fails. A number too big
    // for int leaves port at 0, which the lower bound rejects.
    wellFormed = std::from_chars(line->data() + prefix.size(), end, port).ptr == end && port > 0 && port <= 65535;
  }
  if (!wellFormed) {
    error = "the lesson server's first line is '" + *line + "'";
    return nullptr;
  }
  std::unique_ptr<LessonServerProcess> server(new LessonServerProcess);
  server->process_ = std::move(process);
  server->port_ = port;
  return server;
}

std::string LessonServerProcess::address() const { return "http://127.0.0.1:" + std::to_string(port_); }
