// The test server's hostile ways of answering, seen from a raw socket: what goes over the
// wire, how fast, and how the connection ends. Other tests rely on each of them meaning what
// it says (a reset is a reset, a stalled answer stays open), or their checks would pass
// without the hostile answer ever happening.
#include "tests/platform/support/TestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A raw GET on its own connection: the bytes received so far, and how the connection ended.
class RawGet {
 public:
  enum class End { Closed, Reset, StillOpen };

  RawGet(int port, const std::string& path) : sock_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    EXPECT_EQ(::connect(sock_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: test\r\n\r\n";
    EXPECT_EQ(::send(sock_, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  }
  ~RawGet() { ::close(sock_); }

  // Reads until the connection ends, or until quiet passes with nothing arriving, or (when
  // given) until the body holds bodyBytes.
  RawGet& read(std::chrono::milliseconds quiet, std::size_t bodyBytes = SIZE_MAX) {
    while (end_ == End::StillOpen && body().size() < bodyBytes) {
      pollfd ready{sock_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(quiet.count())) == 0) break;
      char buffer[65536];
      ssize_t got = ::recv(sock_, buffer, sizeof buffer, 0);
      if (got > 0) {
        all_.append(buffer, static_cast<std::size_t>(got));
      } else {
        end_ = got < 0 && errno == ECONNRESET ? End::Reset : End::Closed;
      }
    }
    return *this;
  }

  std::string head() const { return all_.substr(0, all_.find("\r\n\r\n")); }
  // As it came over the wire (a chunked body not decoded).
  std::string body() const {
    auto split = all_.find("\r\n\r\n");
    return split == std::string::npos ? "" : all_.substr(split + 4);
  }
  bool hasField(const std::string& field) const { return head().find("\r\n" + field) != std::string::npos; }
  End end() const { return end_; }
  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_);
  }

 private:
  int sock_;
  std::string all_;
  End end_ = End::StillOpen;
  Clock::time_point start_ = Clock::now();
};

}  // namespace

TEST(TestServerAnswers, CutResetAndStalledAnswersEndTheirConnectionsAsNamed) {
  TestServer server;
  const std::string body = "0123456789abcdefghij";
  server.route("/whole", TestResponse(200, "text/plain", body).cutAfterBytes(100));
  server.route("/cut", TestResponse(200, "text/plain", body).cutAfterBytes(7));
  server.route("/reset", TestResponse(200, "text/plain", body).resetAfterBytes(7));
  server.route("/stalled", TestResponse(200, "text/plain", body).stalledAfterBytes(7));
  server.start();

  struct Case {
    const char* path;
    std::string bytes;
    RawGet::End end;
  };
  for (const Case& c : {Case{"/whole", body, RawGet::End::Closed}, Case{"/cut", "0123456", RawGet::End::Closed},
                        Case{"/reset", "0123456", RawGet::End::Reset},
                        Case{"/stalled", "0123456", RawGet::End::StillOpen}}) {
    SCOPED_TRACE(c.path);
    RawGet get(server.port(), c.path);
    get.read(500ms);
    EXPECT_TRUE(get.hasField("Content-Length: 20")) << get.head();
    EXPECT_EQ(get.body(), c.bytes);
    EXPECT_EQ(get.end(), c.end);
  }
  // A stalled answer ends when the server stops, not before.
  RawGet stalled(server.port(), "/stalled");
  ASSERT_EQ(stalled.read(10s, 7).body(), "0123456");
  server.stop();
  EXPECT_NE(stalled.read(10s).end(), RawGet::End::StillOpen);
  EXPECT_EQ(stalled.body(), "0123456");
}

TEST(TestServerAnswers, DrippedAnswersSpreadTheirBytesOverTime) {
  TestServer server;
  server.route("/drip", TestResponse(200, "application/json", "[1,2]").drippedEvery(100ms));
  server.route("/drip-chunked", TestResponse(200, "application/json", "[1,2]").drippedEvery(100ms).withoutLength());
  server.route("/slow", TestResponse(200, "text/plain", std::string(100, 'x')).drippedEvery(1s));
  server.start();
  RawGet fixed(server.port(), "/drip");
  EXPECT_EQ(fixed.read(3s).body(), "[1,2]");
  EXPECT_GE(fixed.elapsed(), 400ms) << "four waits between five bytes";
  RawGet chunked(server.port(), "/drip-chunked");
  EXPECT_EQ(chunked.read(3s).body(), "1\r\n[\r\n1\r\n1\r\n1\r\n,\r\n1\r\n2\r\n1\r\n]\r\n0\r\n\r\n")
      << "one chunk per byte";
  EXPECT_GE(chunked.elapsed(), 400ms);

  // A stop ends a drip at once: the connection goes, the rest of the body unsent.
  RawGet slow(server.port(), "/slow");
  ASSERT_EQ(slow.read(10s, 1).body(), "x");
  server.stop();
  EXPECT_NE(slow.read(10s).end(), RawGet::End::StillOpen);
  EXPECT_LT(slow.body().size(), 100u);
  EXPECT_LT(slow.elapsed(), 10s);
}

TEST(TestServerAnswers, RepeatedBodiesAreMadeAsTheyGoOutWithOrWithoutALength) {
  TestServer server;
  const std::uint64_t total = 3 * 1024 * 1024 + 5;  // several pieces, the last one short
  server.route("/big", TestResponse(200, "application/octet-stream", "abc").repeatedTo(total));
  server.route("/big-chunked", TestResponse(200, "application/octet-stream", "abc").repeatedTo(100).withoutLength());
  server.route("/empty", TestResponse(200, "text/plain", "").repeatedTo(total));
  server.route("/big-cut", TestResponse(200, "text/plain", "abc").repeatedTo(total).cutAfterBytes(100000));
  server.start();

  RawGet big(server.port(), "/big");
  big.read(3s);
  EXPECT_TRUE(big.hasField("Content-Length: " + std::to_string(total)));
  const std::string bytes = big.body();
  ASSERT_EQ(bytes.size(), total);
  bool repeated = true;
  for (std::size_t i = 0; i < bytes.size() && repeated; ++i) repeated = bytes[i] == "abc"[i % 3];
  EXPECT_TRUE(repeated) << "the pattern runs on unbroken across pieces";
  EXPECT_EQ(big.end(), RawGet::End::Closed);

  RawGet chunked(server.port(), "/big-chunked");
  chunked.read(3s);
  EXPECT_FALSE(chunked.hasField("Content-Length"));
  EXPECT_TRUE(chunked.hasField("Transfer-Encoding: chunked"));
  std::string expected;
  while (expected.size() < 100) expected += "abc";
  expected.resize(100);
  EXPECT_EQ(chunked.body(), "64\r\n" + expected + "\r\n0\r\n\r\n");

  RawGet empty(server.port(), "/empty");
  EXPECT_TRUE(empty.read(3s).hasField("Content-Length: 0"));
  EXPECT_EQ(empty.end(), RawGet::End::Closed);
  RawGet cut(server.port(), "/big-cut");
  EXPECT_TRUE(cut.read(3s).hasField("Content-Length: " + std::to_string(total)));
  EXPECT_EQ(cut.body().size(), 100000u);
  EXPECT_EQ(cut.end(), RawGet::End::Closed);
  EXPECT_EQ(server.streamedBytes("/big"), total);
  EXPECT_EQ(server.streamedBytes("/big-cut"), 100000u);
}
