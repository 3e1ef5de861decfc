// The sample lesson server: answers the lesson list request and serves the lesson icons, on
// the loopback interface only, for trying the application and for its end-to-end tests.
//
//   lesson-server [--port N] [--base ADDRESS] [--data DIR] [--stop-on-eof]
//
// Once listening it writes one line, "listening on 127.0.0.1:PORT", to standard output. It
// stops on SIGINT or SIGTERM, and with --stop-on-eof also when its standard input closes.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "tools/lesson-server/LessonData.h"

#if defined(__SANITIZE_THREAD__)
// The HTTP library is a prebuilt shared library, not built with ThreadSanitizer. The inline
// fast path of its function-local statics' initialisation guards is invisible to the
// sanitizer, so the first concurrent use of a lazily built static inside the library shows
// as a race there. The server's own handlers only read what main() built before serving.
extern "C" const char* __tsan_default_suppressions() { return "race:libcpp-httplib.so\n"; }
#endif

namespace {

constexpr const char* kHost = "127.0.0.1";

struct Options {
  int port = 0;
  std::optional<std::string> base;
  std::filesystem::path data = LESSON_SERVER_DEFAULT_DATA;
  bool stopOnEof = false;
};

void usage() {
  std::cerr << "usage: lesson-server [--port N] [--base http://host] [--data DIR] [--stop-on-eof]\n"
               "  --port N       port on 127.0.0.1, 0 (the default) for a free one\n"
               "  --base ADDR    address the icon addresses start with (default: this server's)\n"
               "  --data DIR     folder holding lessons.json and icons/ (default: "
            << LESSON_SERVER_DEFAULT_DATA
            << ")\n"
               "  --stop-on-eof  also stop when standard input closes\n";
}

std::optional<Options> parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= argc) {
        std::cerr << "lesson-server: " << arg << " needs a value\n";
        return std::nullopt;
      }
      return std::string_view(argv[++i]);
    };
    if (arg == "--port") {
      auto text = value();
      if (!text) return std::nullopt;
      int port = -1;
      auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), port);
      if (error != std::errc() || end != text->data() + text->size() || port < 0 || port > 65535) {
        std::cerr << "lesson-server: --port wants a number from 0 to 65535, not '" << *text << "'\n";
        return std::nullopt;
      }
      options.port = port;
    } else if (arg == "--base") {
      auto text = value();
      if (!text) return std::nullopt;
      auto base = normalisedBase(*text);
      if (!base) {
        std::cerr << "lesson-server: --base wants an http:// address with a host, not '" << *text << "'\n";
        return std::nullopt;
      }
      options.base = *base;
    } else if (arg == "--data") {
      auto text = value();
      if (!text) return std::nullopt;
      options.data = std::string(*text);
    } else if (arg == "--stop-on-eof") {
      options.stopOnEof = true;
    } else if (arg == "--help" || arg == "-h") {
      usage();
      std::exit(0);
    } else {
      std::cerr << "lesson-server: unknown argument '" << arg << "'\n";
      return std::nullopt;
    }
  }
  return options;
}

// A signal file descriptor for SIGINT and SIGTERM. The signals are blocked in every thread
// (the mask is set before any thread starts and threads inherit it), so they arrive only here.
int blockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGPIPE);  // a client that goes away mid-answer must not end the server
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return -1;
  sigdelset(&set, SIGPIPE);
  return signalfd(-1, &set, SFD_CLOEXEC);
}

// Waits until SIGINT or SIGTERM arrives, standard input closes (when asked to watch it), or
// the server's loop has ended by itself.
void waitForStop(int signals, bool watchInput, const std::atomic<bool>& loopEnded) {
  while (!loopEnded.load()) {
    pollfd fds[2] = {{signals, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    int count = poll(fds, watchInput ? 2 : 1, 200);
    if (count < 0 && errno != EINTR) return;
    if (count <= 0) continue;
    if (fds[0].revents & POLLIN) return;
    if (watchInput && (fds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
      char buffer[256];
      ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return;  // closed
      // Anything written to standard input is read and dropped.
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parseOptions(argc, argv);
  if (!options) {
    usage();
    return 2;
  }

  std::string error;
  auto data = loadLessonData(options->data, error);
  if (!data) {
    std::cerr << "lesson-server: " << error << "\n";
    return 1;
  }

  int signals = blockStopSignals();
  if (signals < 0) {
    std::cerr << "lesson-server: cannot watch for signals: " << std::strerror(errno) << "\n";
    return 1;
  }

  httplib::Server server;
  // The library's own listen backlog is 5: a burst of connections beyond it waits for a
  // retransmitted handshake, a second or more. The listening socket is taken here and given
  // the system's largest backlog after binding. TCP_NODELAY set on it is inherited by every
  // accepted socket, so an answer written in two parts (header, body) is not held back
  // until the client's delayed acknowledgement.
  int listener = -1;
  server.set_socket_options([&listener](int fd) {
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);  // not SO_REUSEPORT: a taken port fails
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    listener = fd;
  });
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  server.set_keep_alive_timeout(1);  // an idle kept-alive connection holds a worker at most 1 s
  server.set_keep_alive_max_count(1000);  // a client fetching every icon keeps one connection
  server.set_read_timeout(5);
  server.set_write_timeout(5);

  int port = options->port;
  if (port == 0) {
    port = server.bind_to_any_port(kHost);
    if (port <= 0) port = -1;
  } else if (!server.bind_to_port(kHost, port)) {
    port = -1;
  }
  if (port < 0) {
    std::cerr << "lesson-server: cannot listen on " << kHost << ":" << options->port << ": "
              << std::strerror(errno) << "\n";
    return 1;
  }
  if (listener < 0 || ::listen(listener, SOMAXCONN) != 0) {
    std::cerr << "lesson-server: cannot enlarge the listen backlog; bursts of connections may stall\n";
  }

  const std::string self = std::string("http://") + kHost + ":" + std::to_string(port);
  const std::string listBody = lessonListBody(*data, options->base.value_or(self));

  server.Get("/getClass.php", [&listBody](const httplib::Request&, httplib::Response& response) {
    response.set_content(listBody, "application/json");
  });
  // Icons are answered only from the files read at start, by plain file name: a name with a
  // path in it, a dot-dot or anything percent-encoded into one matches none of them.
  server.Get(R"(/icons/(.+))", [&data](const httplib::Request& request, httplib::Response& response) {
    auto found = data->icons.find(request.matches[1].str());
    if (found == data->icons.end()) {
      response.status = 404;
      return;
    }
    response.set_content(found->second, "image/png");
  });

  std::atomic<bool> loopEnded{false};
  bool loopFailed = false;
  std::thread loop([&] {
    loopFailed = !server.listen_after_bind();
    loopEnded = true;
  });

  std::cout << "listening on " << kHost << ":" << port << std::endl;

  waitForStop(signals, options->stopOnEof, loopEnded);
  // stop() takes effect only once the loop runs; a stop asked for during start-up waits
  // for that moment.
  while (!loopEnded.load() && !server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  server.stop();
  loop.join();
  close(signals);
  if (loopFailed) {
    std::cerr << "lesson-server: the server loop failed\n";
    return 1;
  }
  return 0;
}
