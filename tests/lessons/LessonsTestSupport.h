// Helpers of the online lessons' tests: real PNG icons, and a lesson server on loopback that
// the device's host map puts behind the build's lesson server address.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tests/platform/support/TestServer.h"

// The source folder of the application's bundle: the real storyboard and resources.
inline constexpr const char* kResourcesDir = LETTERS_RESOURCES_DIR;

// A real PNG file of width x height pixels, all of one colour.
std::string pngBytes(std::uint32_t width, std::uint32_t height, std::uint8_t red = 40, std::uint8_t green = 120,
                     std::uint8_t blue = 200);

// A loopback HTTP server reached as the build's lesson server host (port 80): the host map
// sends connections for that host to the server for as long as it lives.
class LessonServer : public TestServer {
 public:
  // Starts serving at once.
  LessonServer();
  ~LessonServer();

  // The host name of the lesson server address ("lessons.example" by default).
  static std::string host();
  // The address of path on the lesson server as the application writes it, e.g.
  // "http://lessons.example/icons/1.png".
  static std::string address(const std::string& path);
  // The path of the lesson list request.
  static std::string listPath();
};

// Holds server answers back until the test opens it: a handler calls pass() before answering.
// A gate that is never opened lets its handlers through after the time-out, and opens when it
// goes, so no server thread waits past the test.
class Gate {
 public:
  ~Gate() { open(); }
  void open();
  // Waits until the gate is open; gives false when the time-out passed first.
  bool pass(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // A handler that waits at the gate, then answers with response. It shares the gate's state,
  // so it may outlive the gate.
  TestServer::Handler answer(TestResponse response);

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    bool pass(std::chrono::milliseconds timeout);
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// One lesson object of a lesson list, in JSON; members that are none are left out. The
// values are JSON texts as they stand in the document (a text with its quotes, a number).
std::string lessonJson(const std::optional<std::string>& id, const std::optional<std::string>& icon,
                       const std::optional<std::string>& title, const std::optional<std::string>& date);
// A JSON text of s, quoted.
std::string quoted(const std::string& s);
