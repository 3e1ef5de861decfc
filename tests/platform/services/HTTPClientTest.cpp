// The HTTP client against a real HTTP server on loopback.
#include "platform/services/HTTPClient.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSURLSession.h"
#include "tests/platform/support/TestServer.h"

using namespace std::chrono_literals;

namespace {

// What the completion was given. Written and read on the main thread only.
struct Answer {
  // Counted, not just flagged, so that a second call of the completion is noticed.
  int calls = 0;
  // Starts true and is combined with each call, so a single call on another thread leaves it false
  // for good.
  bool onMainThread = true;
  std::shared_ptr<NSURLRequest> request;
  std::shared_ptr<NSHTTPURLResponse> response;
  // Works like a pointer: null means that no JSON was parsed, which differs from a parsed empty
  // value.
  JsonDocument body;
  std::shared_ptr<NSError> error;
};

// The handler shares ownership of the answer, so a completion that arrives after a test has given
// up waiting still writes to live memory.
HTTPJSONCompletionHandler recordInto(const std::shared_ptr<Answer>& answer) {
  return [answer](auto request, auto response, JsonDocument body, auto error) {
    answer->onMainThread = answer->onMainThread && isMainThread();
    ++answer->calls;
    answer->request = std::move(request);
    answer->response = std::move(response);
    answer->body = std::move(body);
    answer->error = std::move(error);
  };
}

class HTTPClientTest : public ::testing::Test {
 protected:
  // Stops the server first, then runs what is still queued, so leftover completions run here and
  // not in the middle of the next test.
  void TearDown() override {
    server_.stop();
    drainMainQueue();
  }

  // Sends a GET for address the way an application does, keeping nothing, and waits for the
  // answer on the main queue.
  Answer get(const std::string& address) {
    auto answer = std::make_shared<Answer>();
    HTTPClient::sharedClient()
        ->requestMethodURLStringParametersEncodingHeaders("GET", address, {}, HTTPParameterEncoding::Default, {})
        ->responseJSONOptionsCompletionHandler(JSONReadingOptions::Default, recordInto(answer));
    EXPECT_EQ(answer->calls, 0) << "the completion never runs inside the call";
    // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
    // returns one. After a timeout the caller gets an answer with empty fields.
    EXPECT_TRUE(runMainQueueUntil([&] { return answer->calls > 0; }, 10s)) << "no answer for " << address;
    // Nothing else arrives later: the completion is called once.
    drainMainQueue();
    EXPECT_EQ(answer->calls, 1);
    EXPECT_TRUE(answer->onMainThread) << "completions run on the main thread";
    return *answer;
  }

  // Routes are set before start() in each test that uses it. The test of transfer failures never
  // starts it, so TearDown also calls stop() on a server that did not run.
  TestServer server_;
};

TEST_F(HTTPClientTest, AJSONBodyIsParsedAndHandedOverWithRequestAndResponse) {
  // The ids are a number in one entry and a string in the next, and the last entry is empty: the
  // client checks only that the body is JSON, not its shape.
  const std::string lessons = R"([{"id":1,"icon":"http://a.example/1.png","title":"One","date":"2014-05-01"},
                                  {"id":"2","icon":"","title":"Two","date":""}, {}])";
  server_.route("/getClass.php", TestResponse(200, "text/html", lessons));  // the type is not looked at
  server_.start();
  auto a = get(server_.url("/getClass.php"));
  // The streamed text is evaluated only when the check fails, so the null error is not
  // dereferenced on success.
  EXPECT_EQ(a.error, nullptr) << a.error->description();
  ASSERT_TRUE(a.body);
  ASSERT_TRUE(a.body->is_array());
  EXPECT_EQ(a.body->size(), 3u);
  // The id is still the string "2", not turned into a number.
  EXPECT_EQ((*a.body)[1]["id"], "2");
  ASSERT_TRUE(a.response);
  EXPECT_EQ(a.response->statusCode(), 200);
  ASSERT_TRUE(a.request);
  ASSERT_TRUE(a.request->URL());
  EXPECT_EQ(a.request->URL()->absoluteString(), server_.url("/getClass.php"));
  EXPECT_EQ(a.request->HTTPMethod(), "GET");
  EXPECT_EQ(server_.requestCount("/getClass.php"), 1) << "the request went out by itself, once";
}

TEST_F(HTTPClientTest, JSONBodiesOfErrorStatusesAreHandedOverWithoutAnError) {
  server_.route("/broken", TestResponse(500, "application/json", R"({"error":"database down"})"));
  server_.route("/gone", TestResponse(404, "application/json", "[]"));
  server_.route("/fragment", TestResponse(200, "application/json", "42"));
  server_.start();
  // Only transport and parsing decide about error here; the status has to be read from the
  // response.
  auto broken = get(server_.url("/broken"));
  EXPECT_EQ(broken.error, nullptr);
  ASSERT_TRUE(broken.body);
  EXPECT_EQ((*broken.body)["error"], "database down");
  ASSERT_TRUE(broken.response);
  EXPECT_EQ(broken.response->statusCode(), 500);

  auto gone = get(server_.url("/gone"));
  EXPECT_EQ(gone.error, nullptr);
  ASSERT_TRUE(gone.body);
  EXPECT_TRUE(gone.body->is_array());
  EXPECT_EQ(gone.response->statusCode(), 404);

  auto fragment = get(server_.url("/fragment"));
  ASSERT_TRUE(fragment.body) << "a bare value at the top level is JSON too";
  EXPECT_EQ(*fragment.body, 42);
}

TEST_F(HTTPClientTest, ABodyThatIsNotJSONGivesAnErrorAndNoBodyWhateverTheStatus) {
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  // An empty body counts as broken JSON, as does an array that is cut off. The last body is a
  // complete array, but the bytes in its string are not valid UTF-8.
  const Case cases[] = {
      {"/html", 200, "<html><body>maintenance</body></html>"},
      {"/empty", 200, ""},
      {"/truncated", 200, "[{\"id\":1},"},
      {"/html-500", 500, "<h1>Internal Server Error</h1>"},
      {"/bad-utf8", 200, "[\"\xff\xfe\"]"},
  };
  // Each body is served as application/json, HTML included, so the error can only come from
  // parsing the body itself.
  for (const auto& c : cases) server_.route(c.path, TestResponse(c.status, "application/json", c.body));
  server_.start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto a = get(server_.url(c.path));
    EXPECT_EQ(a.body, nullptr);
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error->domain(), NSCocoaErrorDomain);
    EXPECT_EQ(a.error->code(), NSPropertyListReadCorruptError);
    ASSERT_TRUE(a.response) << "the response comes along with the error";
    EXPECT_EQ(a.response->statusCode(), c.status);
  }
}

TEST_F(HTTPClientTest, TransferFailuresAndBadAddressesGiveTheirErrors) {
  struct Case {
    std::string address;
    const char* domain;
    std::int64_t code;
    bool hasURL;
  };
  // An address that cannot be made into a URL (empty, without a scheme, or with a space in the
  // host) fails as a bad URL and leaves the request without one. The file address does parse, so
  // it keeps its URL and fails as unsupported. The name under .invalid is reserved never to
  // resolve.
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(unusedLoopbackPort()) + "/getClass.php", NSURLErrorDomain,
       NSURLErrorCannotConnectToHost, true},
      {"http://lessons.invalid/getClass.php", NSURLErrorDomain, NSURLErrorCannotFindHost, true},
      {"", NSURLErrorDomain, NSURLErrorBadURL, false},
      {"lessons.example/getClass.php", NSURLErrorDomain, NSURLErrorBadURL, false},
      {"http://lessons example/getClass.php", NSURLErrorDomain, NSURLErrorBadURL, false},
      {"file:///etc/passwd", NSURLErrorDomain, NSURLErrorUnsupportedURL, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto a = get(c.address);
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error->domain(), c.domain);
    EXPECT_EQ(a.error->code(), c.code) << a.error->description();
    EXPECT_EQ(a.body, nullptr);
    // No HTTP answer was ever received, so there is no response, unlike the parsing errors above.
    EXPECT_EQ(a.response, nullptr);
    ASSERT_TRUE(a.request) << "the request is handed over in every case";
    EXPECT_EQ(a.request->URL() != nullptr, c.hasURL);
  }
}

TEST_F(HTTPClientTest, OnlyPlainGetsAreSent) {
  server_.route("/x", TestResponse(200, "application/json", "[]"));
  server_.start();
  struct Case {
    const char* name;
    std::string method;
    HTTPParameters parameters;
    HTTPHeaders headers;
  };
  // Each case departs from a plain GET in one point only, so each is refused for its own reason.
  // The lowercase "get" shows that the method is compared with case.
  const Case cases[] = {
      {"another method", "POST", {}, {}},
      {"lowercase get", "get", {}, {}},
      {"parameters", "GET", {{"page", "2"}}, {}},
      {"header fields", "GET", {}, {{"X-Token", "1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sent by hand, because get() has no way to pass a method, parameters or header fields.
    auto answer = std::make_shared<Answer>();
    HTTPClient::sharedClient()
        ->requestMethodURLStringParametersEncodingHeaders(c.method, server_.url("/x"), c.parameters,
                                                          HTTPParameterEncoding::Default, c.headers)
        ->responseJSONOptionsCompletionHandler(JSONReadingOptions::Default, recordInto(answer));
    ASSERT_TRUE(runMainQueueUntil([&] { return answer->calls > 0; }, 5s));
    ASSERT_TRUE(answer->error);
    EXPECT_EQ(answer->error->domain(), HTTPClientErrorDomain);
    EXPECT_EQ(answer->error->code(), HTTPClientErrorUnsupportedRequest);
  }
  // The route would have answered, so a count of zero shows that the requests were refused before
  // anything was sent.
  EXPECT_EQ(server_.totalRequestCount(), 0);
}

TEST_F(HTTPClientTest, TheClientHoldsTheCompletionUntilItHasRunThoughTheCallerHoldsNothing) {
  // A screen that the completion holds: nothing else keeps it.
  struct Screen {
    int lessons = -1;
  };
  // The delay keeps the answer away long enough for the check after the block to find the
  // completion still pending.
  server_.route("/getClass.php", TestResponse(200, "application/json", "[1,2,3]").delayedBy(300ms));
  server_.start();
  std::weak_ptr<Screen> watched;
  // Lives outside the screen, because the screen may already be gone when the wait looks at it.
  // The -1 means that the completion has not run; any body size is 0 or more.
  int lessonsSeen = -1;
  {
    auto screen = std::make_shared<Screen>();
    watched = screen;
    // The lambda takes a copy of the screen's pointer, so once the block ends the pending
    // completion is its only owner.
    HTTPClient::sharedClient()
        ->requestMethodURLStringParametersEncodingHeaders("GET", server_.url("/getClass.php"), {},
                                                          HTTPParameterEncoding::Default, {})
        ->responseJSONOptionsCompletionHandler(JSONReadingOptions::Default,
                                               [screen, &lessonsSeen](auto, auto, JsonDocument body, auto) {
                                                 // A missing body counts as 0, so the wait below
                                                 // still ends and the comparison with 3 fails at once
                                                 // instead of timing out.
                                                 screen->lessons = body ? static_cast<int>(body->size()) : 0;
                                                 lessonsSeen = screen->lessons;
                                               });
  }
  EXPECT_FALSE(watched.expired()) << "the pending completion keeps what it holds alive";
  ASSERT_TRUE(runMainQueueUntil([&] { return lessonsSeen != -1; }, 10s));
  EXPECT_EQ(lessonsSeen, 3);
  // Waits again, because the completion object may be destroyed a little after its call has
  // returned.
  EXPECT_TRUE(runMainQueueUntil([&] { return watched.expired(); }, 5s)) << "let go once the completion has run";
}

TEST_F(HTTPClientTest, ACompletionAskedForAfterTheAnswerArrivedIsStillCalledOnce) {
  server_.route("/x", TestResponse(200, "application/json", R"({"a":1})"));
  server_.start();
  // The transfer begins with this call alone; nobody has asked for the body yet.
  auto request = HTTPClient::sharedClient()->requestMethodURLStringParametersEncodingHeaders(
      "GET", server_.url("/x"), {}, HTTPParameterEncoding::Default, {});
  // Wait until the server has answered and the transfer is over, without asking for the body.
  ASSERT_TRUE(runMainQueueUntil([&] { return server_.requestCount("/x") == 1; }, 5s));
  auto first = std::make_shared<Answer>();
  auto second = std::make_shared<Answer>();
  auto same = request->responseJSONOptionsCompletionHandler(JSONReadingOptions::Default, recordInto(first));
  EXPECT_EQ(same, request) << "the reading gives the request back";
  // A second reading of the same request gets its own call with the same body, and does not
  // replace the first.
  request->responseJSONOptionsCompletionHandler(JSONReadingOptions::Default, recordInto(second));
  // Drops both of the caller's references, so only what the client itself holds can still bring
  // the two completions.
  request.reset();
  same.reset();
  ASSERT_TRUE(runMainQueueUntil([&] { return first->calls > 0 && second->calls > 0; }, 5s));
  // Gives a repeated call the chance to arrive before the counts are checked.
  drainMainQueue();
  for (const auto& a : {first, second}) {
    EXPECT_EQ(a->calls, 1);
    EXPECT_TRUE(a->onMainThread);
    ASSERT_TRUE(a->body);
    EXPECT_EQ((*a->body)["a"], 1);
  }
}

}  // namespace
