#include "tests/platform/support/TestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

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
  route(path, [this, canned = std::move(canned)](const httplib::Request&, httplib::Response& response) {
    if (canned.delay != std::chrono::milliseconds::zero() && !wait(canned.delay)) {
      response.status = 503;
      return;
    }
    response.status = canned.status;
    for (const auto& [name, value] : canned.headers) response.set_header(name, value);
    if (!canned.cutAfter) {
      response.set_content(canned.body, canned.contentType.c_str());
      return;
    }
    auto body = std::make_shared<std::string>(canned.body);
    std::size_t cut = std::min(*canned.cutAfter, body->size());
    response.set_content_provider(
        body->size(), canned.contentType.c_str(),
        [body, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (offset < cut) return sink.write(body->data() + offset, cut - offset);
          return false;  // drops the connection before the rest of the body
        });
  });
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
