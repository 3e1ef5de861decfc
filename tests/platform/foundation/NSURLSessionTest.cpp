// URL loading against a real HTTP server on loopback.
#include "platform/foundation/NSURLSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/platform/support/ChildProcess.h"
#include "tests/platform/support/TestServer.h"

using namespace std::chrono_literals;

namespace {

// What one task reported, and where.
struct Outcome {
  // Null when no data came with the completion, which differs from an empty body: that one is a
  // non-null NSData of zero bytes.
  std::shared_ptr<NSData> data;
  std::shared_ptr<NSHTTPURLResponse> response;
  std::shared_ptr<NSError> error;
  bool onMainThread = false;
  // A count, not a flag, so that a repeated completion can be told from a single one.
  int calls = 0;
};

// Completions write here from the session's threads while the test thread polls calls(), so one
// mutex guards the whole outcome. The handler captures a bare this: whoever passes it on has to
// keep the recorder alive until the completion has run.
class Recorder {
 public:
  NSURLSessionDataTaskCompletionHandler handler() {
    return [this](std::shared_ptr<NSData> data, std::shared_ptr<NSHTTPURLResponse> response,
                  std::shared_ptr<NSError> error) {
      // The lock spans all five writes, so a reader that sees calls() above 0 also sees the data,
      // response and error that belong to that call.
      std::lock_guard lock(mutex_);
      outcome_.data = std::move(data);
      outcome_.response = std::move(response);
      outcome_.error = std::move(error);
      outcome_.onMainThread = isMainThread();
      ++outcome_.calls;
    };
  }
  int calls() const {
    std::lock_guard lock(mutex_);
    return outcome_.calls;
  }
  // Returns a copy made under the lock, so the caller can examine it at leisure even if another
  // completion came in later.
  Outcome outcome() const {
    std::lock_guard lock(mutex_);
    return outcome_;
  }

 private:
  mutable std::mutex mutex_;
  Outcome outcome_;
};

std::string body(const Outcome& o) { return o.data ? std::string(o.data->view()) : "<none>"; }

// The session is shared by the whole process, so what a test changes in it would leak into the
// next test. The fixture notes the limits before each test and puts them back after it; each test
// gets its own server, which it starts itself once its routes are set.
class URLSession : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = NSURLSession::sharedSession();
    // Filled by position, so the order here has to match the members of saved_: connect, low
    // speed, cap.
    saved_ = {session_->connectTimeout(), session_->lowSpeedTimeout(), session_->maximumBodyBytes()};
  }
  // Runs after a failed ASSERT too, so tests may change limits or the host map without undoing it
  // themselves. The host map is static like the session and is simply emptied, not restored.
  void TearDown() override {
    session_->setConnectTimeout(saved_.connect);
    session_->setLowSpeedTimeout(saved_.lowSpeed);
    session_->setMaximumBodyBytes(saved_.cap);
    NSURLSession::clearHostMap();
    server_.stop();
    drainMainQueue();
  }

  // Fetches url and waits (bounded) for its one completion.
  Outcome fetch(const std::shared_ptr<NSURL>& url, std::chrono::milliseconds limit = 10s) {
    auto recorder = std::make_shared<Recorder>();
    // The handler alone holds only a bare pointer to the recorder. Capturing the shared pointer
    // beside it keeps the recorder alive even when the wait below gives up and the completion
    // arrives after fetch has returned.
    session_->dataTaskWithURLCompletionHandler(url, [recorder, h = recorder->handler()](auto d, auto r, auto e) {
      h(std::move(d), std::move(r), std::move(e));
    })->resume();
    // EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT. After
    // a timeout the caller therefore still gets an outcome, with calls at 0 and all pointers null.
    EXPECT_TRUE(runMainQueueUntil([&] { return recorder->calls() > 0; }, limit)) << "no completion in time";
    return recorder->outcome();
  }
  Outcome fetch(const std::string& text, std::chrono::milliseconds limit = 10s) {
    auto url = NSURL::initWithString(text);
    EXPECT_TRUE(url) << text;
    return fetch(url, limit);
  }

  // The ASSERT protects the dereferences of o.error after it, but it leaves this helper only; the
  // calling test goes on with its next statement.
  static void expectError(const Outcome& o, std::int64_t code) {
    ASSERT_TRUE(o.error) << "no error; status " << (o.response ? o.response->statusCode() : 0);
    EXPECT_EQ(o.error->domain(), NSURLErrorDomain);
    EXPECT_EQ(o.error->code(), code) << o.error->description();
    EXPECT_EQ(o.data, nullptr) << "a failed transfer gives no bytes";
    EXPECT_FALSE(o.onMainThread);
  }

  std::shared_ptr<NSURLSession> session_;
  // The units differ: the connect timeout is kept in milliseconds, the low speed timeout in whole
  // seconds.
  struct {
    std::chrono::milliseconds connect;
    std::chrono::seconds lowSpeed;
    std::size_t cap;
  } saved_{};
  TestServer server_;
};

TEST_F(URLSession, AnswersOfEveryStatusGiveBytesAndResponseOffTheMainThread) {
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  // A status of 404 or 500 is an answer, not an error, so those rows expect bytes and a response
  // like the others. The binary row gives its length, 11, because the text holds two NUL bytes and
  // would otherwise end at the first.
  const Case cases[] = {
      {"/ok", 200, "[{\"id\":1}]"},
      {"/missing", 404, "<html>not here</html>"},
      {"/broken", 500, "{\"error\":\"boom\"}"},
      {"/empty", 200, ""},
      {"/binary", 200, std::string("\x89PNG\r\n\x1a\n\0\0\xff", 11)},
  };
  for (const auto& c : cases) server_.route(c.path, TestResponse(c.status, "application/octet-stream", c.body));
  server_.start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto o = fetch(server_.url(c.path));
    EXPECT_EQ(o.calls, 1);
    EXPECT_EQ(o.error, nullptr) << (o.error ? o.error->description() : "");
    ASSERT_TRUE(o.data) << "an answer always gives bytes, an empty body too";
    EXPECT_EQ(body(o), c.body);
    ASSERT_TRUE(o.response);
    EXPECT_EQ(o.response->statusCode(), c.status);
    // The header names are looked up in lower case; at() throws when a name is absent, which fails
    // the test.
    EXPECT_EQ(o.response->allHeaderFields().at("content-type"), "application/octet-stream");
    EXPECT_EQ(o.response->allHeaderFields().at("content-length"), std::to_string(c.body.size()));
    ASSERT_TRUE(o.response->URL());
    EXPECT_EQ(o.response->URL()->absoluteString(), server_.url(c.path));
    EXPECT_FALSE(o.onMainThread) << "completions run on the session's queue, not the main queue";
    // Exactly one request per path shows that nothing was retried or fetched twice, not even for
    // the 500.
    EXPECT_EQ(server_.requestCount(c.path), 1);
  }
  EXPECT_NE(session_->callbackQueue(), dispatch_get_main_queue());
}

TEST_F(URLSession, OnlyHttpAndHttpsAreFetched) {
  server_.route("/x", TestResponse(200, "text/plain", "served"));
  server_.start();
  // The ftp, gopher and dict addresses carry the port of the running server, so an attempt to open
  // one of them could show up in the request count checked at the end.
  const std::string refused[] = {
      "file:///etc/passwd",
      "ftp://127.0.0.1:" + std::to_string(server_.port()) + "/x",
      "gopher://127.0.0.1:" + std::to_string(server_.port()) + "/x",
      "dict://127.0.0.1:" + std::to_string(server_.port()) + "/x",
  };
  for (const auto& text : refused) {
    SCOPED_TRACE(text);
    auto o = fetch(text);
    expectError(o, NSURLErrorUnsupportedURL);
    EXPECT_EQ(o.response, nullptr);
  }
  // The typed null pointer selects the NSURL overload of fetch. A null URL still has to complete,
  // with the same error as a refused scheme.
  expectError(fetch(std::shared_ptr<NSURL>()), NSURLErrorUnsupportedURL);
  auto file = NSURL::initFileURLWithPath("/etc/passwd");
  expectError(fetch(file), NSURLErrorUnsupportedURL);
  EXPECT_EQ(server_.totalRequestCount(), 0) << "nothing reached the server";
}

TEST_F(URLSession, RedirectsAreFollowedWithinBoundsAndOnlyToHttp) {
  // Four kinds of redirect: to a page that answers, to itself without end, and to two schemes that
  // are refused when asked for directly as well.
  server_.route("/old", TestResponse::redirect(301, "/new"));
  server_.route("/new", TestResponse(200, "text/plain", "new place"));
  server_.route("/loop", TestResponse::redirect(302, "/loop"));
  server_.route("/to-file", TestResponse::redirect(302, "file:///etc/passwd"));
  server_.route("/to-ftp", TestResponse::redirect(302, "ftp://127.0.0.1/x"));
  server_.start();

  auto moved = fetch(server_.url("/old"));
  ASSERT_EQ(moved.error, nullptr);
  EXPECT_EQ(body(moved), "new place");
  ASSERT_TRUE(moved.response);
  EXPECT_EQ(moved.response->statusCode(), 200);
  // The response names the address that finally answered, not the one asked for.
  EXPECT_EQ(moved.response->URL()->absoluteString(), server_.url("/new"));
  EXPECT_EQ(moved.response->allHeaderFields().count("location"), 0u) << "headers of the last answer only";

  expectError(fetch(server_.url("/loop")), NSURLErrorHTTPTooManyRedirects);
  // The first request is no redirect, hence the extra one: with a limit of 3 the server would see
  // 4 requests before the task gives up.
  EXPECT_EQ(server_.requestCount("/loop"), 1 + NSURLSession::kMaximumRedirects);

  for (const char* path : {"/to-file", "/to-ftp"}) {
    SCOPED_TRACE(path);
    expectError(fetch(server_.url(path)), NSURLErrorUnsupportedURL);
  }
}

TEST_F(URLSession, ConnectionFailuresAreErrors) {
  // The top-level name "invalid" is reserved and does not resolve, so this fails at name lookup.
  // The next line uses a valid address with a port nobody listens on, so it gets past lookup and
  // fails at connecting, with a different code.
  expectError(fetch("http://no-such-host.invalid/getClass.php"), NSURLErrorCannotFindHost);
  expectError(fetch("http://127.0.0.1:" + std::to_string(unusedLoopbackPort()) + "/x"), NSURLErrorCannotConnectToHost);
}

TEST_F(URLSession, AServerThatNeverAnswersTimesOut) {
  // The server accepts the connection and then stays silent, so it is the low speed timeout that
  // has to end the transfer, not the connect timeout.
  server_.route("/silent", TestResponse(200, "text/plain", "too late").delayedBy(TestServer::kForever));
  server_.start();
  session_->setLowSpeedTimeout(1s);
  const auto start = std::chrono::steady_clock::now();
  // The wait of 15 s is longer than the 8 s allowed below, so a timeout that comes late is
  // reported as late and not as a missing completion.
  auto o = fetch(server_.url("/silent"), 15s);
  expectError(o, NSURLErrorTimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
}

TEST_F(URLSession, BodiesOverTheCapAndBodiesCutShortAreErrors) {
  const std::string big(5000, 'x');
  server_.route("/announced", TestResponse(200, "text/plain", big));
  // Without a length announced up front: the cap is met while the bytes arrive.
  server_.route("/streamed", [&big](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("text/plain", [&big](std::size_t offset, httplib::DataSink& sink) {
      // The offset grows by what was written: ten writes of 500 cover offsets 0 to 4500, and the
      // call at 5000 ends the body. The size has to stay a multiple of 500, or the last write
      // would read past the end of the string.
      if (offset >= big.size()) {
        sink.done();
        return true;
      }
      return sink.write(big.data() + offset, 500);
    });
  });
  server_.route("/cut", TestResponse(200, "text/plain", big).cutAfterBytes(100));
  server_.route("/fits", TestResponse(200, "text/plain", std::string(1000, 'y')));
  server_.start();
  // With a cap of 1000, both 5000-byte bodies are over it and the 1000-byte one sits exactly on
  // it.
  session_->setMaximumBodyBytes(1000);
  EXPECT_EQ(session_->maximumBodyBytes(), 1000u);
  expectError(fetch(server_.url("/announced")), NSURLErrorDataLengthExceedsMaximum);
  expectError(fetch(server_.url("/streamed")), NSURLErrorDataLengthExceedsMaximum);
  auto fits = fetch(server_.url("/fits"));
  EXPECT_EQ(fits.error, nullptr);
  EXPECT_EQ(body(fits).size(), 1000u) << "a body of exactly the cap is accepted";

  // Raised to 64 MiB so that 5000 bytes fit: the streamed body that failed before now arrives
  // whole, and the error for /cut can come from the broken transfer alone.
  session_->setMaximumBodyBytes(std::size_t{64} << 20);
  auto streamed = fetch(server_.url("/streamed"));
  EXPECT_EQ(body(streamed), big);
  expectError(fetch(server_.url("/cut")), NSURLErrorNetworkConnectionLost);
}

TEST_F(URLSession, HostMapSendsAFixedAddressToTheLoopbackServer) {
  // The route handler runs on a server thread and writes hostSeen, which the test thread reads, so
  // both take this lock.
  std::mutex hostMutex;
  std::string hostSeen;
  server_.route("/getClass.php", [&](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(hostMutex);
    hostSeen = request.get_header_value("Host");
    response.set_content("[]", "application/json");
  });
  server_.start();
  const std::string fixed = "http://lessons.invalid/getClass.php";

  expectError(fetch(fixed), NSURLErrorCannotFindHost);  // without an entry the name is used as it stands

  // The entry is keyed by host and port. The URL names no port, so it matches under 80, the
  // default for http.
  NSURLSession::setHostMap("lessons.invalid", 80, "127.0.0.1", server_.port());
  auto mapped = fetch(fixed);
  // The streamed message is evaluated only when the check fails, so error is not dereferenced
  // while it is null.
  ASSERT_EQ(mapped.error, nullptr) << mapped.error->description();
  EXPECT_EQ(body(mapped), "[]");
  EXPECT_EQ(mapped.response->URL()->absoluteString(), fixed) << "the URL is unchanged";
  {
    std::lock_guard lock(hostMutex);
    EXPECT_EQ(hostSeen, "lessons.invalid") << "the request still names its own host";
  }
  // Another port of the same host is not in the map.
  expectError(fetch("http://lessons.invalid:8080/getClass.php"), NSURLErrorCannotFindHost);

  NSURLSession::clearHostMap();
  expectError(fetch(fixed), NSURLErrorCannotFindHost);
  // Of the four fetches of this path, only the mapped one reached the server; the other three
  // failed at name lookup.
  EXPECT_EQ(server_.requestCount("/getClass.php"), 1);
}

TEST_F(URLSession, HostMapAppliesAcrossRedirects) {
  // The redirect leads to a second host name that would not resolve either, so the map has to be
  // consulted again for the new address and not just for the first one.
  server_.route("/start", TestResponse::redirect(302, "http://icons.invalid/i.png"));
  server_.route("/i.png", TestResponse(200, "image/png", "icon bytes"));
  server_.start();
  NSURLSession::setHostMap("lessons.invalid", 80, "127.0.0.1", server_.port());
  NSURLSession::setHostMap("icons.invalid", 80, "127.0.0.1", server_.port());
  auto o = fetch("http://lessons.invalid/start");
  ASSERT_EQ(o.error, nullptr) << o.error->description();
  EXPECT_EQ(body(o), "icon bytes");
  EXPECT_EQ(o.response->URL()->absoluteString(), "http://icons.invalid/i.png");
}

TEST_F(URLSession, TransfersRunInParallelAndTheSessionHoldsTasksTheCallerDropped) {
  server_.route("/slow", TestResponse(200, "text/plain", "slow").delayedBy(400ms));
  server_.start();
  // Has to be divisible by the four threads: each makes kTasks / 4 tasks, here 5, and a remainder
  // would leave done short of kTasks until the wait ran out.
  constexpr int kTasks = 20;
  std::atomic<int> done{0}, good{0};
  // Watches the token without owning it, which shows from outside whether completions still hold
  // their captures.
  std::weak_ptr<int> held;
  const auto start = std::chrono::steady_clock::now();
  {
    // The block ends the test's own references: the local token goes, and so do the thread
    // closures with the vector. After it, only pending completions can keep the token alive.
    auto token = std::make_shared<int>(7);
    held = token;
    // Tasks made and resumed from several threads; none is kept.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, token] {
        for (int i = 0; i < kTasks / 4; ++i) {
          auto task = session_->dataTaskWithURLCompletionHandler(
              NSURL::initWithString(server_.url("/slow")),
              [&, token](auto data, auto response, auto error) {
                if (!error && data && data->view() == "slow" && response && response->statusCode() == 200 &&
                    *token == 7)
                  ++good;
                // Raised last, so once done reaches kTasks the value of good is final.
                ++done;
              });
          task->resume();
          task->resume();  // a second resume does nothing
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  // Relies on the 400 ms delay: the threads only start the tasks, so answers are still outstanding
  // here.
  EXPECT_FALSE(held.expired()) << "the pending completions hold what they captured";
  ASSERT_TRUE(runMainQueueUntil([&] { return done == kTasks; }, 15s));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(good.load(), kTasks);
  EXPECT_EQ(server_.requestCount("/slow"), kTasks) << "each task fetched once";
  EXPECT_LT(took, 4s) << "twenty 400 ms answers one after another would take 8 s";
  // Once the completions have run, the session lets go of them and what they hold.
  EXPECT_TRUE(runMainQueueUntil([&] { return held.expired(); }, 5s));
}

TEST_F(URLSession, ABurstToOneHostUsesAtMostTheCappedNumberOfConnectionsAtOnce) {
  constexpr int kCap = static_cast<int>(NSURLSession::kMaximumConnectionsPerHost);
  // Three times the cap, so requests have to queue: with a cap of 6, 18 tasks would compete for 6
  // connections.
  constexpr int kTasks = 3 * kCap;
  std::mutex mutex;
  std::condition_variable changed;
  int inFlight = 0;
  int most = 0;
  bool filled = false;
  // The first answers are held until as many requests as the cap are in at once (or a while
  // has passed), so that every connection the session opens is open at the same time; every
  // answer is then slow for a moment, so that later requests overlap as well.
  server_.route("/held", [&](const httplib::Request&, httplib::Response& response) {
    {
      // A unique_lock, because the wait below has to release the mutex; otherwise no second
      // handler could enter and be counted.
      std::unique_lock lock(mutex);
      ++inFlight;
      most = std::max(most, inFlight);
      // Stays true once set, so later requests pass the wait at once instead of gathering again.
      if (inFlight >= kCap) filled = true;
      changed.notify_all();
      // The time limit keeps a session that opens too few connections from hanging the test; the
      // final check then shows the lower number.
      changed.wait_for(lock, 3s, [&] { return filled; });
    }
    server_.wait(5ms);
    {
      std::lock_guard lock(mutex);
      // Lowered before the handler returns and the answer goes out. A client reuses a connection
      // after it has read the answer, so the next request cannot be counted together with this one
      // and push most above the cap.
      --inFlight;
    }
    response.set_content("held", "text/plain");
  });
  server_.start();
  std::atomic<int> good{0}, done{0};
  for (int i = 0; i < kTasks; ++i) {
    session_->dataTaskWithURLCompletionHandler(NSURL::initWithString(server_.url("/held")),
                                               [&](auto data, auto, auto error) {
                                                 if (!error && data && data->view() == "held") ++good;
                                                 ++done;
                                               })
        ->resume();
  }
  ASSERT_TRUE(runMainQueueUntil([&] { return done == kTasks; }, 30s));
  EXPECT_EQ(good.load(), kTasks);
  // Server threads write most under this mutex, so the test reads it under the mutex as well.
  std::lock_guard lock(mutex);
  EXPECT_EQ(most, kCap) << "requests the server had in at once";
}

TEST_F(URLSession, TheProcessEndsCleanlyWhileTransfersRun) {
  server_.route("/silent", TestResponse().delayedBy(TestServer::kForever));
  // Tells the child how many of its silent requests have arrived, which lets it exit at a moment
  // when all of them are known to be under way.
  server_.route("/count", [this](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::to_string(server_.requestCount("/silent")), "text/plain");
  });
  server_.start();
  auto result = runChild(SESSION_EXIT_HELPER, {server_.url("/silent"), server_.url("/count")}, 20s);
  ASSERT_TRUE(result.finished) << "the process did not end; stderr: " << result.err;
  // Signal and exit code are checked apart, so a crash during shutdown is not mistaken for an
  // ordinary exit.
  EXPECT_EQ(result.signal, 0) << result.err;
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // The child prints "running" only after /count has reported all its transfers, and 0 completed
  // because /silent gives none of them an answer.
  EXPECT_EQ(result.out, "running, 0 completed\n") << result.err;
  EXPECT_LT(result.elapsed, 10s);
}

}  // namespace
