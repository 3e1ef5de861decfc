// The letter chart's bottom banner, its banner callbacks, its page views and its memory
// warning handler.
#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "BuildSettings.h"
#include "chart/BottomBanner.h"
#include "platform/foundation/NSBundle.h"
#include "platform/services/Analytics.h"
#include "platform/services/banner/BannerAdView.h"
#include "platform/uikit/UIStoryboard.h"
#include "tests/chart/LetterChartTestSupport.h"

namespace {

using LetterChartBannerTest = LetterChartFixture;

// A screen of the shape the bottom banner asks for, whose view already holds a subview.
class BannerScreen;

// A banner that notes each set-up call made through it, and what held at that moment, then
// hands the call on to the banner client.
class NotingBanner : public BannerAdView {
 public:
  using BannerAdView::BannerAdView;

  // One entry for each set-up call in the order made, with the state seen at that moment written
  // into the text. Comparing the whole vector checks order, arguments and conditions together.
  std::vector<std::string> calls;

  // Only declared here: the body casts to BannerScreen, which is still an incomplete type at this
  // point.
  void setDelegate(const std::weak_ptr<BannerAdViewDelegate>& delegate);
  void setPresentingViewController(const std::weak_ptr<UIViewController>& viewController) {
    // The weak pointer is locked during the call, so " none" is noted for one that is empty or has
    // already expired.
    calls.push_back(std::string("presenting view controller") + (viewController.lock() ? "" : " none"));
    BannerAdView::setPresentingViewController(viewController);
  }
  void setRefreshInterval(std::int32_t seconds) {
    calls.push_back("refresh interval " + std::to_string(seconds));
    BannerAdView::setRefreshInterval(seconds);
  }
  void setLocationEnabled(bool enabled) {
    calls.push_back(std::string("location ") + (enabled ? "on" : "off"));
    BannerAdView::setLocationEnabled(enabled);
  }
  void setShowCloseButton(bool show) {
    calls.push_back(std::string("close button ") + (show ? "on" : "off"));
    BannerAdView::setShowCloseButton(show);
  }
  void loadAdAndShow() {
    auto presenting = presentingViewController();
    auto parent = superview();
    // The banner is on top when it is the last subview of the presenting screen's view. The parent
    // is compared first, so back() is read only for the view that really holds this banner.
    const bool onTop = presenting && parent == presenting->view() && parent->subviews().back().get() == this;
    // A missing delegate adds a suffix to the entry. The exact text expected in the test therefore
    // also proves that the delegate was still set when the load began.
    calls.push_back(std::string("load and show") + (onTop ? ", on top of the screen's view" : ", not in the view") +
                    (delegate() ? "" : ", no delegate"));
    BannerAdView::loadAdAndShow();
  }
};

class BannerScreen : public UIViewController, public BannerAdViewDelegate {
 public:
  BannerScreen() : UIViewController(std::nullopt, nullptr) {}
  std::shared_ptr<BannerAdView> _bannerView() const { return banner_; }
  void set_bannerView(std::shared_ptr<BannerAdView> banner) { banner_ = std::move(banner); }
  // The plain subview goes in first so that there is something to be on top of: a banner placed at
  // the bottom of the stack would then not be the last subview.
  void viewDidLoad() override {
    UIViewController::viewDidLoad();
    view()->addSubview(std::make_shared<UIView>(CGRectMake(0, 0, 100, 100)));
    setUpBottomBanner<BannerScreen, NotingBanner>(*this);
  }
  void adReceived() override { received = true; }
  // Written by the callback and polled by the test. Being atomic keeps that sound whichever thread
  // the callback arrives on.
  std::atomic<bool> received{false};

 private:
  // The screen owns the banner, while the banner refers back to the screen only weakly. That keeps
  // the two from holding each other in a cycle.
  std::shared_ptr<BannerAdView> banner_;
};

// Compares the screen's stored banner with this one, which notes whether the property was filled
// in before the delegate was set. A delegate that is gone or is no BannerScreen is noted as "not
// stored".
void NotingBanner::setDelegate(const std::weak_ptr<BannerAdViewDelegate>& delegate) {
  auto screen = std::dynamic_pointer_cast<BannerScreen>(delegate.lock());
  calls.push_back(std::string("delegate") +
                  (screen && screen->_bannerView().get() == this ? ", banner stored" : ", banner not stored"));
  BannerAdView::setDelegate(delegate);
}

TEST_F(LetterChartBannerTest, SetUpCallsInOrderWithLoadAndShowLast) {
  auto screen = std::make_shared<BannerScreen>();
  // Asking for the view runs viewDidLoad and with it the whole banner set-up, so the banner can be
  // looked up right after.
  ASSERT_NE(screen->view(), nullptr);
  auto banner = std::dynamic_pointer_cast<NotingBanner>(screen->_bannerView());
  ASSERT_NE(banner, nullptr);

  EXPECT_EQ(banner->calls, (std::vector<std::string>{"delegate, banner stored", "presenting view controller",
                                                     "refresh interval 30", "location off", "close button on",
                                                     "load and show, on top of the screen's view"}));
  // The screen has two base classes, and the cast picks the base that the banner's accessor
  // returns, adjusting the pointer where needed.
  EXPECT_EQ(banner->delegate(), std::static_pointer_cast<BannerAdViewDelegate>(screen));
  EXPECT_EQ(banner->presentingViewController(), std::static_pointer_cast<UIViewController>(screen));
  // The ad arrives later than the set-up, so the main queue has to be pumped until the callback
  // has set the flag.
  EXPECT_TRUE(device_.pumpUntil([&] { return screen->received.load(); }));
}

TEST_F(LetterChartBannerTest, BannerDoesNotKeepItsScreenAlive) {
  auto screen = std::make_shared<BannerScreen>();
  screen->view();
  // A strong reference of the test's own, so that the banner outlives its screen and can still be
  // asked for its delegate.
  std::shared_ptr<BannerAdView> banner = screen->_bannerView();
  ASSERT_NE(banner, nullptr);
  std::weak_ptr<BannerScreen> gone = screen;
  screen.reset();
  // Checked before the queue is drained. The load started in viewDidLoad may still be pending
  // here, so this also shows that a pending load does not hold the screen.
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(banner->delegate(), nullptr);
  EXPECT_EQ(banner->presentingViewController(), nullptr);
  // Lets whatever is left of the load finish with the screen already gone.
  device_.drain();
}

TEST_F(LetterChartBannerTest, ChartsBannerHasItsSettingsAndShowsAnAd) {
  auto chart = openChart();
  ASSERT_NE(chart, nullptr);
  auto banner = chart->_bannerView();
  ASSERT_NE(banner, nullptr);

  EXPECT_EQ(banner->applicationKey(), BuildSettings::kAdAppKey);
  EXPECT_EQ(banner->placementId(), BuildSettings::kAdPlacementId);
  EXPECT_EQ(banner->delegate(), std::static_pointer_cast<BannerAdViewDelegate>(chart));
  EXPECT_EQ(banner->presentingViewController(), std::static_pointer_cast<UIViewController>(chart));
  EXPECT_EQ(banner->refreshInterval(), 30);
  EXPECT_FALSE(banner->locationEnabled());
  EXPECT_TRUE(banner->showCloseButton());
  ASSERT_EQ(banner->superview(), chart->view());
  EXPECT_EQ(chart->view()->subviews().back(), banner) << "the banner is not above the table";

  // A load asked for before the set-up was complete would have failed at once.
  EXPECT_TRUE(waitForLine("didReceived"));
  EXPECT_TRUE(waitForLine("exposure"));
  EXPECT_EQ(banner->ad(), BannerAdHouseAd());
  // rfind with position 0 can match only at the very start, so this is a test for the prefix. A
  // result of 0 would mean an error line.
  for (const auto& line : log_.lines()) EXPECT_NE(line.rfind("Error:", 0), 0u) << line;
}

TEST_F(LetterChartBannerTest, BannerFrameFollowsTheMainScreen) {
  struct Case {
    double width, height, y;
  };
  // The banner is 50 high and lies along the bottom of the screen, so y is the screen height less
  // 50: 568 gives 518, 667 gives 617 and 480 gives 430.
  const Case cases[] = {{320, 568, 518}, {375, 667, 617}, {320, 480, 430}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const CGRect expected = CGRectMake(0, c.y, c.width, 50);

    // In the device, the chart's view filling the screen.
    device_.setScreenSize(c.width, c.height);
    auto chart = openChart();
    ASSERT_NE(chart, nullptr);
    ASSERT_NE(chart->_bannerView(), nullptr);
    EXPECT_EQ(chart->_bannerView()->frame(), expected);
    // Ends the device's run before the second chart is made. The screen size set above has to stay
    // in force, because that chart is measured against the same expected frame.
    device_.terminate();

    // A chart whose view is smaller than the screen and placed elsewhere on it.
    ChartBundle elsewhere("[16, 100, 240, 300]");
    auto storyboard = UIStoryboard::storyboardWithNameBundle("Main", std::make_shared<NSBundle>(elsewhere.path()));
    ASSERT_NE(storyboard, nullptr);
    auto placed = std::dynamic_pointer_cast<ViewController>(storyboard->instantiateViewControllerWithSceneId("letters"));
    ASSERT_NE(placed, nullptr);
    // Confirms the setting before the banner is judged. The view is only 240 by 300, yet on a 320
    // by 568 screen the banner is expected at y 518 with width 320, so a frame worked out from the
    // view's own bounds would fail.
    ASSERT_EQ(placed->view()->frame(), CGRectMake(16, 100, 240, 300));
    ASSERT_NE(placed->_bannerView(), nullptr);
    EXPECT_EQ(placed->_bannerView()->frame(), expected);
    device_.drain();
  }
}

TEST_F(LetterChartBannerTest, BannerEventsAreLoggedAsTheirOneLine) {
  auto failure = std::make_shared<NSError>("TestAdDomain", 7, "no ad to fill the slot");
  // Has to come before the chart is opened, as the chart asks for its ad while its view loads. It
  // affects one load only: the second one below gets an ad.
  BannerAdSourceFailNextLoad(failure);
  auto chart = openChart();
  ASSERT_NE(chart, nullptr);
  auto banner = chart->_bannerView();
  ASSERT_NE(banner, nullptr);
  EXPECT_TRUE(waitForLine("Error:" + failure->description()));
  // The line is spelled out in full here, which fixes the format itself. The check above would
  // follow along if the description changed its wording.
  EXPECT_EQ(log_.count("Error:Error Domain=TestAdDomain Code=7 \"no ad to fill the slot\""), 1u);
  EXPECT_FALSE(log_.contains("didReceived"));

  // The next load gets an ad; the user taps it, then closes the banner.
  banner->loadAdAndShow();
  EXPECT_TRUE(waitForLine("didReceived"));
  EXPECT_TRUE(waitForLine("exposure"));
  // newLines gives the lines logged since it was last called. Here its result is dropped, so that
  // the next call returns only what the tap wrote.
  newLines();
  ASSERT_TRUE(banner->tapAd());
  // Nothing is pumped between the tap and this check, so both lines must be written during the tap
  // itself, the click first.
  EXPECT_EQ(newLines(), (std::vector<std::string>{"click", "leave"}));
  ASSERT_TRUE(banner->tapClose());
  EXPECT_EQ(newLines(), std::vector<std::string>{"close"});
  EXPECT_EQ(banner->superview(), nullptr);
  EXPECT_EQ(chart->_bannerView(), banner) << "the screen keeps its closed banner";
}

// Each callback writes its line and nothing else, from whatever thread it is called: it reads
// no property of the screen, while the main thread goes on using them.
TEST_F(LetterChartBannerTest, CallbacksOnlyWriteTheirLineFromAnyThread) {
  auto [chart, letters] = openChartWithTable();
  ASSERT_TRUE(chart && letters);
  // Both lines of the chart's own ad must be in before the cases start, or they could turn up
  // among the lines of a case and break its exact comparison.
  ASSERT_TRUE(waitForLine("didReceived"));
  ASSERT_TRUE(waitForLine("exposure"));
  const auto banner = chart->_bannerView();
  const auto document = chart->json().node();

  struct Case {
    const char* name;
    std::function<void(ViewController&)> call;
    std::string line;
  };
  // The percent signs are deliberate: a callback that used the description as a format string
  // would alter them, while the expected line holds them unchanged.
  const auto error = std::make_shared<NSError>(BannerAdErrorDomain, BannerAdErrorNoAd, "100%s of nothing %n");
  const Case cases[] = {
      {"received", [](ViewController& c) { c.adReceived(); }, "didReceived"},
      {"failed", [&](ViewController& c) { c.adFailedToReceive(error); }, "Error:" + error->description()},
      {"failed with no error", [](ViewController& c) { c.adFailedToReceive(nullptr); }, "Error:(null)"},
      {"will leave", [](ViewController& c) { c.adWillLeaveApplication(); }, "leave"},
      {"will be shown", [](ViewController& c) { c.adWillBeShown(); }, "exposure"},
      {"clicked", [](ViewController& c) { c.adClicked(); }, "click"},
      {"will close", [](ViewController& c) { c.adWillClose(); }, "close"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    newLines();
    // First on the test's own thread, where nothing else is logging, so the line can be compared
    // exactly.
    c.call(*chart);
    EXPECT_EQ(newLines(), std::vector<std::string>{c.line});

    std::atomic<bool> done{false};
    std::thread caller([&] {
      c.call(*chart);
      done = true;
    });
    // While the other thread is in the callback, this tap makes the main thread use the chart's
    // table and replace its player. Section 0, row 1 logs item 1.
    ASSERT_TRUE(device_.tap(playButton(cellAt(letters, 0, 1))));
    caller.join();
    // The two threads may write in either order, so only the set of lines is fixed.
    EXPECT_THAT(newLines(), testing::UnorderedElementsAre(c.line, "Item:1")) << "one line each, from either thread";
  }
  // After the cases the banner, its place in the view and the letter table must be the same
  // objects as before, so no callback replaced any of them.
  EXPECT_EQ(chart->_bannerView(), banner);
  EXPECT_EQ(banner->superview(), chart->view());
  EXPECT_EQ(chart->json().node(), document);
}

// The analytics events about the chart's page.
std::vector<AnalyticsEvent> letterPageEvents() {
  std::vector<AnalyticsEvent> found;
  for (const auto& event : AnalyticsClient::events()) {
    // Only events whose single value is this page name are kept, in their original order. Page
    // views of the main screen therefore do not disturb the sequences compared below.
    if (event.values == std::vector<std::string>{"PageLetters"}) found.push_back(event);
  }
  return found;
}

TEST_F(LetterChartBannerTest, EveryAppearanceOpensAPageViewAndEveryDisappearanceClosesOne) {
  const AnalyticsEvent begin{AnalyticsEventKind::BeginPageView, {"PageLetters"}};
  const AnalyticsEvent end{AnalyticsEventKind::EndPageView, {"PageLetters"}};
  auto first = openChart();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(letterPageEvents(), std::vector<AnalyticsEvent>{begin});

  // Back to the main screen and into the chart again: a new chart, a new page view.
  ASSERT_TRUE(device_.goBack());
  ASSERT_TRUE(device_.pumpUntil([&] { return device_.topViewControllerAs<ViewController>() == nullptr; }));
  EXPECT_EQ(letterPageEvents(), (std::vector<AnalyticsEvent>{begin, end}));
  ASSERT_TRUE(device_.tapButtonWithTitle("Letter chart"));
  ASSERT_TRUE(device_.pumpUntil([&] { return device_.topViewControllerAs<ViewController>() != nullptr; }));
  auto chart = device_.topViewControllerAs<ViewController>();
  // The test still holds the first chart, so its address cannot have been given to the new one,
  // and different pointers really mean different screens.
  EXPECT_NE(chart, first);
  EXPECT_EQ(letterPageEvents(), (std::vector<AnalyticsEvent>{begin, end, begin}));

  // The screen counts nothing itself: each call opens or closes one.
  chart->viewWillAppear(true);
  // Two begins now follow each other with no end between them, which a screen that remembered its
  // open page view would have prevented.
  EXPECT_EQ(letterPageEvents(), (std::vector<AnalyticsEvent>{begin, end, begin, begin}));
  chart->viewWillDisappear(false);
  chart->viewWillDisappear(true);
  // Likewise two ends in a row, and the animated flag makes no difference to what is sent.
  EXPECT_EQ(letterPageEvents(), (std::vector<AnalyticsEvent>{begin, end, begin, begin, end, end}));
  charts_.push_back(chart);
}

// The base class's handler runs first: called off the main thread, a handler stops in the
// base class's main-thread check before any page view is opened or closed.
TEST_F(LetterChartBannerTest, PageViewsComeAfterTheBaseHandler) {
  // In this style the child process starts the test program afresh and runs only as far as the
  // death statement. This suits a test where other threads may be running, which a plain fork
  // would not carry over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::pair<const char*, void (ViewController::*)(bool)> handlers[] = {
      {"viewWillAppear", &ViewController::viewWillAppear}, {"viewWillDisappear", &ViewController::viewWillDisappear}};
  // The lambda below takes its own copy of the handler through an init capture, since C++17 does
  // not let a lambda capture a structured binding directly.
  for (const auto& [name, handler] : handlers) {
    SCOPED_TRACE(name);
    // The statement runs in the child process and the matcher reads what the child wrote to
    // standard error. Analytics logging is switched on there so that a page view opened before the
    // check would leave its name in that output.
    EXPECT_DEATH(
        {
          AnalyticsClient::setLogEnabled(true);
          auto chart = std::make_shared<ViewController>(std::nullopt, nullptr);
          std::thread elsewhere([&, handler = handler] { ((*chart).*handler)(false); });
          elsewhere.join();
        },
        testing::AllOf(testing::HasSubstr(std::string("main-thread check failed: ") + name),
                       testing::Not(testing::HasSubstr("PageLetters"))));
  }
}

TEST_F(LetterChartBannerTest, MemoryWarningChangesNothing) {
  auto [chart, letters] = openChartWithTable();
  ASSERT_TRUE(chart && letters);
  // Gives the chart a player first, so that the warning has something it could wrongly release.
  ASSERT_TRUE(device_.tap(playButton(cellAt(letters, 2, 3))));
  const auto document = chart->json().node();
  const auto banner = chart->_bannerView();
  const auto player = chart->player();
  ASSERT_NE(document, nullptr);
  ASSERT_NE(banner, nullptr);
  ASSERT_NE(player, nullptr);

  device_.postMemoryWarning();
  device_.drain();
  EXPECT_EQ(chart->json().node(), document);
  EXPECT_EQ(chart->_bannerView(), banner);
  EXPECT_EQ(banner->superview(), chart->view());
  EXPECT_EQ(chart->player(), player);
  EXPECT_EQ(chart->tableView1(), letters);
  // The table must still answer from its data, so a letter table dropped on the warning would be
  // noticed here as well.
  EXPECT_EQ(letters->numberOfSections(), static_cast<std::int64_t>(realLetterTable().size()));
}

}  // namespace
