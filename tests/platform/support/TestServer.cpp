#include "tests/platform/support/TestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <stdexcept>

// The library is built without ThreadSanitizer; the shared data it sets up once (tables of its
// own) is guarded in ways the sanitizer cannot see, so reports inside it are not ours to act on.
extern "C" const char* __tsan_default_suppressions() { return "race:libcpp-httplib.so\n"; }

// The library's server with the listening socket opened up: its fixed backlog of 5 stalls
// bursts of connections, so the socket listens again with the system's maximum.
class TestServer::Server : public httplib::Server {
 public:
  void widenBacklog() { ::listen(svr_sock_, SOMAXCONN); }
};

TestServer::TestServer() : server_(std::make_unique<Server>()) {
  // A larger pool than the library's default, so that slow handlers do not hold up others.
  server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
  // Answers go out at once (no delayed segments on kept-alive connections); accepted sockets
  // take the option from the listening one.
  server_->set_tcp_nodelay(true);
  server_->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  });
  // One request per connection ("Connection: close" on every answer): the library's workers
  // wait out the keep-alive time of an idle connection before the server can stop, which would
  // add a second to every test. A short keep-alive time all the same, in case a client keeps
  // a connection open.
  server_->set_keep_alive_max_count(1);
  server_->set_keep_alive_timeout(1);
  server_->set_read_timeout(5, 0);
  server_->set_write_timeout(5, 0);
  server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    handle(request, response);
  });
}

TestServer::~TestServer() { stop(); }

void TestServer::route(const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(handler);
}

void TestServer::route(const std::string& path, TestResponse canned) {
  route(path, [this, canned = std::move(canned)](const httplib::Request& request, httplib::Response& response) {
    if (canned.delay != std::chrono::milliseconds::zero() && !wait(canned.delay)) {
      response.status = 503;
      return;
    }
    response.status = canned.status;
    for (const auto& [name, value] : canned.headers) response.set_header(name, value);
    if (!canned.cutAfter && canned.drip == std::chrono::milliseconds::zero() && !canned.repeatTo && !canned.chunked) {
      response.set_content(canned.body, canned.contentType.c_str());
      return;
    }
    stream(canned, request, response);
  });
}

void TestServer::stream(const TestResponse& canned, const httplib::Request& request, httplib::Response& response) {
  // The body as it goes out: the canned one, repeated when asked, up to the cut.
  struct Plan {
    std::string pattern;
    std::uint64_t total = 0;
    std::uint64_t limit = 0;  // bytes sent before the connection ends as canned.cutBy says
  };
  auto plan = std::make_shared<Plan>();
  plan->pattern = canned.body;
  plan->total = plan->pattern.empty() ? 0 : canned.repeatTo.value_or(plan->pattern.size());
  plan->limit = std::min<std::uint64_t>(plan->total, canned.cutAfter.value_or(plan->total));
  if (plan->total == 0) {
    // Nothing to stream; the library sends no answer for a provider of no bytes.
    response.set_content("", canned.contentType.c_str());
    return;
  }
  const auto cutBy = canned.cutBy;
  const auto drip = canned.drip;
  const bool chunked = canned.chunked;
  const int peerPort = request.remote_port;
  const std::string path = request.path;

  // Writes the next piece from offset; false ends the answer by dropping the connection.
  auto provide = [this, plan, cutBy, drip, chunked, peerPort, path](std::size_t offset, httplib::DataSink& sink) {
    if (offset >= plan->limit) {
      if (offset >= plan->total) {
        if (chunked) sink.done();
        return true;
      }
      if (cutBy == TestResponse::Cut::Reset) resetConnection(peerPort);
      if (cutBy == TestResponse::Cut::Stall) wait(kForever);
      return false;
    }
    if (drip != std::chrono::milliseconds::zero() && offset > 0 && !wait(drip)) return false;
    constexpr std::uint64_t kPiece = 64 * 1024;
    const std::uint64_t length = drip != std::chrono::milliseconds::zero() ? 1 : std::min(kPiece, plan->limit - offset);
    std::string piece;
    piece.reserve(length);
    const std::size_t size = plan->pattern.size();
    for (std::uint64_t at = offset; piece.size() < length;) {
      const std::size_t from = static_cast<std::size_t>(at % size);
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(length - piece.size(), size - from));
      piece.append(plan->pattern, from, take);
      at += take;
    }
    if (!sink.write(piece.data(), piece.size())) return false;
    std::lock_guard lock(mutex_);
    streamed_[path] += piece.size();
    return true;
  };
  if (chunked) {
    response.set_chunked_content_provider(canned.contentType.c_str(), provide);
  } else {
    response.set_content_provider(static_cast<std::size_t>(plan->total), canned.contentType.c_str(),
                                  [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    return provide(offset, sink);
                                  });
  }
}

void TestServer::resetConnection(int peerPort) {
  // The library hands out no socket, so the connection is found among the process's open
  // descriptors: the one from this server's port to the client's. Connecting it to no address
  // (AF_UNSPEC) aborts it with a reset; the descriptor stays open for the library to close.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    const std::string name = entry.path().filename().string();
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) continue;
    sockaddr_in local{}, peer{};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 || local.sin_family != AF_INET ||
        ntohs(local.sin_port) != port_)
      continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 || ntohs(peer.sin_port) != peerPort)
      continue;
    sockaddr none{};
    none.sa_family = AF_UNSPEC;
    ::connect(fd, &none, sizeof none);
    return;
  }
}

void TestServer::handle(const httplib::Request& request, httplib::Response& response) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    ++counts_[request.path];
    ++total_;
    auto it = routes_.find(request.path);
    if (it != routes_.end()) handler = it->second;
  }
  if (!handler) {
    response.status = 404;
    response.set_content("no route", "text/plain");
    return;
  }
  handler(request, response);
}

void TestServer::start() {
  if (started_) throw std::logic_error("TestServer started twice");
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("TestServer could not bind a loopback port");
  server_->widenBacklog();
  started_ = true;
  listener_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() before the server runs would do nothing and leave join() hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_->is_running()) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("TestServer did not start");
    std::this_thread::yield();
  }
}

void TestServer::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  stopped_.notify_all();
  if (!started_) return;
  server_->stop();
  if (listener_.joinable()) listener_.join();
}

std::string TestServer::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string TestServer::url(const std::string& path) const { return baseURL() + path; }

int TestServer::requestCount(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(path);
  return it == counts_.end() ? 0 : it->second;
}

int TestServer::totalRequestCount() const {
  std::lock_guard lock(mutex_);
  return total_;
}

std::uint64_t TestServer::streamedBytes(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = streamed_.find(path);
  return it == streamed_.end() ? 0 : it->second;
}

bool TestServer::wait(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  if (duration == kForever) {
    stopped_.wait(lock, [this] { return stopping_; });
    return false;
  }
  return !stopped_.wait_for(lock, duration, [this] { return stopping_; });
}

bool TestServer::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

int unusedLoopbackPort() {
  int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) throw std::runtime_error("no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(sock);
    throw std::runtime_error("could not bind a loopback port");
  }
  ::close(sock);
  return ntohs(address.sin_port);
}
