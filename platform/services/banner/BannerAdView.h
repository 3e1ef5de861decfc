// The banner-advertisement client: a banner view that gets ads from the device's ad source,
// shows them, renews them while it is on screen and reports their events to its delegate.
//
// The client sends nothing over the network: the device's ad source hands out a house ad
// bundled with the platform unless a test has queued other outcomes (see BannerAdSource*).
//
// Threads: the banner's operations run on the main thread. The delegate hears adReceived,
// adFailedToReceive, adClicked, adWillLeaveApplication and adWillClose on the main thread
// (adFailedToReceive also synchronously from inside loadAdAndShow when the set-up is
// incomplete), and adWillBeShown on the client's own thread.
//
// Ownership: the banner holds its delegate and its presenting view controller weakly; no
// block or timer of the client keeps a banner, its delegate or its presenting view controller
// alive, and a delegate that is gone is told nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/NSError.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"

// Errors the client reports, in BannerAdErrorDomain.
inline constexpr const char* BannerAdErrorDomain = "BannerAdErrorDomain";
enum BannerAdErrorCode : std::int64_t {
  BannerAdErrorEmptyApplicationKey = 1,
  BannerAdErrorEmptyPlacementId = 2,
  BannerAdErrorNoPresentingViewController = 3,
  // The ad source had no ad (the code a test's failure uses when it names none).
  BannerAdErrorNoAd = 4,
};

// The banner's delegate. Every callback is optional; the defaults do nothing.
class BannerAdViewDelegate {
 public:
  virtual ~BannerAdViewDelegate() = default;
  // An ad was received and is shown (main thread).
  virtual void adReceived() {}
  // Getting an ad failed, or the set-up is incomplete (main thread).
  virtual void adFailedToReceive(std::shared_ptr<NSError> error) { (void)error; }
  // A tap on the ad leaves the application (main thread, right after adClicked).
  virtual void adWillLeaveApplication() {}
  // The received ad is about to be shown (the client's own thread, never the main thread).
  virtual void adWillBeShown() {}
  // The ad was tapped (main thread).
  virtual void adClicked() {}
  // The user closed the banner with its close control (main thread); the banner is then
  // taken off its superview.
  virtual void adWillClose() {}
};

// One ad as the banner shows it.
struct BannerAd {
  std::string title;
  bool operator==(const BannerAd&) const = default;
};

class BannerAdView : public UIView {
 public:
  // A banner with frame, the application key and the placement identifier given by the ad
  // service. Nothing is loaded until loadAdAndShow.
  BannerAdView(CGRect frame, std::string applicationKey, std::string placementId);
  ~BannerAdView() override;

  const std::string& applicationKey() const;
  const std::string& placementId() const;

  std::shared_ptr<BannerAdViewDelegate> delegate() const;
  void setDelegate(const std::weak_ptr<BannerAdViewDelegate>& delegate);

  // The view controller on top of which what follows a tap on the ad is presented; must be
  // set before loadAdAndShow.
  std::shared_ptr<UIViewController> presentingViewController() const;
  void setPresentingViewController(const std::weak_ptr<UIViewController>& viewController);

  // Seconds between renewals of the ad while the banner is in a window; 0 or less: never
  // renewed. 30 unless set.
  std::int32_t refreshInterval() const;
  void setRefreshInterval(std::int32_t seconds);

  // Whether the client may use the device's location for its ads; off unless set. The
  // terminal device has no location, so this only records the choice.
  bool locationEnabled() const;
  void setLocationEnabled(bool enabled);

  // Whether the banner offers a close control while it shows an ad; off unless set.
  bool showCloseButton() const;
  void setShowCloseButton(bool show);

  // Returns at once. With an empty application key, an empty placement identifier or no
  // presenting view controller (checked in that order), adFailedToReceive is called before
  // this returns, with an error that says which, and nothing is fetched. Otherwise the ad is
  // fetched from the ad source on the client's thread; then adReceived (main queue) and
  // adWillBeShown (client's thread), or adFailedToReceive (main queue). After each outcome
  // the next renewal is due refreshInterval seconds later; it fetches only while the banner
  // is in a window and not closed, and stops for good once the banner is gone or closed.
  // A second call starts over: renewals of the earlier call stop.
  void loadAdAndShow();

  // The ad shown now; none before the first ad arrives (a failure keeps the ad shown).
  std::optional<BannerAd> ad() const;
  // Whether the close control is shown: the close button is on, an ad is shown and the
  // banner has not been closed.
  bool isCloseButtonVisible() const;
  // Whether the user has closed the banner.
  bool isClosed() const;

  // The user's finger, for the device and tests. A tap on the ad: adClicked, then
  // adWillLeaveApplication; false and nothing when no ad is shown or the banner is closed.
  bool tapAd();
  // A tap on the close control: adWillClose, then the banner leaves its superview and stops
  // renewing; false and nothing when the close control is not shown.
  bool tapClose();

  // State the client's thread shares with the main thread; defined with the implementation.
  struct Shared;

 private:
  void fetch(std::uint64_t generation);
  void deliver(std::uint64_t generation, std::optional<BannerAd> ad, std::shared_ptr<NSError> error);
  void scheduleRenewal(std::uint64_t generation);
  void renew(std::uint64_t generation);
  std::shared_ptr<NSError> setUpProblem() const;
  std::shared_ptr<BannerAdView> self();

  std::string applicationKey_;
  std::string placementId_;
  std::shared_ptr<Shared> shared_;
  std::weak_ptr<UIViewController> presentingViewController_;
  std::int32_t refreshInterval_ = 30;
  bool locationEnabled_ = false;
  bool showCloseButton_ = false;
  bool closed_ = false;
  std::uint64_t generation_ = 0;
  std::optional<BannerAd> ad_;
};

// The device's ad source, shared by every banner of the process. Each fetch (a first load or
// a renewal) takes the oldest queued outcome, or the house ad when none is queued. Safe from
// any thread.
//
// The ad bundled with the platform.
BannerAd BannerAdHouseAd();
// Queues an outcome: the next fetch without an earlier queued outcome gets ad, or fails with
// error (nullptr: a BannerAdErrorNoAd error).
void BannerAdSourceSucceedNextLoad(BannerAd ad);
void BannerAdSourceFailNextLoad(std::shared_ptr<NSError> error = nullptr);
// Drops the queued outcomes: every fetch gets the house ad again.
void BannerAdSourceReset();
