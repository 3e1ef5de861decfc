/*
 * Takes BannerAdView through whole loads, taps, renewals and teardown, and checks what its
 * delegate hears, in which order and on which thread. A test scripts the ad source, calls
 * loadAdAndShow and then pumps the main queue until the state it waits for appears, because an
 * arriving ad is delivered only while the queue runs. Delegates write to a locked EventLog that
 * they share with the test, so the log can still be read once a delegate is gone. The scripted
 * source is global state, which is why the fixture resets it around each test.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/dispatch.h"
#include "platform/services/banner/BannerAdView.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kKey = "1234567890";
constexpr const char* kPlacement = "1234567890123456";

// What a delegate heard, written from the main thread and from the client's thread.
class EventLog {
 public:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  // Returns a copy made under the lock, so a test can compare it at leisure while the client's
  // thread goes on adding.
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::size_t countOf(const std::string& event) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(events_.begin(), events_.end(), event));
  }
  // Takes no lock of its own: countOf locks the mutex, and a std::mutex must not be locked twice
  // by one thread.
  bool has(const std::string& event) const { return countOf(event) > 0; }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// Answers all six callbacks. Each event is logged with the thread it came on: "received@main",
// "shown@client", ...
class RecordingDelegate : public BannerAdViewDelegate {
 public:
  explicit RecordingDelegate(std::shared_ptr<EventLog> log) : log_(std::move(log)) {}

  void adReceived() override {
    note("received");
    // The exchange empties the member before the call, which is what makes the hook run once. The
    // function then lives in a temporary until the call ends, so a hook that drops the delegate
    // does not destroy its own closure, and nothing here touches the delegate afterwards.
    if (onReceived) std::exchange(onReceived, nullptr)();
  }
  void adFailedToReceive(std::shared_ptr<NSError> error) override {
    // Stored before the event is logged, so a test that waits for the log to fill finds the error
    // in place.
    lastError = error;
    // Code 77 arriving on the main thread is logged as "failed 77@main", a null error as "failed
    // without error@main".
    note("failed " + (error ? std::to_string(error->code()) : std::string("without error")));
  }
  void adWillLeaveApplication() override { note("leave"); }
  void adWillBeShown() override { note("shown"); }
  void adClicked() override { note("click"); }
  void adWillClose() override { note("close"); }

  std::shared_ptr<NSError> lastError;
  // Runs once, inside the next adReceived.
  std::function<void()> onReceived;

 private:
  // Whatever thread is not the main one counts as the client's.
  void note(const std::string& event) { log_->add(event + (isMainThread() ? "@main" : "@client")); }
  std::shared_ptr<EventLog> log_;
};

// Answers only two of the callbacks, as a screen may; the others keep their defaults.
class ClickAndCloseDelegate : public BannerAdViewDelegate {
 public:
  explicit ClickAndCloseDelegate(std::shared_ptr<EventLog> log) : log_(std::move(log)) {}
  void adClicked() override { log_->add("click"); }
  void adWillClose() override { log_->add("close"); }

 private:
  std::shared_ptr<EventLog> log_;
};

// Bounds each wait, so a callback that never comes fails the caller's ASSERT_TRUE instead of
// hanging the run.
bool pump(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5000ms) {
  return runMainQueueUntil(condition, timeout);
}

class BannerAdViewTest : public ::testing::Test {
 protected:
  void SetUp() override { BannerAdSourceReset(); }
  void TearDown() override { BannerAdSourceReset(); }

  // A banner set up as the screens do, in the window, with a recording delegate.
  std::shared_ptr<BannerAdView> makeBanner(const std::shared_ptr<BannerAdViewDelegate>& delegate,
                                           std::string key = kKey, std::string placement = kPlacement) {
    auto banner = std::make_shared<BannerAdView>(CGRectMake(0, 518, 320, 50), std::move(key), std::move(placement));
    banner->setDelegate(delegate);
    banner->setPresentingViewController(presenter);
    // Longer than the five seconds a pump may take, so no renewal disturbs a test that waits for
    // one load. Tests about renewal set one second instead.
    banner->setRefreshInterval(30);
    banner->setLocationEnabled(false);
    banner->setShowCloseButton(true);
    // Being in a window matters for renewal. A test that needs the banner destroyed takes it off
    // its superview before dropping its own reference.
    window->addSubview(banner);
    return banner;
  }

  std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 568));
  // The fixture owns the presenter and the delegate because a banner keeps neither alive; without
  // these members both would be gone before a load.
  std::shared_ptr<UIViewController> presenter = std::make_shared<UIViewController>(std::nullopt, nullptr);
  std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>(log);
};

TEST_F(BannerAdViewTest, AnIncompleteSetUpFailsFromInsideLoadAdAndShowAndFetchesNothing) {
  struct Case {
    const char* name;
    std::string key;
    std::string placement;
    // Set keeps the fixture's presenter, Never clears it with an empty weak pointer, and Gone
    // names one that is destroyed before the load starts.
    enum { Set, Never, Gone } presenter;
    BannerAdErrorCode code;
    const char* says;
  };
  const Case cases[] = {
      {"empty application key", "", kPlacement, Case::Set, BannerAdErrorEmptyApplicationKey, "application key"},
      {"empty placement identifier", kKey, "", Case::Set, BannerAdErrorEmptyPlacementId, "placement identifier"},
      {"both empty: the key is named", "", "", Case::Set, BannerAdErrorEmptyApplicationKey, "application key"},
      {"no presenting view controller", kKey, kPlacement, Case::Never, BannerAdErrorNoPresentingViewController,
       "presenting view controller"},
      {"presenting view controller gone", kKey, kPlacement, Case::Gone, BannerAdErrorNoPresentingViewController,
       "presenting view controller"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log->clear();
    BannerAdSourceReset();
    // Queued as a probe: a load that went on to fetch in spite of the bad set-up would use this ad
    // up.
    BannerAdSourceSucceedNextLoad(BannerAd{"Queued ad"});

    auto banner = makeBanner(delegate, c.key, c.placement);
    // makeBanner has already set the fixture's presenter, so it has to be cleared here.
    if (c.presenter != Case::Set) banner->setPresentingViewController(std::weak_ptr<UIViewController>());
    if (c.presenter == Case::Gone) {
      auto shortLived = std::make_shared<UIViewController>(std::nullopt, nullptr);
      // shortLived is the only owner, so the presenter dies at the end of this block, before
      // loadAdAndShow looks for it.
      banner->setPresentingViewController(shortLived);
    }
    banner->loadAdAndShow();

    // Reported before loadAdAndShow returned.
    EXPECT_EQ(log->events(), (std::vector<std::string>{"failed " + std::to_string(c.code) + "@main"}));
    // Stops the test here on null, since the next checks dereference the error.
    ASSERT_NE(delegate->lastError, nullptr);
    EXPECT_EQ(delegate->lastError->domain(), BannerAdErrorDomain);
    EXPECT_NE(delegate->lastError->description().find(c.says), std::string::npos) << delegate->lastError->description();
    EXPECT_EQ(banner->ad(), std::nullopt);

    // The queued ad was not taken: the next complete banner gets it.
    auto check = makeBanner(nullptr);
    // This banner has no delegate, so its load adds nothing to the log and the wait below watches
    // ad() instead.
    check->loadAdAndShow();
    ASSERT_TRUE(pump([&] { return check->ad().has_value(); }));
    EXPECT_EQ(check->ad(), BannerAd{"Queued ad"});
    // Asked again after the queue has run, to catch an ad that reached the failed banner late.
    EXPECT_EQ(banner->ad(), std::nullopt);
  }
}

TEST_F(BannerAdViewTest, AnAdIsReceivedOnTheMainQueueThenShownFromTheClientsThread) {
  struct Case {
    const char* name;
    // Empty means nothing is queued for this load, and the source then answers with the house ad.
    std::optional<BannerAd> queued;
    BannerAd expected;
  };
  const Case cases[] = {
      {"queued ad", BannerAd{"Spring lessons"}, BannerAd{"Spring lessons"}},
      {"house ad", std::nullopt, BannerAdHouseAd()},
  };
  ASSERT_FALSE(BannerAdHouseAd().title.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log->clear();
    if (c.queued) BannerAdSourceSucceedNextLoad(*c.queued);
    auto banner = makeBanner(delegate);
    banner->loadAdAndShow();
    EXPECT_TRUE(log->events().empty()) << "the ad arrives after loadAdAndShow has returned";
    EXPECT_FALSE(banner->isCloseButtonVisible());

    // Will-be-shown is the last event of a load. Waiting for it lets the next line compare the
    // whole log without running too early.
    ASSERT_TRUE(pump([&] { return log->has("shown@client"); }));
    EXPECT_EQ(log->events(), (std::vector<std::string>{"received@main", "shown@client"}));
    EXPECT_EQ(banner->ad(), c.expected);
    EXPECT_TRUE(banner->isCloseButtonVisible());
  }
}

TEST_F(BannerAdViewTest, AFailureOfTheAdSourceReachesTheDelegateOnTheMainQueue) {
  const auto outage = std::make_shared<NSError>(BannerAdErrorDomain, 77, "The ad service is down");
  BannerAdSourceFailNextLoad(outage);
  auto banner = makeBanner(delegate);
  banner->loadAdAndShow();
  ASSERT_TRUE(pump([&] { return !log->events().empty(); }));
  EXPECT_EQ(log->events(), (std::vector<std::string>{"failed 77@main"}));
  // Compares the pointers, so the very error object given to the source has to arrive, not an
  // equal one.
  EXPECT_EQ(delegate->lastError, outage);
  EXPECT_EQ(banner->ad(), std::nullopt);
  EXPECT_FALSE(banner->tapAd()) << "no ad to tap";
  EXPECT_FALSE(banner->tapClose()) << "no close control without an ad";

  // A failure that names no error gets the client's own.
  log->clear();
  // The same banner loads again, which also shows that a failure leaves it usable.
  BannerAdSourceFailNextLoad();
  banner->loadAdAndShow();
  ASSERT_TRUE(pump([&] { return !log->events().empty(); }));
  EXPECT_EQ(log->events(), (std::vector<std::string>{"failed " + std::to_string(BannerAdErrorNoAd) + "@main"}));
}

TEST_F(BannerAdViewTest, ATapGivesClickedThenWillLeave) {
  auto banner = makeBanner(delegate);
  EXPECT_FALSE(banner->tapAd()) << "nothing to tap before an ad arrives";
  banner->loadAdAndShow();
  ASSERT_TRUE(pump([&] { return log->has("shown@client"); }));
  // Drops the events of the load, so that the comparison below sees only those of the tap.
  log->clear();

  // Nothing is pumped between the tap and the check, so both callbacks must run inside tapAd.
  EXPECT_TRUE(banner->tapAd());
  EXPECT_EQ(log->events(), (std::vector<std::string>{"click@main", "leave@main"}));
  EXPECT_EQ(banner->superview(), window) << "a tap leaves the banner where it is";
}

TEST_F(BannerAdViewTest, TheCloseControlGivesWillCloseAndTakesTheBannerOffItsSuperview) {
  for (bool closeButton : {true, false}) {
    SCOPED_TRACE(closeButton ? "close button on" : "close button off");
    log->clear();
    auto screenView = std::make_shared<UIView>(CGRectMake(0, 0, 320, 568));
    window->addSubview(screenView);
    auto banner = makeBanner(delegate);
    banner->setShowCloseButton(closeButton);
    // Moves the banner from the window into screenView, which is itself in the window. The checks
    // on superview and subviews then concern a view that holds nothing else.
    screenView->addSubview(banner);
    banner->loadAdAndShow();
    ASSERT_TRUE(pump([&] { return log->has("shown@client"); }));
    log->clear();

    EXPECT_EQ(banner->tapClose(), closeButton);
    if (closeButton) {
      EXPECT_EQ(log->events(), (std::vector<std::string>{"close@main"}));
      EXPECT_EQ(banner->superview(), nullptr);
      EXPECT_TRUE(screenView->subviews().empty());
      EXPECT_TRUE(banner->isClosed());
      // A closed banner still had an ad when it was tapped shut, so these two refusals come from
      // its being closed.
      EXPECT_FALSE(banner->tapAd());
      EXPECT_FALSE(banner->tapClose());
    } else {
      EXPECT_TRUE(log->events().empty());
      EXPECT_EQ(banner->superview(), screenView);
      EXPECT_FALSE(banner->isClosed());
    }
    // Leaves the window without this pass's view before the next pass adds its own.
    screenView->removeFromSuperview();
  }
}

TEST_F(BannerAdViewTest, OnlyTheCallbacksTheDelegateImplementsReachIt) {
  auto partial = std::make_shared<ClickAndCloseDelegate>(log);
  auto banner = makeBanner(partial);
  banner->setRefreshInterval(1);
  // Meant for the load on the next line. The silent banner loads later and so does not receive
  // this failure.
  BannerAdSourceFailNextLoad();
  banner->loadAdAndShow();
  // A delegate that answers nothing at all, like the lesson page, is valid too.
  auto silentDelegate = std::make_shared<BannerAdViewDelegate>();
  auto silent = makeBanner(silentDelegate);
  silent->loadAdAndShow();
  ASSERT_TRUE(pump([&] { return silent->ad().has_value(); }));
  // The failure went to the default; the renewal one interval later brings an ad.
  ASSERT_TRUE(pump([&] { return banner->ad().has_value(); }));

  EXPECT_TRUE(banner->tapAd());
  EXPECT_TRUE(banner->tapClose());
  EXPECT_TRUE(silent->tapAd());
  EXPECT_TRUE(silent->tapClose());
  // Received, shown, leave and failed all went to the defaults, so the log holds just the two
  // overridden callbacks, in tap order.
  EXPECT_EQ(log->events(), (std::vector<std::string>{"click", "close"}));
}

TEST_F(BannerAdViewTest, TheAdIsRenewedEveryIntervalWhileTheBannerIsInAWindow) {
  BannerAdSourceSucceedNextLoad(BannerAd{"First"});
  BannerAdSourceSucceedNextLoad(BannerAd{"Second"});
  auto banner = makeBanner(delegate);
  banner->setRefreshInterval(1);
  // Taken before the load, so the time to the second ad covers at least one full interval however
  // soon the first one came.
  const auto started = std::chrono::steady_clock::now();
  banner->loadAdAndShow();
  ASSERT_TRUE(pump([&] { return banner->ad() == BannerAd{"First"}; }));
  ASSERT_TRUE(pump([&] { return banner->ad() == BannerAd{"Second"}; }));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s) << "the interval is in seconds";
  // ad() already gives the second ad while its will-be-shown may still be pending on the client's
  // thread, hence a separate wait.
  ASSERT_TRUE(pump([&] { return log->countOf("shown@client") == 2; }));
  EXPECT_EQ(log->countOf("received@main"), 2u);
}

TEST_F(BannerAdViewTest, RenewingPausesWhileTheBannerIsOffScreenAndGoesOnWhenItIsBack) {
  auto banner = makeBanner(delegate);
  banner->setRefreshInterval(1);
  banner->loadAdAndShow();
  ASSERT_TRUE(pump([&] { return log->countOf("received@main") == 1; }));
  auto offScreen = std::make_shared<UIView>(CGRectMake(0, 0, 320, 568));
  // offScreen belongs to no window, so moving the banner there takes it off screen without
  // destroying it.
  offScreen->addSubview(banner);
  ASSERT_EQ(banner->window(), nullptr);

  // A banner on screen renews meanwhile, twice, one interval apart.
  auto otherLog = std::make_shared<EventLog>();
  auto otherDelegate = std::make_shared<RecordingDelegate>(otherLog);
  auto onScreen = makeBanner(otherDelegate);
  onScreen->setRefreshInterval(1);
  onScreen->loadAdAndShow();
  // The other banner serves as the clock. Its three arrivals span two intervals of one second,
  // time enough for the first banner to have renewed if it were not paused.
  ASSERT_TRUE(pump([&] { return otherLog->countOf("received@main") >= 3; }));
  EXPECT_EQ(log->countOf("received@main"), 1u) << "no renewal while off screen";

  window->addSubview(banner);
  ASSERT_TRUE(pump([&] { return log->countOf("received@main") == 2; }));
}

TEST_F(BannerAdViewTest, NeitherTimersNorTheClientKeepBannersDelegatesOrPresentersAlive) {
  auto banner = makeBanner(delegate);
  banner->loadAdAndShow();
  // Lets the load finish first, so that what is tested is the waiting renewal and not a fetch
  // under way.
  ASSERT_TRUE(pump([&] { return log->has("shown@client"); }));
  std::weak_ptr<BannerAdView> weakBanner = banner;
  std::weak_ptr<RecordingDelegate> weakDelegate = delegate;
  std::weak_ptr<UIViewController> weakPresenter = presenter;
  // The renewal is due in 30 seconds.
  banner->removeFromSuperview();
  banner.reset();
  delegate.reset();
  presenter.reset();
  // Checked without pumping: the pending timer must not hold the banner even for a moment.
  EXPECT_TRUE(weakBanner.expired());
  EXPECT_TRUE(weakPresenter.expired());
  // The client's thread hands the delegate it called back to the main queue to let go of it.
  EXPECT_TRUE(pump([&] { return weakDelegate.expired(); }));
}

TEST_F(BannerAdViewTest, ABannerGoneBeforeItsAdArrivesTellsItsDelegateNothing) {
  auto banner = makeBanner(delegate);
  banner->loadAdAndShow();
  // The queue has not been pumped since the load began, so the ad cannot have been delivered yet.
  banner->removeFromSuperview();
  banner.reset();
  // The client works in order: once a later banner has its ad shown, the first one's fetch
  // is long over.
  auto laterLog = std::make_shared<EventLog>();
  auto laterDelegate = std::make_shared<RecordingDelegate>(laterLog);
  auto later = makeBanner(laterDelegate);
  later->loadAdAndShow();
  ASSERT_TRUE(pump([&] { return laterLog->has("shown@client"); }));
  // Runs what is still queued, so a stray callback for the first banner would show up in the log.
  drainMainQueue();
  EXPECT_TRUE(log->events().empty());
}

// Delegates dropped at each stage of a load: right after loadAdAndShow, inside adReceived
// (before will-be-shown runs on the client's thread), or kept. Under ThreadSanitizer this also
// shows that the client's thread reads the delegate without racing with its destruction.
TEST_F(BannerAdViewTest, ADelegateThatIsGoneGetsNoFurtherCallback) {
  enum Stage { AfterLoad, InsideReceived, Kept };
  struct Run {
    Stage stage;
    std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
    std::shared_ptr<RecordingDelegate> delegate;
    std::shared_ptr<BannerAdView> banner;
  };
  // Sized once and not changed later: the hooks below capture their run by reference, and growth
  // would move the elements. Thirty runs give ten of each stage, and the last one, 29 % 3 = 2, is
  // Kept, so its log does get the "shown@client" awaited below.
  std::vector<Run> runs(30);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    auto& run = runs[i];
    run.stage = static_cast<Stage>(i % 3);
    run.delegate = std::make_shared<RecordingDelegate>(run.log);
    run.banner = makeBanner(run.delegate);
    if (run.stage == InsideReceived) run.delegate->onReceived = [&run] { run.delegate.reset(); };
    run.banner->loadAdAndShow();
    if (run.stage == AfterLoad) run.delegate.reset();
  }
  ASSERT_TRUE(pump([&] {
    for (auto& run : runs)
      if (!run.banner->ad()) return false;
    return runs.back().log->has("shown@client");
  }));
  // The last banner's will-be-shown came after all the others' on the client's thread.
  drainMainQueue();
  // Indexed by Stage, so the rows must stay in the order of the enumerators.
  const std::vector<std::string> expected[] = {
      {},
      {"received@main"},
      {"received@main", "shown@client"},
  };
  for (auto& run : runs) EXPECT_EQ(run.log->events(), expected[run.stage]) << "stage " << run.stage;
}

// A screen like the letter chart: the banner's owner, delegate and presenting view controller.
class BannerScreen : public UIViewController, public BannerAdViewDelegate {
 public:
  BannerScreen() : UIViewController(std::nullopt, nullptr) {}
  ~BannerScreen() override { destroyedOnMainThread = isMainThread() ? 1 : 0; }

  void adWillBeShown() override {
    // Tells the test that the client's thread is inside the call. The wait that follows has a time
    // limit, so a test that stops early does not leave that thread spinning for good.
    inWillBeShown = true;
    // Holds the call open until the main thread has let go of the screen.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!released && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  }

  // The screen owns the banner while the banner refers back to it only weakly, so the two form no
  // cycle.
  std::shared_ptr<BannerAdView> bannerView;
  // These flags are static because the test reads them after the screen is destroyed.
  static inline std::atomic<bool> inWillBeShown{false};
  static inline std::atomic<bool> released{false};
  // -1 until the screen is destroyed, then 1 for the main thread or 0 for another.
  static inline std::atomic<int> destroyedOnMainThread{-1};
};

TEST_F(BannerAdViewTest, AScreenReleasedDuringWillBeShownIsDestroyedOnTheMainThread) {
  auto screen = std::make_shared<BannerScreen>();
  screen->bannerView = std::make_shared<BannerAdView>(CGRectMake(0, 518, 320, 50), kKey, kPlacement);
  screen->bannerView->setDelegate(screen);
  screen->bannerView->setPresentingViewController(screen);
  screen->view()->addSubview(screen->bannerView);
  screen->bannerView->loadAdAndShow();

  ASSERT_TRUE(pump([&] { return BannerScreen::inWillBeShown.load(); }));
  std::weak_ptr<BannerScreen> weak = screen;
  // Drops the test's reference while the client's thread is still inside the callback.
  screen.reset();
  // Must follow the reset. Were the call let go first, the client could finish with the screen
  // while the test still owned it, and the case would go untested.
  BannerScreen::released = true;
  ASSERT_TRUE(pump([&] { return weak.expired(); }));
  EXPECT_EQ(BannerScreen::destroyedOnMainThread.load(), 1);
}

}  // namespace
