// A real HTTP server on the loopback interface for tests: routes by exact path, canned or
// custom answers, counts of requests per path, and delays that end when the server stops.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <httplib.h>

// A canned answer: TestResponse(404, "text/html", "<p>gone</p>").delayedBy(200ms), or
// TestResponse::redirect(302, "/elsewhere").
struct TestResponse {
  TestResponse(int status = 200, std::string contentType = "text/plain", std::string body = "")
      : status(status), contentType(std::move(contentType)), body(std::move(body)) {}
  static TestResponse redirect(int status, std::string location) {
    return TestResponse(status).withHeader("Location", std::move(location));
  }
  // Waits before answering; TestServer::kForever waits until the server stops (a server that
  // never answers). The wait ends early when the server stops.
  TestResponse& delayedBy(std::chrono::milliseconds wait) {
    delay = wait;
    return *this;
  }
  TestResponse& withHeader(std::string name, std::string value) {
    headers.emplace(std::move(name), std::move(value));
    return *this;
  }
  // Announces the whole body's length but sends only this many bytes of it, then drops the
  // connection (a body cut off mid-way).
  TestResponse& cutAfterBytes(std::size_t bytes) {
    cutAfter = bytes;
    cutBy = Cut::Drop;
    return *this;
  }
  // Announces the whole body's length but sends only this many bytes of it, then resets the
  // connection (a TCP reset, not an orderly close).
  TestResponse& resetAfterBytes(std::size_t bytes) {
    cutAfter = bytes;
    cutBy = Cut::Reset;
    return *this;
  }
  // Announces the whole body's length, sends this many bytes of it, then sends nothing more
  // and keeps the connection open until the server stops (an answer that never ends).
  TestResponse& stalledAfterBytes(std::size_t bytes) {
    cutAfter = bytes;
    cutBy = Cut::Stall;
    return *this;
  }
  // Sends the body one byte at a time, waiting this long before each byte after the first (a
  // server that drips). The wait ends early when the server stops, and the connection drops.
  TestResponse& drippedEvery(std::chrono::milliseconds interval) {
    drip = interval;
    return *this;
  }
  // The body is the given one repeated until totalBytes have been sent, made as it goes out
  // and never held whole (an answer of gigabytes). An empty body repeats to nothing.
  TestResponse& repeatedTo(std::uint64_t totalBytes) {
    repeatTo = totalBytes;
    return *this;
  }
  // Announces no length: the body goes out in chunks (chunked transfer coding), so the client
  // learns its size only as it arrives.
  TestResponse& withoutLength() {
    chunked = true;
    return *this;
  }

  int status;
  std::string contentType;
  std::string body;
  std::chrono::milliseconds delay{0};
  std::multimap<std::string, std::string> headers;
  std::optional<std::size_t> cutAfter;
  // How the connection ends after cutAfter bytes.
  enum class Cut { Drop, Reset, Stall };
  Cut cutBy = Cut::Drop;
  std::chrono::milliseconds drip{0};
  std::optional<std::uint64_t> repeatTo;
  bool chunked = false;
};

class TestServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  static constexpr std::chrono::milliseconds kForever{-1};

  TestServer();
  ~TestServer();  // stops the server
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Answers GET requests for exactly this path (the query is not part of it) with handler,
  // or with a canned answer. A later route for the same path replaces the earlier one; routes
  // may change while the server runs. Paths without a route get 404.
  void route(const std::string& path, Handler handler);
  void route(const std::string& path, TestResponse response);

  // Binds 127.0.0.1 on a free port and serves; returns once the server accepts connections.
  void start();
  // Stops serving: waits that end early end now, and open connections are closed. Safe to
  // call more than once and from the destructor.
  void stop();

  int port() const { return port_; }
  // "http://127.0.0.1:PORT".
  std::string baseURL() const;
  // baseURL() followed by path.
  std::string url(const std::string& path) const;

  // The requests received for path (those without a route included) since start.
  int requestCount(const std::string& path) const;
  int totalRequestCount() const;
  // The body bytes written so far for path by answers sent piece by piece (dripped, stalled,
  // repeated, chunked, cut or reset ones); answers sent whole are not counted.
  std::uint64_t streamedBytes(const std::string& path) const;

  // For handlers: waits for duration (kForever: until stop); gives false when the wait ended
  // because the server is stopping.
  bool wait(std::chrono::milliseconds duration);
  bool stopping() const;

 private:
  class Server;
  void handle(const httplib::Request& request, httplib::Response& response);
  // Sends a canned answer's body piece by piece: dripped, repeated, chunked, cut.
  void stream(const TestResponse& canned, const httplib::Request& request, httplib::Response& response);
  // Resets this server's connection with the client's port peerPort.
  void resetConnection(int peerPort);

  std::unique_ptr<Server> server_;
  std::thread listener_;
  int port_ = 0;
  bool started_ = false;

  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::map<std::string, Handler> routes_;
  std::map<std::string, int> counts_;
  std::map<std::string, std::uint64_t> streamed_;
  int total_ = 0;
};

// A loopback port on which nothing listens: bound, then closed, so connecting is refused.
int unusedLoopbackPort();
