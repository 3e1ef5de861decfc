/*
 * Shows banner ads taken from an in-process source and reports their events to a delegate.
 * loadAdAndShow starts a chain: fetch takes an outcome on the client's queue, deliver handles it
 * on the main queue, scheduleRenewal waits out the interval, and renew leads back to fetch. The
 * generation number and closed_ cut off chains that are out of date. View state belongs to the
 * main thread; the ad source and the delegate reference, which the client's queue also reads, have
 * mutexes.
 */
#include "platform/services/banner/BannerAdView.h"

#include <chrono>
#include <deque>
#include <mutex>
#include <variant>

#include "platform/dispatch/dispatch.h"

namespace {

using Outcome = std::variant<BannerAd, std::shared_ptr<NSError>>;

// The device's ad source: the outcomes tests have queued, taken in order.
struct AdSource {
  std::mutex mutex;
  std::deque<Outcome> queued;
};

AdSource& adSource() {
  static auto* source = new AdSource();
  return *source;
}

Outcome takeOutcome() {
  auto& source = adSource();
  std::lock_guard lock(source.mutex);
  // With nothing queued a load succeeds with the house ad, so failures happen only when a test
  // asks for them.
  if (source.queued.empty()) return BannerAdHouseAd();
  Outcome next = std::move(source.queued.front());
  source.queued.pop_front();
  return next;
}

// The client's own thread: fetches and will-be-shown calls run here, one at a time.
const dispatch_queue_t& clientQueue() {
  static const dispatch_queue_t queue = dispatch_queue_create("banner.client");
  return queue;
}

std::shared_ptr<NSError> bannerError(BannerAdErrorCode code, std::string text) {
  return std::make_shared<NSError>(BannerAdErrorDomain, code, std::move(text));
}

}  // namespace

BannerAd BannerAdHouseAd() { return BannerAd{"Letters: one new letter every day"}; }

void BannerAdSourceSucceedNextLoad(BannerAd ad) {
  auto& source = adSource();
  std::lock_guard lock(source.mutex);
  source.queued.emplace_back(std::move(ad));
}

void BannerAdSourceFailNextLoad(std::shared_ptr<NSError> error) {
  // Replacing null here means a queued failure carries a real error by the time the delegate gets
  // it.
  if (!error) error = bannerError(BannerAdErrorNoAd, "The ad source has no ad");
  auto& source = adSource();
  std::lock_guard lock(source.mutex);
  source.queued.emplace_back(std::move(error));
}

void BannerAdSourceReset() {
  auto& source = adSource();
  std::lock_guard lock(source.mutex);
  // An outcome already taken by a fetch in progress is still delivered.
  source.queued.clear();
}

// The delegate reference, read by the main thread and by the client's thread. The banner
// clears it when it goes away, so a will-be-shown call still queued reaches nobody.
struct BannerAdView::Shared {
  mutable std::mutex mutex;
  std::weak_ptr<BannerAdViewDelegate> delegate;

  // Gives back a strong reference and releases the mutex before the caller uses it, so the
  // delegate stays alive during its call and may call setDelegate without deadlock.
  std::shared_ptr<BannerAdViewDelegate> lockDelegate() const {
    std::lock_guard lock(mutex);
    return delegate.lock();
  }
};

BannerAdView::BannerAdView(CGRect frame, std::string applicationKey, std::string placementId)
    : UIView(frame),
      applicationKey_(std::move(applicationKey)),
      placementId_(std::move(placementId)),
      shared_(std::make_shared<Shared>()) {}

BannerAdView::~BannerAdView() {
  // Queued blocks may keep Shared alive after the banner, which is why the reference is cleared
  // and not left to die with it. A call that has already locked the delegate still runs.
  std::lock_guard lock(shared_->mutex);
  shared_->delegate.reset();
}

std::shared_ptr<BannerAdView> BannerAdView::self() { return sharedAs<BannerAdView>(); }

const std::string& BannerAdView::applicationKey() const { return applicationKey_; }
const std::string& BannerAdView::placementId() const { return placementId_; }

std::shared_ptr<BannerAdViewDelegate> BannerAdView::delegate() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return shared_->lockDelegate();
}

void BannerAdView::setDelegate(const std::weak_ptr<BannerAdViewDelegate>& delegate) {
  PLATFORM_ASSERT_MAIN_THREAD();
  std::lock_guard lock(shared_->mutex);
  shared_->delegate = delegate;
}

std::shared_ptr<UIViewController> BannerAdView::presentingViewController() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return presentingViewController_.lock();
}

void BannerAdView::setPresentingViewController(const std::weak_ptr<UIViewController>& viewController) {
  PLATFORM_ASSERT_MAIN_THREAD();
  presentingViewController_ = viewController;
}

std::int32_t BannerAdView::refreshInterval() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return refreshInterval_;
}

void BannerAdView::setRefreshInterval(std::int32_t seconds) {
  PLATFORM_ASSERT_MAIN_THREAD();
  // Read when the next renewal is scheduled: a timer already running keeps its old interval, and
  // zero or less schedules no more.
  refreshInterval_ = seconds;
}

bool BannerAdView::locationEnabled() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return locationEnabled_;
}

void BannerAdView::setLocationEnabled(bool enabled) {
  PLATFORM_ASSERT_MAIN_THREAD();
  locationEnabled_ = enabled;
}

bool BannerAdView::showCloseButton() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return showCloseButton_;
}

void BannerAdView::setShowCloseButton(bool show) {
  PLATFORM_ASSERT_MAIN_THREAD();
  showCloseButton_ = show;
}

// Reports the first problem found, in this order: with both texts empty, the application key is
// named. The controller is held weakly, so a banner that passed at load can fail here at a later
// renewal.
std::shared_ptr<NSError> BannerAdView::setUpProblem() const {
  if (applicationKey_.empty())
    return bannerError(BannerAdErrorEmptyApplicationKey, "The banner's application key is empty");
  if (placementId_.empty())
    return bannerError(BannerAdErrorEmptyPlacementId, "The banner's placement identifier is empty");
  if (presentingViewController_.expired())
    return bannerError(BannerAdErrorNoPresentingViewController, "The banner has no presenting view controller");
  return nullptr;
}

void BannerAdView::loadAdAndShow() {
  PLATFORM_ASSERT_MAIN_THREAD();
  // Keeps the banner alive until return, as the delegate may drop the last other reference in its
  // call.
  auto keep = self();
  // Makes results and renewals of earlier loads stale. After two quick loads generation_ is 2, so
  // the result carrying 1 is dropped, although it has used up an outcome of the source.
  const std::uint64_t generation = ++generation_;
  // Lets a closed banner receive ads again; it does not put the view back into the superview
  // tapClose removed it from.
  closed_ = false;
  if (auto problem = setUpProblem()) {
    // Reported before loadAdAndShow returns, and no renewal is scheduled.
    if (auto delegate = shared_->lockDelegate()) delegate->adFailedToReceive(problem);
    return;
  }
  fetch(generation);
}

void BannerAdView::fetch(std::uint64_t generation) {
  std::weak_ptr<BannerAdView> weak = self();
  dispatch_async(clientQueue(), [weak, generation] {
    // A banner gone meanwhile takes no ad from the source.
    if (weak.expired()) return;
    Outcome outcome = takeOutcome();
    dispatch_async(dispatch_get_main_queue(), [weak, generation, outcome = std::move(outcome)] {
      auto view = weak.lock();
      if (!view) return;
      if (auto* ad = std::get_if<BannerAd>(&outcome))
        view->deliver(generation, *ad, nullptr);
      else
        view->deliver(generation, std::nullopt, std::get<std::shared_ptr<NSError>>(outcome));
    });
  });
}

void BannerAdView::deliver(std::uint64_t generation, std::optional<BannerAd> ad, std::shared_ptr<NSError> error) {
  // A result of an earlier loadAdAndShow, or one that arrives after the user closed the
  // banner, is dropped.
  if (generation != generation_ || closed_) return;
  if (ad) {
    // Only a success replaces the ad; after a failed renewal the earlier one stays.
    ad_ = std::move(ad);
    if (auto delegate = shared_->lockDelegate()) delegate->adReceived();
    // Captures the shared delegate reference and not the view, so a waiting call does not prolong
    // the banner's life.
    dispatch_async(clientQueue(), [shared = shared_] {
      auto delegate = shared->lockDelegate();
      if (!delegate) return;
      // Arrives on the client's queue, unlike the other events, which come on the main thread. A
      // slow implementation holds up the fetches queued behind it.
      delegate->adWillBeShown();
      // The delegate is usually a screen: let go of it on the main thread, so that it is
      // never destroyed here even when its screen went away during the call.
      dispatch_async(dispatch_get_main_queue(), [delegate = std::move(delegate)]() mutable { delegate.reset(); });
    });
  } else if (auto delegate = shared_->lockDelegate()) {
    delegate->adFailedToReceive(error);
  }
  // Failures are followed by a renewal too. It is scheduled after the delegate's call, so an
  // interval set in adReceived or adFailedToReceive already counts.
  scheduleRenewal(generation);
}

void BannerAdView::scheduleRenewal(std::uint64_t generation) {
  if (refreshInterval_ <= 0) return;
  std::weak_ptr<BannerAdView> weak = self();
  // The interval runs from delivery, not from the fetch: with 30, renew comes 30 seconds after the
  // delegate heard of the result.
  dispatch_after(std::chrono::seconds(refreshInterval_), dispatch_get_main_queue(), [weak, generation] {
    if (auto view = weak.lock()) view->renew(generation);
  });
}

void BannerAdView::renew(std::uint64_t generation) {
  if (generation != generation_ || closed_) return;
  // Off screen: nothing is fetched now; the banner looks again one interval later.
  if (!window()) return scheduleRenewal(generation);
  // A problem here ends the chain; only another loadAdAndShow starts it again.
  if (auto problem = setUpProblem()) {
    if (auto delegate = shared_->lockDelegate()) delegate->adFailedToReceive(problem);
    return;
  }
  // Passes the same generation on, so deliver accepts the renewed ad as part of the current load.
  fetch(generation);
}

std::optional<BannerAd> BannerAdView::ad() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return ad_;
}

bool BannerAdView::isCloseButtonVisible() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return showCloseButton_ && ad_ && !closed_;
}

bool BannerAdView::isClosed() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return closed_;
}

bool BannerAdView::tapAd() {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (!ad_ || closed_) return false;
  auto keep = self();
  if (auto delegate = shared_->lockDelegate()) delegate->adClicked();
  // Locked a second time because adClicked may have changed or released the delegate.
  if (auto delegate = shared_->lockDelegate()) delegate->adWillLeaveApplication();
  return true;
}

bool BannerAdView::tapClose() {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (!isCloseButtonVisible()) return false;
  // The superview may hold the last reference, and removeFromSuperview would then destroy the
  // banner inside its own method.
  auto keep = self();
  // Set before the delegate is told, so a tapClose from within adWillClose returns false and does
  // not repeat the event.
  closed_ = true;
  if (auto delegate = shared_->lockDelegate()) delegate->adWillClose();
  removeFromSuperview();
  return true;
}
