// The lesson page made from the real storyboard's "detailView": the lesson page loaded into
// its web view, the one script call with the lesson number, start permission, page views and
// the bottom banner. A probe page in a temporary main bundle records what its script is told;
// the real lesson page shows the number it was given.
#include "lessons/DetailViewController.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "BuildSettings.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSLog.h"
#include "platform/services/Analytics.h"
#include "platform/services/banner/BannerAdView.h"
#include "platform/uikit/UIKit.h"
#include "tests/lessons/LessonsTestSupport.h"
#include "tests/platform/media/MediaTestSupport.h"

using namespace std::chrono_literals;

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// A lesson page whose loadClass counts its calls and keeps what it was given.
constexpr const char* kProbePage = R"(<!DOCTYPE html>
<html><head><title>Probe</title></head>
<body><p id="out">waiting</p>
<script>
var calls = 0;
var received = "";
function loadClass(n) {
  calls = calls + 1;
  received = typeof n + " " + String(n);
  document.getElementById("out").textContent = received;
}
</script></body></html>)";

// Lesson pages whose script call fails: loadClass throws, or the page has none.
constexpr const char* kThrowingPage = R"(<html><body><script>
var calls = 0;
function loadClass(n) { calls = calls + 1; throw new Error("lesson " + n + " is broken"); }
</script></body></html>)";
// The counter is declared even though loadClass is missing, so a test can read it here exactly as
// on the other pages.
constexpr const char* kPageWithoutLoadClass = R"(<html><body><p>No lessons here</p><script>
var calls = 0;
</script></body></html>)";

// Each test gets its own storyboard and its own main bundle folder. The main bundle path, the
// analytics events and the banner source outlive a single test, so they are reset around it.
class LessonPageTest : public ::testing::Test {
 protected:
  // The storyboard comes from an explicitly named resources bundle, so pointing the main bundle at
  // a temporary folder changes only which lesson page is found.
  void SetUp() override {
    AnalyticsClient::resetForTesting();
    BannerAdSourceReset();
    storyboard_ = UIStoryboard::storyboardWithNameBundle("Main", std::make_shared<NSBundle>(kResourcesDir));
    ASSERT_TRUE(storyboard_);
    useLessonPage(kProbePage);
  }
  // Queued work is run first, while the temporary folder still exists and the main bundle still
  // points to it; left in the queue, it would run during the next test.
  void TearDown() override {
    drainMainQueue();
    NSBundle::setMainBundlePath(kResourcesDir);
  }

  // Makes the main bundle a folder whose "lesson.html" is html (none: no lesson page at all).
  void useLessonPage(const std::optional<std::string>& html) {
    // A second call replaces the folder of the first, so call this before the page loads its view,
    // which is when the lesson page is looked up.
    bundle_ = std::make_unique<TemporaryFolder>();
    if (html) bundle_->write("lesson.html", *html);
    NSBundle::setMainBundlePath(bundle_->path().string());
  }

  std::shared_ptr<DetailViewController> makePage() {
    auto page = std::dynamic_pointer_cast<DetailViewController>(
        storyboard_->instantiateViewControllerWithIdentifier("detailView"));
    // EXPECT is used because ASSERT needs a function returning void; a wrong scene type therefore
    // still returns null to the caller.
    EXPECT_TRUE(page);
    return page;
  }

  // Loads the page's view, then waits until its web view has nothing more to load.
  static std::shared_ptr<UIWebView> loadView(const std::shared_ptr<DetailViewController>& page) {
    page->view();
    // The outlet is null until view() has run, so the order of these two lines matters.
    auto webView = page->webView1();
    EXPECT_TRUE(webView) << "the storyboard connects webView1";
    if (webView) waitForLoads(webView);
    return webView;
  }

  static void waitForLoads(const std::shared_ptr<UIWebView>& webView) {
    // The finish is delivered through the main queue, which has to be run for loading to end; the
    // time limit turns a stuck load into a failure. The drain afterwards runs whatever the finish
    // itself has queued.
    EXPECT_TRUE(runMainQueueUntil([&] { return !webView->isLoading(); }, 10s));
    drainMainQueue();
  }

  static std::string evaluate(const std::shared_ptr<UIWebView>& webView, const std::string& script) {
    // The marker keeps a script that gave no result apart from one whose result is an empty
    // string.
    return webView->stringByEvaluatingJavaScriptFromString(script).value_or("<none>");
  }

  std::string lessonPagePath() const { return bundle_->file("lesson.html"); }

  std::shared_ptr<UIStoryboard> storyboard_;
  // Owned here so that the lesson page file stays in place until the web views of the test have
  // read it.
  std::unique_ptr<TemporaryFolder> bundle_;
};

TEST(LessonScriptCall, IsLoadClassWithTheLessonNumberInDecimal) {
  // The smallest value is the delicate one: it has no positive counterpart in 64 bits, so writing
  // a minus sign and then the negated number would overflow.
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {1, "loadClass(1)"},
      {0, "loadClass(0)"},
      {7, "loadClass(7)"},
      {10, "loadClass(10)"},
      {-1, "loadClass(-1)"},
      {-120, "loadClass(-120)"},
      {kMax, "loadClass(9223372036854775807)"},
      {kMin, "loadClass(-9223372036854775808)"},
  };
  for (const auto& [number, script] : cases) EXPECT_EQ(lessonScriptCall(number), script) << number;
}

TEST_F(LessonPageTest, AFreshPageHasLessonNumberOneNoCallMadeAndNoBanner) {
  auto page = makePage();
  EXPECT_EQ(page->classId(), 1);
  EXPECT_FALSE(page->flag());
  EXPECT_EQ(page->_bannerView(), nullptr);
  EXPECT_EQ(page->webView1(), nullptr) << "the outlet is connected when the view loads";

  // A page made without the storyboard must start from the same values, which shows that they come
  // from the class and not from the scene.
  auto plain = std::make_shared<DetailViewController>(std::nullopt, nullptr);
  EXPECT_EQ(plain->classId(), 1);
  EXPECT_FALSE(plain->flag());
  EXPECT_EQ(plain->_bannerView(), nullptr);
}

TEST_F(LessonPageTest, TheFirstFinishedLoadTellsThePageItsLessonNumber) {
  // The page's script gets the number as a number: the literal's value, as its own script
  // would read it. (Numbers past 2^53 reach a script rounded; the text of the call is exact,
  // see LessonScriptCall.)
  const std::vector<std::optional<std::int64_t>> numbers = {std::nullopt, 0, 12, -7, 9007199254740992, kMax, kMin};
  for (const auto& number : numbers) {
    SCOPED_TRACE(number ? decimalText(*number) : "never set");
    auto page = makePage();
    // With no value the setter is skipped, so the page sends its initial number; this is why the
    // expectation below falls back to 1.
    if (number) page->setClassId(*number);
    auto webView = loadView(page);
    ASSERT_TRUE(webView);
    EXPECT_TRUE(page->flag());
    EXPECT_EQ(evaluate(webView, "String(calls)"), "1");
    const std::string literal = decimalText(number.value_or(1));
    // The expected text is worked out by the same script engine, so rounding is equal on both
    // sides: for the largest number both give 9223372036854776000, while 12 gives "number 12".
    EXPECT_EQ(evaluate(webView, "received"), "number " + evaluate(webView, "String(" + literal + ")"));
    // The script also wrote the value into the document, so the visible text must have changed
    // along with the variable.
    EXPECT_EQ(webView->pageText(), evaluate(webView, "received"));
  }
}

TEST_F(LessonPageTest, ALessonNumberSetAfterTheViewHasLoadedButBeforeTheFinishIsTheOneSent) {
  auto page = makePage();
  page->setClassId(5);
  page->view();
  // view() only starts the load, and its finish waits for the main queue to run. The number is
  // read at the finish, so 42 replaces 5 in time.
  page->setClassId(42);
  auto webView = page->webView1();
  ASSERT_TRUE(webView);
  waitForLoads(webView);
  EXPECT_EQ(evaluate(webView, "received"), "number 42");
}

TEST_F(LessonPageTest, OnlyTheFirstFinishedLoadMakesTheCall) {
  auto page = makePage();
  page->setClassId(3);
  auto webView = loadView(page);
  ASSERT_TRUE(webView);
  ASSERT_EQ(evaluate(webView, "String(calls)"), "1");

  // The finish reported once more for the same page: no second call.
  page->webViewDidFinishLoad(webView);
  EXPECT_EQ(evaluate(webView, "String(calls)"), "1");

  // The page loads again (a fresh script context): its finish makes no call either.
  webView->loadRequest(std::make_shared<NSURLRequest>(NSURL::initFileURLWithPath(lessonPagePath())));
  waitForLoads(webView);
  // The new document shows its initial text and its own counter is back at 0, so a repeated call
  // would be visible even though the first one was made in another script context.
  EXPECT_EQ(webView->pageText(), "waiting");
  EXPECT_EQ(evaluate(webView, "String(calls)"), "0");
  // What prevents the second call is this flag on the controller, which reloading the web page
  // does not reset.
  EXPECT_TRUE(page->flag());
}

TEST_F(LessonPageTest, AFailedLoadMakesNoCallAndTheNextFinishedLoadMakesIt) {
  auto page = makePage();
  page->setClassId(8);
  page->view();
  auto webView = page->webView1();
  ASSERT_TRUE(webView);
  // Within the same turn the lesson page's load gives way to a load of a file that is not
  // there: the first is interrupted, the second fails; neither finishes.
  webView->loadRequest(std::make_shared<NSURLRequest>(NSURL::initFileURLWithPath(bundle_->file("missing.html"))));
  waitForLoads(webView);
  // A failed or interrupted load leaves the flag down, so the one call is still available to a
  // later load.
  EXPECT_FALSE(page->flag());
  EXPECT_EQ(webView->pageText(), std::nullopt) << "no page has finished loading";

  webView->loadRequest(std::make_shared<NSURLRequest>(NSURL::initFileURLWithPath(lessonPagePath())));
  waitForLoads(webView);
  EXPECT_TRUE(page->flag());
  EXPECT_EQ(evaluate(webView, "String(calls)"), "1");
  EXPECT_EQ(evaluate(webView, "received"), "number 8");
}

TEST_F(LessonPageTest, AScriptCallThatFailsStillCountsAsMade) {
  for (const char* html : {kThrowingPage, kPageWithoutLoadClass}) {
    SCOPED_TRACE(html);
    useLessonPage(html);
    auto page = makePage();
    auto webView = loadView(page);
    ASSERT_TRUE(webView);
    EXPECT_TRUE(page->flag()) << "the call's outcome is not looked at";
    // The count is remembered instead of written out because it differs: the throwing page raises
    // it to 1 before it throws, while the page without loadClass leaves it at 0.
    const std::string callsAfterFirst = evaluate(webView, "String(calls)");
    page->webViewDidFinishLoad(webView);
    EXPECT_EQ(evaluate(webView, "String(calls)"), callsAfterFirst) << "no second call follows";
  }
}

TEST_F(LessonPageTest, TheCallGoesToTheWebViewThatReportedTheFinish) {
  // This web view has no delegate, so its own finish tells nobody and its page is still uncalled
  // when the test reports the finish by hand.
  auto elsewhere = std::make_shared<UIWebView>(CGRectMake(0, 0, 100, 100));
  elsewhere->loadRequest(std::make_shared<NSURLRequest>(NSURL::initFileURLWithPath(lessonPagePath())));
  waitForLoads(elsewhere);

  // The page's own load is still under way when a finish is reported by another web view.
  auto page = makePage();
  page->setClassId(23);
  page->view();
  auto outlet = page->webView1();
  ASSERT_TRUE(outlet);
  // The script must run in the web view passed as the argument; using the outlet instead would
  // address a page that has not finished loading.
  page->webViewDidFinishLoad(elsewhere);
  EXPECT_EQ(evaluate(elsewhere, "received"), "number 23");
  EXPECT_TRUE(page->flag());
  waitForLoads(outlet);
  EXPECT_EQ(evaluate(outlet, "String(calls)"), "0") << "the outlet's later finish makes no second call";
}

TEST_F(LessonPageTest, EveryLoadMayStart) {
  auto page = makePage();
  auto webView = std::make_shared<UIWebView>();
  // Besides a local file these cover a web address, a scheme that is not a page at all, a request
  // without an address and no request; none of them may be refused or dereferenced carelessly.
  const std::vector<std::shared_ptr<NSURLRequest>> requests = {
      std::make_shared<NSURLRequest>(NSURL::initFileURLWithPath(lessonPagePath())),
      std::make_shared<NSURLRequest>(NSURL::initWithString("http://elsewhere.example/page?x=1")),
      std::make_shared<NSURLRequest>(NSURL::initWithString("mailto:teacher@lessons.example")),
      std::make_shared<NSURLRequest>(nullptr),
      nullptr,
  };
  for (const auto& request : requests) {
    for (auto type : {UIWebViewNavigationTypeLinkClicked, UIWebViewNavigationTypeFormSubmitted,
                      UIWebViewNavigationTypeBackForward, UIWebViewNavigationTypeReload,
                      UIWebViewNavigationTypeFormResubmitted, UIWebViewNavigationTypeOther}) {
      EXPECT_TRUE(page->webViewShouldStartLoadWithRequestNavigationType(webView, request, type)) << type;
    }
  }
  // Through the web view: a page outside the application is allowed to start (and then fails,
  // as the web view loads local files only); the page stays ready for a finished load.
  auto loaded = makePage();
  loaded->view();
  auto outlet = loaded->webView1();
  ASSERT_TRUE(outlet);
  // Asked for before the main queue has run, this takes the place of the lesson page's pending
  // load, so neither of the two finishes and the flag stays down.
  outlet->loadRequest(std::make_shared<NSURLRequest>(NSURL::initWithString("http://elsewhere.example/")));
  waitForLoads(outlet);
  EXPECT_FALSE(loaded->flag());
}

TEST_F(LessonPageTest, TheViewLoadStartsTheLessonPageThenBecomesTheDelegateThenSetsUpTheBanner) {
  auto page = makePage();
  page->view();
  auto webView = page->webView1();
  ASSERT_TRUE(webView);
  ASSERT_TRUE(webView->request());
  ASSERT_TRUE(webView->request()->URL());
  EXPECT_TRUE(webView->request()->URL()->isFileURL());
  EXPECT_EQ(webView->request()->URL()->path(), lessonPagePath());
  // The casts turn the page into the same base class pointer that the delegate getter returns, so
  // the comparison is about identity.
  EXPECT_EQ(webView->delegate(), std::static_pointer_cast<UIWebViewDelegate>(page));

  auto banner = page->_bannerView();
  ASSERT_TRUE(banner);
  const CGRect screen = UIScreen::mainScreen()->bounds();
  // The banner fills the screen's width along its lower edge: on a screen 480 points high it would
  // start at 430 and end at 480.
  EXPECT_EQ(banner->frame(), CGRectMake(0, screen.size.height - 50, screen.size.width, 50));
  EXPECT_EQ(banner->superview(), page->view());
  // Subviews are drawn in order, so the last one lies on top; a view added after the banner would
  // cover it.
  EXPECT_EQ(page->view()->subviews().back(), banner) << "on top of the page's other views";
  EXPECT_EQ(banner->delegate(), std::static_pointer_cast<BannerAdViewDelegate>(page));
  EXPECT_EQ(banner->presentingViewController(), std::static_pointer_cast<UIViewController>(page));
  EXPECT_EQ(banner->refreshInterval(), 30);
  EXPECT_FALSE(banner->locationEnabled());
  EXPECT_TRUE(banner->showCloseButton());
  EXPECT_EQ(banner->applicationKey(), BuildSettings::kAdAppKey);
  EXPECT_EQ(banner->placementId(), BuildSettings::kAdPlacementId);
}

TEST_F(LessonPageTest, WithoutALessonPageOrAWebViewNothingIsLoadedAndTheBannerIsStillSetUp) {
  // The bundle folder exists but is empty, so looking up the lesson page finds nothing.
  useLessonPage(std::nullopt);
  auto page = makePage();
  page->view();
  auto webView = page->webView1();
  ASSERT_TRUE(webView);
  EXPECT_EQ(webView->request(), nullptr) << "no load is asked for";
  EXPECT_TRUE(page->_bannerView());
  // Draining gives a load started by mistake the chance to report its finish before the flag is
  // checked.
  drainMainQueue();
  EXPECT_FALSE(page->flag());

  // A page made in code has no storyboard scene, so no web view is connected.
  auto unconnected = std::make_shared<DetailViewController>(std::nullopt, nullptr);
  unconnected->view();
  EXPECT_EQ(unconnected->webView1(), nullptr);
  ASSERT_TRUE(unconnected->_bannerView());
  EXPECT_EQ(unconnected->_bannerView()->superview(), unconnected->view());
  drainMainQueue();
  EXPECT_FALSE(unconnected->flag());
}

TEST_F(LessonPageTest, TheBannersEventsWriteNothingToTheLog) {
  // The capture begins before the page is made, so lines written while the view and the banner are
  // set up are included.
  NSLogCapture log;
  auto page = makePage();
  auto webView = loadView(page);
  auto banner = page->_bannerView();
  ASSERT_TRUE(banner);
  // The ad arrives asynchronously, and the taps below need one to act on.
  ASSERT_TRUE(runMainQueueUntil([&] { return banner->ad().has_value(); }, 10s)) << "the house ad arrives";
  EXPECT_TRUE(banner->tapAd());
  EXPECT_TRUE(banner->tapClose());
  // The next load is made to fail so that the error event is raised too, after the events for
  // arrival, click and close.
  BannerAdSourceFailNextLoad();
  banner->loadAdAndShow();
  drainMainQueue();
  for (const auto& line : log.lines()) {
    for (const char* event : {"didReceived", "leave", "exposure", "click", "close"}) EXPECT_NE(line, event);
    // rfind with start position 0 matches only at the beginning of the line, so lines that merely
    // contain the word further on are allowed.
    EXPECT_NE(line.rfind("Error:", 0), 0u) << line;
  }
}

TEST_F(LessonPageTest, EachAppearanceOpensAndEachDisappearanceClosesThePageView) {
  auto navigation = std::make_shared<UINavigationController>();
  auto window = std::make_shared<UIWindow>(UIScreen::mainScreen()->bounds());
  auto page = makePage();
  // The page is pushed before its navigation controller is in a window, so its first appearance
  // comes only when the window becomes visible.
  navigation->pushViewControllerAnimated(page, false);
  window->setRootViewController(navigation);
  window->makeKeyAndVisible();
  auto cover = std::make_shared<UIViewController>(std::nullopt, nullptr);
  for (int i = 0; i < 2; ++i) {
    // Covering the page makes it disappear and the pop brings it back. The cover is a plain view
    // controller and adds no page views of its own.
    navigation->pushViewControllerAnimated(cover, true);
    navigation->popViewControllerAnimated(true);
  }
  // Removing the root makes the page disappear a last time. In all there are three beginnings (the
  // window and two pops) and three ends (two pushes and this removal).
  window->setRootViewController(nullptr);
  const std::vector<AnalyticsEvent> expected = {
      {AnalyticsEventKind::BeginPageView, {"PageDetail"}}, {AnalyticsEventKind::EndPageView, {"PageDetail"}},
      {AnalyticsEventKind::BeginPageView, {"PageDetail"}}, {AnalyticsEventKind::EndPageView, {"PageDetail"}},
      {AnalyticsEventKind::BeginPageView, {"PageDetail"}}, {AnalyticsEventKind::EndPageView, {"PageDetail"}},
  };
  // The whole event list is compared, so a doubled, misplaced or additional event fails as well.
  EXPECT_EQ(AnalyticsClient::events(), expected);
}

TEST_F(LessonPageTest, APageThatGoesAwayDuringItsLoadIsToldNothing) {
  auto page = makePage();
  page->view();
  // This reference keeps the web view alive after its page is gone, so the load can run to its
  // end.
  std::shared_ptr<UIWebView> webView = page->webView1();
  ASSERT_TRUE(webView);
  std::weak_ptr<DetailViewController> gone = page;
  // The test held the only owning reference, so the page must be destroyed at once; a strong
  // delegate reference in the web view or the banner would keep it alive in a cycle.
  page.reset();
  EXPECT_TRUE(gone.expired()) << "neither the web view nor the banner holds the page";
  waitForLoads(webView);
  // The load itself completes normally, and with the delegate gone nobody calls the script.
  EXPECT_EQ(webView->pageText(), "waiting");
  EXPECT_EQ(evaluate(webView, "String(calls)"), "0");
}

TEST_F(LessonPageTest, TheRealLessonPageShowsTheNumberItWasGiven) {
  // This undoes the probe page chosen in SetUp; it has to happen before the first view is loaded.
  NSBundle::setMainBundlePath(kResourcesDir);
  for (std::int64_t number : {std::int64_t{1}, std::int64_t{3}, std::int64_t{12}, std::int64_t{-4}}) {
    SCOPED_TRACE(number);
    auto page = makePage();
    page->setClassId(number);
    auto webView = loadView(page);
    ASSERT_TRUE(webView);
    const std::string name = "Lesson " + decimalText(number);
    EXPECT_EQ(webView->pageTitle(), name);
    ASSERT_TRUE(webView->pageText());
    // The line break belongs to the match: without it "Lesson 1" would also accept a page that
    // starts with "Lesson 12".
    EXPECT_EQ(webView->pageText()->rfind(name + "\n", 0), 0u) << *webView->pageText();
  }
}

}  // namespace
