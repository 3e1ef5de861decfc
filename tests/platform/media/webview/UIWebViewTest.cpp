/*
 * Drives UIWebView through whole page loads from temporary files and checks the events, title,
 * text and script results that come out. A recording delegate turns events into short lines in a
 * shared log, which tests compare with the exact sequence they expect. loadRequest only queues
 * work, so a test has to run the main queue until isLoading() turns false before it looks at the
 * page. The last test repeats this through a storyboard and a screen class registered by name,
 * with the main bundle path pointed at the temporary folder while it runs.
 */
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/dispatch.h"
#include "platform/media/UIWebView.h"
#include "platform/uikit/UIStoryboard.h"
#include "platform/uikit/UIViewController.h"
#include "tests/platform/media/MediaTestSupport.h"
#include "tests/platform/support/TestServer.h"

namespace {

using namespace std::chrono_literals;

// A page whose script changes what it shows, and defines a function for later calls.
constexpr const char* kLessonPage = R"(<!DOCTYPE html>
<html><head><title>Waiting</title></head>
<body>
  <h1 id="heading">Lesson</h1>
  <p id="message">Loading</p>
  <script>
    document.title = "Ready";
    document.getElementById("message").textContent = "Choose a lesson";
    function loadClass(n) {
      document.getElementById("heading").textContent = "Lesson " + n;
      return n * 2;
    }
  </script>
</body></html>)";

constexpr const char* kOtherPage =
    "<html><head><title>Other</title></head><body><p>Second page</p></body></html>";

// The last part of a request's address: the file name for file URLs, else the whole text.
std::string nameOf(const std::shared_ptr<NSURLRequest>& request) {
  // A request may exist and still have a null URL, so both are checked before the dereference
  // below.
  if (!request || !request->URL()) return "(none)";
  const auto& url = *request->URL();
  if (!url.isFileURL()) return url.absoluteString();
  // For a path ending in "/lesson.html" this gives "lesson.html". Without a slash, rfind returns
  // npos, and npos + 1 wraps to 0, so the whole path is kept.
  return url.path().substr(url.path().rfind('/') + 1);
}

// Writes every call it gets into a log that outlives it, so a test can also see that a
// delegate that is gone got nothing.
class RecordingDelegate : public UIWebViewDelegate {
 public:
  explicit RecordingDelegate(std::shared_ptr<std::vector<std::string>> log) : log_(std::move(log)) {}

  bool webViewShouldStartLoadWithRequestNavigationType(const std::shared_ptr<UIWebView>& webView,
                                                       const std::shared_ptr<NSURLRequest>& request,
                                                       UIWebViewNavigationType navigationType) override {
    check(webView);
    log_->push_back("should " + nameOf(request) +
                    (navigationType == UIWebViewNavigationTypeOther ? " other" : " not other"));
    // The line is logged before the answer is given, so a refused load still leaves its "should"
    // entry.
    return allowStart;
  }
  void webViewDidStartLoad(const std::shared_ptr<UIWebView>& webView) override {
    check(webView);
    log_->push_back("start");
    // The exchange empties onStart before the handler runs. The handler asks for another load, and
    // that load's own start event would otherwise call it again and request the page over and
    // over.
    if (onStart) std::exchange(onStart, nullptr)(webView);
  }
  void webViewDidFinishLoad(const std::shared_ptr<UIWebView>& webView) override {
    check(webView);
    log_->push_back("finish");
  }
  void webViewDidFailLoadWithError(const std::shared_ptr<UIWebView>& webView,
                                   const std::shared_ptr<NSError>& error) override {
    check(webView);
    // On a null error this returns from the handler, so the lines below can dereference it. No
    // "fail" line is written then, and the test's log comparison fails too.
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), NSURLErrorDomain);
    log_->push_back("fail " + std::to_string(error->code()));
  }

  // Weak, so the recorder does not keep the web view alive; the test that drops its web view needs
  // the last owner to be really gone.
  std::weak_ptr<UIWebView> expectedView;
  bool allowStart = true;
  // Runs once, inside the next start event.
  std::function<void(const std::shared_ptr<UIWebView>&)> onStart;

 private:
  // Runs first in each event handler, so a wrong thread or a wrong view is reported even when the
  // log text is right.
  void check(const std::shared_ptr<UIWebView>& webView) {
    EXPECT_TRUE(isMainThread());
    EXPECT_EQ(webView, expectedView.lock()) << "every event names the web view that loads";
  }
  std::shared_ptr<std::vector<std::string>> log_;
};

class UIWebViewTest : public ::testing::Test {
 protected:
  // Some tests call this again in each loop pass, on top of the framework's own call, to get a
  // fresh log, view and delegate. The folder stays the same, so the pages are simply written again
  // under the same names. The delegate is not attached here, because the moment of attaching is
  // part of what tests vary.
  void SetUp() override {
    log = std::make_shared<std::vector<std::string>>();
    webView = std::make_shared<UIWebView>(CGRectMake(0, 64, 320, 404));
    delegate = std::make_shared<RecordingDelegate>(log);
    delegate->expectedView = webView;
    lessonPath = folder.write("lesson.html", kLessonPage);
    otherPath = folder.write("other.html", kOtherPage);
  }

  static std::shared_ptr<NSURLRequest> requestFor(const std::string& path) {
    return NSURLRequest::requestWithURL(NSURL::initFileURLWithPath(path));
  }
  // Gives false if the load is still running after five seconds. A load that is queued but has not
  // begun already counts as loading, so calling this right after loadRequest does not end the wait
  // too early.
  bool loadEnds() {
    return runMainQueueUntil([&] { return !webView->isLoading(); }, 5000ms);
  }

  TemporaryFolder folder;
  std::string lessonPath;
  std::string otherPath;
  std::shared_ptr<std::vector<std::string>> log;
  std::shared_ptr<UIWebView> webView;
  std::shared_ptr<RecordingDelegate> delegate;
};

TEST_F(UIWebViewTest, LoadsALocalPageLaterWithEventsInOrderWhenTheDelegateIsSetBeforeOrRightAfter) {
  for (bool delegateFirst : {true, false}) {
    SCOPED_TRACE(delegateFirst ? "delegate set before loadRequest" : "delegate set right after loadRequest");
    // Without a new fixture state, the second pass would find the first pass's log lines and page
    // title.
    SetUp();
    const auto request = requestFor(lessonPath);
    if (delegateFirst) webView->setDelegate(delegate);
    webView->loadRequest(request);
    // Attaching after the call still yields the "should" line, so the view must look its delegate
    // up when it sends an event and not when loadRequest is called.
    if (!delegateFirst) webView->setDelegate(delegate);

    // Nothing happens inside loadRequest: the page comes in later turns of the main queue.
    EXPECT_TRUE(log->empty());
    EXPECT_TRUE(webView->isLoading());
    // This compares pointers: the view hands back the very request object it was given, even
    // before the load has run.
    EXPECT_EQ(webView->request(), request);
    EXPECT_EQ(webView->pageTitle(), std::nullopt);

    ASSERT_TRUE(loadEnds());
    EXPECT_EQ(*log, (std::vector<std::string>{"should lesson.html other", "start", "finish"}));
    // The page's inline script ran before the finish.
    EXPECT_EQ(webView->pageTitle(), "Ready");
    // The heading and the paragraph come out on a line each, and neither the title nor the script
    // source is part of the text.
    EXPECT_EQ(webView->pageText(), "Lesson\nChoose a lesson");
  }
}

TEST_F(UIWebViewTest, FailedLoadsAreOfferedToTheStartPermissionThenFailWithoutAStart) {
  TestServer server;
  // The route would answer with a good page, so a view that did fetch it would show "Other" and
  // raise the request count instead of failing.
  server.route("/lesson.html", TestResponse(200, "text/html", kOtherPage));
  server.start();
  const std::string folderPath = folder.path().string();
  struct Case {
    const char* name;
    std::shared_ptr<NSURLRequest> request;
    std::string offered;
    std::int64_t code;
  };
  // The offered text has to match what nameOf makes of each request: the last path part for the
  // two file URLs, the whole address for the server page.
  const Case cases[] = {
      {"missing file", requestFor(folder.file("absent.html")), "should absent.html other", NSURLErrorFileDoesNotExist},
      {"folder, not a file", requestFor(folderPath), "should " + folder.path().filename().string() + " other",
       NSURLErrorFileDoesNotExist},
      {"page on a loopback server", NSURLRequest::requestWithURL(NSURL::initWithString(server.url("/lesson.html"))),
       "should " + server.url("/lesson.html") + " other", NSURLErrorUnsupportedURL},
  };
  webView->setDelegate(delegate);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A page shown before the failed load stays shown.
    webView->loadRequest(requestFor(lessonPath));
    ASSERT_TRUE(loadEnds());
    // Drops the lines of the good load, so the comparison below sees the failing load alone.
    log->clear();

    webView->loadRequest(c.request);
    ASSERT_TRUE(loadEnds());
    EXPECT_EQ(*log, (std::vector<std::string>{c.offered, "fail " + std::to_string(c.code)}));
    EXPECT_EQ(webView->pageTitle(), "Ready");
  }
  // Pages are never fetched over the network.
  EXPECT_EQ(server.totalRequestCount(), 0);
}

TEST_F(UIWebViewTest, ARefusedStartEndsTheLoadWithNoFurtherEvent) {
  delegate->allowStart = false;
  webView->setDelegate(delegate);
  webView->loadRequest(requestFor(lessonPath));
  ASSERT_TRUE(loadEnds());
  // There is no "fail" line either: a refusal is not reported as an error, though isLoading()
  // still has to turn false for the wait above to end.
  EXPECT_EQ(*log, (std::vector<std::string>{"should lesson.html other"}));
  EXPECT_EQ(webView->pageTitle(), std::nullopt);
  // The refused load left no page behind, so scripts get the same empty answer as before a first
  // load.
  EXPECT_EQ(webView->stringByEvaluatingJavaScriptFromString("1 + 1"), std::nullopt);
}

TEST_F(UIWebViewTest, ABadRequestFailsWithoutAskingTheDelegate) {
  webView->setDelegate(delegate);
  // These are the two ways to have no address: no request at all, and a request whose URL is null.
  // Neither gives a "should" line, so allowStart plays no part.
  for (const auto& request : {std::shared_ptr<NSURLRequest>(), NSURLRequest::requestWithURL(nullptr)}) {
    log->clear();
    webView->loadRequest(request);
    ASSERT_TRUE(loadEnds());
    EXPECT_EQ(*log, (std::vector<std::string>{"fail " + std::to_string(NSURLErrorBadURL)}));
  }
}

TEST_F(UIWebViewTest, ANewLoadInterruptsTheRunningOneWhichFails) {
  const std::string cancelled = "fail " + std::to_string(NSURLErrorCancelled);
  struct Case {
    const char* name;
    bool fromStartEvent;  // the second load is asked for inside the first one's start event
    std::vector<std::string> events;
  };
  // In the first case the first load is replaced before its turn comes, so it is never offered and
  // the log opens with the cancellation. In the second it has already been offered and started, so
  // the cancellation comes third. Either way it is reported before the new load is offered.
  const Case cases[] = {
      {"second load in the same turn", false,
       {cancelled, "should other.html other", "start", "finish"}},
      {"second load once the first has started", true,
       {"should lesson.html other", "start", cancelled, "should other.html other", "start", "finish"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    webView->setDelegate(delegate);
    const auto second = requestFor(otherPath);
    webView->loadRequest(requestFor(lessonPath));
    if (c.fromStartEvent)
      delegate->onStart = [second](const std::shared_ptr<UIWebView>& view) { view->loadRequest(second); };
    else
      webView->loadRequest(second);
    // One wait covers both loads, which works only if isLoading() stays true while the interrupted
    // load hands over to the next.
    ASSERT_TRUE(loadEnds());
    EXPECT_EQ(*log, c.events);
    EXPECT_EQ(webView->request(), second);
    EXPECT_EQ(webView->pageTitle(), "Other");
  }
}

TEST_F(UIWebViewTest, EvaluatesScriptsInThePagesContext) {
  EXPECT_EQ(webView->stringByEvaluatingJavaScriptFromString("1 + 1"), std::nullopt) << "no page yet";
  webView->loadRequest(requestFor(lessonPath));
  ASSERT_TRUE(loadEnds());

  // The order matters: loadClass(21) returns 42 and also sets the heading that the next case
  // reads. Results come back as text and undefined as an empty string, while a syntax error or a
  // thrown exception gives no value.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"document.title", "Ready"},
      {"loadClass(21)", "42"},
      {"document.getElementById('heading').textContent", "Lesson 21"},
      {"undefined", ""},
      {"loadClass(", std::nullopt},
      {"throw new Error('refused')", std::nullopt},
      {"noSuchFunction()", std::nullopt},
      // The page stays usable after a script failed.
      {"typeof loadClass", "function"},
  };
  for (const auto& [script, expected] : cases) {
    SCOPED_TRACE(script);
    EXPECT_EQ(webView->stringByEvaluatingJavaScriptFromString(script), expected);
  }
  // The page's own function changed what the page shows.
  EXPECT_EQ(webView->pageText(), "Lesson 21\nChoose a lesson");
}

TEST_F(UIWebViewTest, GoneDelegatesAndGoneWebViewsGetNothing) {
  {
    SCOPED_TRACE("delegate gone after loadRequest: the page still loads");
    webView->setDelegate(delegate);
    webView->loadRequest(requestFor(lessonPath));
    // This was the last owner, because the view holds its delegate weakly. The log stays empty
    // although the load runs to its end.
    delegate.reset();
    ASSERT_TRUE(loadEnds());
    EXPECT_TRUE(log->empty());
    EXPECT_EQ(webView->pageTitle(), "Ready");
  }
  {
    SCOPED_TRACE("web view gone after loadRequest: its blocks do nothing");
    // The fixture's recorder is gone by now, so a new one writes to the same log. It stays alive
    // to the end of the block, so an empty log can only come from the missing web view.
    auto listener = std::make_shared<RecordingDelegate>(log);
    auto doomed = std::make_shared<UIWebView>();
    listener->expectedView = doomed;
    doomed->setDelegate(listener);
    doomed->loadRequest(requestFor(lessonPath));
    std::weak_ptr<UIWebView> weak = doomed;
    doomed.reset();
    EXPECT_TRUE(weak.expired()) << "a queued load does not keep its web view alive";
    // Runs the blocks the load left in the queue, so that one still sending events would show up
    // in the log.
    drainMainQueue();
    EXPECT_TRUE(log->empty());
  }
}


}  // namespace

// A screen like the lesson page: it loads its page and only then makes itself the delegate,
// and calls the page's function once the page has finished loading.
class WebPageScreen : public UIViewController, public UIWebViewDelegate {
 public:
  // Ties the name "webView1" to the member, so the storyboard's "outlet" key can fill it in.
  explicit WebPageScreen(NSCoder& coder) : UIViewController(coder) { declareOutlet("webView1", webView1); }

  void viewDidLoad() override {
    UIViewController::viewDidLoad();
    auto webView = webView1.lock();
    ASSERT_NE(webView, nullptr);
    // The page is found through the main bundle, so the test has to move the main bundle path
    // before this screen's view loads.
    webView->loadRequest(NSURLRequest::requestWithURL(NSBundle::mainBundle()->URLForResource("lesson", "html")));
    webView->setDelegate(sharedAs<WebPageScreen>());
  }
  void webViewDidFinishLoad(const std::shared_ptr<UIWebView>& webView) override {
    // loadClass(5) returns 10, which arrives as the text "10". Setting result is also the signal
    // the test waits for.
    result = webView->stringByEvaluatingJavaScriptFromString("loadClass(5)");
  }

  std::weak_ptr<UIWebView> webView1;
  std::optional<std::string> result;
};
// Lets the storyboard create the screen from the text in its "class" key.
NS_REGISTER_CLASS(WebPageScreen);

namespace {

// extraKey is pasted straight behind the outlet's value, so it must be empty or begin with a comma
// to keep the JSON well formed.
std::string storyboardWithWebView(const std::string& extraKey) {
  return R"({ "initialScene": "page", "scenes": [ { "id": "page", "class": "WebPageScreen",
    "view": { "kind": "view", "subviews": [
      { "kind": "webView", "frame": [0, 64, 320, 404], "outlet": "webView1")" +
         extraKey + R"( } ] } } ] })";
}

TEST_F(UIWebViewTest, StoryboardsMakeWebViewsThatPagesLoadInto) {
  // The storyboards below use the kind "webView", so it is registered before the first of them is
  // read.
  ASSERT_TRUE(UIWebViewRegisterStoryboardKind());
  folder.write("Pages.storyboard", storyboardWithWebView(""));
  const auto bundle = std::make_shared<NSBundle>(folder.path().string());
  const std::string mainBundlePath = NSBundle::mainBundle()->bundlePath();
  NSBundle::setMainBundlePath(folder.path().string());
  // Puts the old path back on every way out, including the early return of a failed ASSERT, since
  // the path is shared with the other tests in the process.
  struct Restore {
    std::string path;
    ~Restore() { NSBundle::setMainBundlePath(path); }
  } restore{mainBundlePath};

  std::string error;
  const auto storyboard = UIStoryboard::storyboardWithNameBundle("Pages", bundle, &error);
  ASSERT_NE(storyboard, nullptr) << error;
  const auto screen = std::dynamic_pointer_cast<WebPageScreen>(storyboard->instantiateInitialViewController());
  ASSERT_NE(screen, nullptr);
  // Asking for the view loads it, which runs viewDidLoad and so requests the page.
  screen->view();
  const auto webView = screen->webView1.lock();
  ASSERT_NE(webView, nullptr);
  EXPECT_EQ(webView->frame(), CGRectMake(0, 64, 320, 404));

  // Waits for result and not for isLoading(), because the text checked below is final only after
  // the finish event has called the page's function.
  ASSERT_TRUE(runMainQueueUntil([&] { return screen->result.has_value(); }, 5000ms));
  EXPECT_EQ(screen->result, "10");
  EXPECT_EQ(webView->pageText(), "Lesson 5\nChoose a lesson");

  // The kind has no keys of its own.
  folder.write("Bad.storyboard", storyboardWithWebView(R"(, "url": "file:///lesson.html")"));
  EXPECT_EQ(UIStoryboard::storyboardWithNameBundle("Bad", bundle, &error), nullptr);
  // The error has to name the key that was refused, so the author of a storyboard can find it.
  EXPECT_NE(error.find("url"), std::string::npos) << error;
}

}  // namespace
