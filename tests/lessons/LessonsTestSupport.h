// Helpers of the online lessons' tests: real PNG icons, and a lesson server on loopback that
// the device's host map puts behind the build's lesson server address.
#pragma once

#include <cstdint>
#include <string>

#include "tests/platform/support/TestServer.h"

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
