// The sample lesson server, run as built and spoken to over loopback HTTP.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "tests/e2e/LessonServerProcess.h"

namespace {

using namespace std::chrono_literals;

const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);

struct Answer {
  bool reached = false;  // false when no HTTP answer came at all
  long status = 0;
  std::string contentType;
  std::string body;
  double seconds = 0;  // from the start of the request to its last byte
};

std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// A libcurl handle; its connection is kept alive from one request to the next.
class HttpClient {
 public:
  HttpClient() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    handle_ = curl_easy_init();
  }
  ~HttpClient() { curl_easy_cleanup(handle_); }
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  CURL* handle() { return handle_; }

  // A plain GET of the address exactly as written: dot segments are sent, not resolved.
  Answer get(const std::string& address) {
    Answer answer;
    prepare(handle_, address, answer.body);
    answer.reached = curl_easy_perform(handle_) == CURLE_OK;
    read(handle_, answer);
    return answer;
  }

  static void prepare(CURL* handle, const std::string& address, std::string& body) {
    curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
    curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
  }

  static void read(CURL* handle, Answer& answer) {
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
    char* type = nullptr;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &type);
    answer.contentType = type ? type : "";
    curl_off_t micros = 0;
    curl_easy_getinfo(handle, CURLINFO_TOTAL_TIME_T, &micros);
    answer.seconds = static_cast<double>(micros) / 1e6;
  }

 private:
  CURL* handle_ = nullptr;
};

std::unique_ptr<LessonServerProcess> startServer(const std::vector<std::string>& arguments = {}) {
  std::string error;
  auto server = LessonServerProcess::start(arguments, error);
  EXPECT_TRUE(server) << error;
  return server;
}

// The file name at the end of an icon address.
std::string iconName(const std::string& address) { return address.substr(address.rfind('/') + 1); }

// "2026-01-15": year, month and day in digits.
bool isDate(const std::string& text) {
  if (text.size() != 10) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool dash = i == 4 || i == 7;
    if (dash ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

// Checks that the lesson list has the application's shape and every icon address starts with
// prefix; collects the icon addresses.
void checkLessonList(const Answer& answer, const std::string& prefix, std::vector<std::string>& icons) {
  EXPECT_TRUE(answer.reached);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.contentType, "application/json");
  auto list = nlohmann::json::parse(answer.body, nullptr, false);
  EXPECT_TRUE(list.is_array()) << answer.body;
  if (!list.is_array()) return;
  std::set<long long> ids;
  for (const auto& lesson : list) {
    ASSERT_TRUE(lesson.is_object()) << lesson;
    EXPECT_EQ(lesson.size(), 4u) << lesson;
    ASSERT_TRUE(lesson.contains("id") && lesson.contains("icon") && lesson.contains("title") &&
                lesson.contains("date"))
        << lesson;
    const auto& id = lesson["id"];
    long long number = 0;
    if (id.is_number_integer()) {
      number = id.get<long long>();
    } else {
      ASSERT_TRUE(id.is_string()) << lesson;
      std::size_t used = 0;
      number = std::stoll(id.get<std::string>(), &used);
      EXPECT_EQ(used, id.get<std::string>().size()) << lesson;
    }
    EXPECT_TRUE(ids.insert(number).second) << "lesson number " << number << " comes twice";
    ASSERT_TRUE(lesson["icon"].is_string() && lesson["title"].is_string() && lesson["date"].is_string()) << lesson;
    const auto icon = lesson["icon"].get<std::string>();
    EXPECT_TRUE(icon.starts_with(prefix + "/icons/") && icon.ends_with(".png")) << icon;
    EXPECT_FALSE(lesson["title"].get<std::string>().empty()) << lesson;
    EXPECT_TRUE(isDate(lesson["date"].get<std::string>())) << lesson;
    icons.push_back(icon);
  }
}

void expectPng(const Answer& answer, const std::string& what) {
  EXPECT_TRUE(answer.reached) << what;
  EXPECT_EQ(answer.status, 200) << what;
  EXPECT_EQ(answer.contentType, "image/png") << what;
  EXPECT_TRUE(answer.body.starts_with(kPngSignature)) << what << " is not a PNG";
}

void expectExitsWithZero(ChildProcess& process) {
  auto status = process.waitForExit(kLessonServerPatience);
  ASSERT_TRUE(status) << "the server did not stop";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describeWaitStatus(*status);
}

TEST(LessonServer, ListsLessonsWhoseIconsItServes) {
  struct Case {
    std::vector<std::string> arguments;
    std::string prefix;        // what every icon address starts with; empty: the server's own address
    bool iconsFetchedByAddress;  // the addresses lead to this server
  };
  const Case cases[] = {
      {{}, "", true},
      {{"--base", "http://lessons.example"}, "http://lessons.example", false},
      {{"--base", "http://lessons.example//"}, "http://lessons.example", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "no --base" : c.arguments[1]);
    auto server = startServer(c.arguments);
    ASSERT_TRUE(server);
    HttpClient client;
    auto prefix = c.prefix.empty() ? server->address() : c.prefix;
    std::vector<std::string> icons;
    checkLessonList(client.get(server->address() + "/getClass.php"), prefix, icons);
    EXPECT_GE(icons.size(), 2u) << "the sample list has a single lesson";
    std::set<std::string> bodies;
    for (const auto& icon : icons) {
      auto answer = client.get(c.iconsFetchedByAddress ? icon : server->address() + "/icons/" + iconName(icon));
      expectPng(answer, icon);
      bodies.insert(answer.body);
    }
    EXPECT_EQ(bodies.size(), icons.size()) << "two lessons share one icon";
  }
}

TEST(LessonServer, AnswersNotFoundOutsideTheListAndTheIcons) {
  auto server = startServer();
  ASSERT_TRUE(server);
  // The data file and the sources sit next to the icons folder; none of them may come out.
  const char* paths[] = {
      "/icons/../lessons.json",
      "/icons/%2e%2e%2flessons.json",
      "/icons/%2E%2E%2Flessons.json",
      "/icons/..%2flessons.json",
      "/icons/%2e%2e/lessons.json",
      "/icons/..%2f..%2fCMakeLists.txt",
      "/icons/%2fetc%2fpasswd",
      "/icons/..",
      "/icons/.",
      "/icons/",
      "/icons//1.png",
      "/icons/1.png/",
      "/icons/1.png%00",
      "/icons/1.png%2f",
      "/icons/missing.png",
      "/lessons.json",
      "/main.cpp",
      "/",
      "/getClass.php/1",
  };
  HttpClient client;
  for (const char* path : paths) {
    auto answer = client.get(server->address() + path);
    EXPECT_TRUE(answer.reached) << path;
    EXPECT_EQ(answer.status, 404) << path;
    EXPECT_FALSE(answer.body.starts_with(kPngSignature) || answer.body.find("\"title\"") != std::string::npos)
        << path << " gave " << answer.body.substr(0, 80);
  }
  // An icon's name percent-encoded is still that icon.
  expectPng(client.get(server->address() + "/icons/%31.png"), "/icons/%31.png");
}

TEST(LessonServer, StopsCleanlyOnSignalsAndOnClosedInputWhenAsked) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    int signal;           // 0: close standard input instead
    bool connectionOpen;  // a kept-alive connection is open when the stop comes
  };
  const Case cases[] = {
      {"SIGTERM right after start", {}, SIGTERM, false},
      {"SIGTERM with a connection open", {}, SIGTERM, true},
      {"SIGINT with a connection open", {}, SIGINT, true},
      {"input closed, --stop-on-eof", {"--stop-on-eof"}, 0, true},
      {"input closed right after start, --stop-on-eof", {"--stop-on-eof"}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto server = startServer(c.arguments);
    ASSERT_TRUE(server);
    HttpClient client;
    if (c.connectionOpen) {
      ASSERT_EQ(client.get(server->address() + "/getClass.php").status, 200);
    }
    if (c.signal != 0) {
      ASSERT_TRUE(server->process().signal(c.signal));
    } else {
      server->process().closeInput();
    }
    expectExitsWithZero(server->process());
  }
}

TEST(LessonServer, KeepsServingWhenInputClosesWithoutStopOnEof) {
  auto server = startServer();
  ASSERT_TRUE(server);
  server->process().closeInput();
  HttpClient client;
  // Each answer comes after the close was seen; the server must still be there for it.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(client.get(server->address() + "/getClass.php").status, 200);
  }
  EXPECT_FALSE(server->process().waitForExit(0ms)) << "the server stopped when its input closed";
  ASSERT_TRUE(server->process().signal(SIGTERM));
  expectExitsWithZero(server->process());
}

// A folder holding a lesson data file and icons, for the server's --data.
class DataFolder {
 public:
  explicit DataFolder(const std::string& name)
      : path_(std::filesystem::temp_directory_path() /
              ("lesson-server-" + name + "-" + std::to_string(getpid()))) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_ / "icons");
    write("icons/1.png", kPngSignature + "rest of an icon");
  }
  ~DataFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path_ / name, std::ios::binary) << bytes;
  }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

TEST(LessonServer, RefusesToStartOnBadArgumentsOrData) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    const char* dataFile;  // lessons.json written to a temporary --data folder; null: none made
  };
  const std::string good = R"([{"id": 1, "icon": "1.png", "title": "One", "date": "2026-01-15"}])";
  const Case cases[] = {
      {"a port that is not a number", {"--port", "80a"}, nullptr},
      {"a port out of range", {"--port", "65536"}, nullptr},
      {"a negative port", {"--port", "-1"}, nullptr},
      {"--port without a value", {"--port"}, nullptr},
      {"a base that is not http", {"--base", "ftp://lessons.example"}, nullptr},
      {"a base without a host", {"--base", "http://"}, nullptr},
      {"a base with a blank", {"--base", "http://lessons .example"}, nullptr},
      {"an unknown argument", {"--verbose"}, nullptr},
      {"a data folder that does not exist", {"--data", "/nonexistent/lesson-data"}, nullptr},
      {"a data file that is not JSON", {}, "[{\"id\": 1,"},
      {"a data file that is an object", {}, R"({"id": 1, "icon": "1.png", "title": "One", "date": "x"})"},
      {"a lesson without a title", {}, R"([{"id": 1, "icon": "1.png", "date": "2026-01-15"}])"},
      {"a lesson whose id is no number", {}, R"([{"id": "one", "icon": "1.png", "title": "One", "date": "d"}])"},
      {"a lesson whose id is a fraction", {}, R"([{"id": 1.5, "icon": "1.png", "title": "One", "date": "d"}])"},
      {"a lesson whose date is a number", {}, R"([{"id": 1, "icon": "1.png", "title": "One", "date": 20260115}])"},
      {"a lesson whose icon is missing", {}, R"([{"id": 1, "icon": "2.png", "title": "One", "date": "d"}])"},
      {"a lesson whose icon is a path", {}, R"([{"id": 1, "icon": "../1.png", "title": "One", "date": "d"}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv{lessonServerPath(), "--port", "0"};
    std::unique_ptr<DataFolder> folder;
    if (c.dataFile) {
      folder = std::make_unique<DataFolder>("bad");
      folder->write("lessons.json", c.dataFile);
      argv.insert(argv.end(), {"--data", folder->path()});
    }
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    std::string error;
    auto process = ChildProcess::start(argv, error);
    ASSERT_TRUE(process) << error;
    auto line = process->readLine(kLessonServerPatience);
    EXPECT_FALSE(line) << "it wrote '" << *line << "'";
    auto status = process->waitForExit(kLessonServerPatience);
    ASSERT_TRUE(status) << "the server did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << describeWaitStatus(*status);
  }

  // The same folder with a well-formed data file serves it, so the cases above fail for
  // their fault alone.
  DataFolder folder("good");
  folder.write("lessons.json", good);
  auto server = startServer({"--data", folder.path()});
  ASSERT_TRUE(server);
  HttpClient client;
  std::vector<std::string> icons;
  checkLessonList(client.get(server->address() + "/getClass.php"), server->address(), icons);
  EXPECT_EQ(icons, std::vector<std::string>{server->address() + "/icons/1.png"});
}

TEST(LessonServer, ATakenPortIsRefusedNotShared) {
  auto first = startServer();
  ASSERT_TRUE(first);
  std::string error;
  auto second = ChildProcess::start({lessonServerPath(), "--port", std::to_string(first->port())}, error);
  ASSERT_TRUE(second) << error;
  EXPECT_FALSE(second->readLine(kLessonServerPatience));
  auto status = second->waitForExit(kLessonServerPatience);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << describeWaitStatus(*status);
  // Every connection still reaches the first server.
  for (int i = 0; i < 8; ++i) {
    HttpClient client;
    EXPECT_EQ(client.get(first->address() + "/getClass.php").status, 200);
  }
}

// A dropped handshake is retried after one second, so an answer that took that long waited
// for a full listen queue.
constexpr double kHandshakeRetry = 1.0;

TEST(LessonServer, AnswersABurstOfConnectionsWithoutAHandshakeRetry) {
  auto server = startServer();
  ASSERT_TRUE(server);
  constexpr int kBurst = 64;
  std::vector<std::unique_ptr<HttpClient>> clients;
  std::vector<std::string> bodies(kBurst);
  CURLM* multi = curl_multi_init();
  for (int i = 0; i < kBurst; ++i) {
    clients.push_back(std::make_unique<HttpClient>());
    CURL* handle = clients.back()->handle();
    HttpClient::prepare(handle, server->address() + "/icons/" + std::to_string(i % 8 + 1) + ".png", bodies[i]);
    // Each on a connection of its own, closed after its answer, so that no worker waits on
    // an idle kept-alive connection and the time measured is that of the handshake.
    curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    curl_multi_add_handle(multi, handle);
  }
  int running = 0;
  do {
    ASSERT_EQ(curl_multi_perform(multi, &running), CURLM_OK);
    if (running) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  } while (running);
  double slowest = 0;
  for (int i = 0; i < kBurst; ++i) {
    Answer answer;
    answer.reached = true;
    HttpClient::read(clients[i]->handle(), answer);
    answer.body = bodies[i];
    expectPng(answer, "icon request " + std::to_string(i));
    slowest = std::max(slowest, answer.seconds);
    curl_multi_remove_handle(multi, clients[i]->handle());
  }
  curl_multi_cleanup(multi);
  EXPECT_LT(slowest, kHandshakeRetry) << "the slowest of " << kBurst << " connections took " << slowest << " s";
}

TEST(LessonServer, AnswersKeptAliveRequestsWithoutDelay) {
  auto server = startServer();
  ASSERT_TRUE(server);
  HttpClient client;
  ASSERT_EQ(client.get(server->address() + "/getClass.php").status, 200);  // opens the connection
  std::vector<double> times;
  for (int i = 0; i < 21; ++i) {
    auto answer = client.get(server->address() + (i % 2 ? "/getClass.php" : "/icons/2.png"));
    EXPECT_EQ(answer.status, 200);
    times.push_back(answer.seconds);
  }
  long reused = 0;
  curl_easy_getinfo(client.handle(), CURLINFO_NUM_CONNECTS, &reused);
  EXPECT_EQ(reused, 0) << "the last request did not reuse the connection";
  // An answer sent in two writes with Nagle's algorithm on waits for the client's delayed
  // acknowledgement, 40 ms on Linux. The median keeps one slow scheduling out of it.
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  EXPECT_LT(times[times.size() / 2], 0.030) << "the median kept-alive answer took " << times[times.size() / 2] << " s";
}

}  // namespace
