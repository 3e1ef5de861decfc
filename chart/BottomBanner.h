// The bottom banner: the banner advertisement that the letter chart and the lesson page show
// along the bottom edge of the device's screen, set up in one way for both.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

#include "BuildSettings.h"
#include "platform/services/banner/BannerAdView.h"
#include "platform/uikit/UIGeometry.h"
#include "platform/uikit/UIViewController.h"

// The banner's height in points, and the seconds between renewals of its ad.
inline constexpr double kBottomBannerHeight = 50;
inline constexpr std::int32_t kBottomBannerRefreshInterval = 30;

// The banner's frame: the full width of the main screen and kBottomBannerHeight high, along
// its bottom edge (x 0, y the main screen's height minus 50). It is taken from the main
// screen's bounds, not from the screen's view, whatever size or place that view has.
CGRect bottomBannerFrame();

// Sets up the bottom banner of screen, as the last step of its view-load handler:
//   1. the frame from bottomBannerFrame();
//   2. a new banner with the frame, the advertising application key and the banner placement
//      identifier of the build settings, stored in the screen's _bannerView;
//   3. the screen as the banner's delegate and 4. as its presenting view controller (both
//      held weakly by the banner, so the banner never keeps its screen alive);
//   5. refresh interval 30 seconds, 6. location use off, 7. close button on;
//   8. the banner added to the screen's view, on top of its other subviews;
//   9. load and show, last, once the banner is set up and in the view.
// Screen is the screen's class: a UIViewController that is a BannerAdViewDelegate (the
// callbacks it does not answer do nothing) with a setter set_bannerView taking a
// std::shared_ptr<BannerAdView>; it must be owned by a shared_ptr, as screens always are.
// Banner is the banner's class, BannerAdView or a class derived from it that takes the same
// constructor arguments; the calls above are made through it. Runs on the main thread.
//
//   void DetailViewController::viewDidLoad() {
//     UIViewController::viewDidLoad();
//     ...
//     setUpBottomBanner(*this);
//   }
template <class Screen, class Banner = BannerAdView>
void setUpBottomBanner(Screen& screen) {
  static_assert(std::is_base_of_v<UIViewController, Screen>, "the banner's screen is a view controller");
  static_assert(std::is_base_of_v<BannerAdViewDelegate, Screen>, "the screen is the banner's delegate");
  static_assert(std::is_base_of_v<BannerAdView, Banner>, "the banner is a banner view");

  const CGRect frame = bottomBannerFrame();
  auto banner = std::make_shared<Banner>(frame, BuildSettings::kAdAppKey, BuildSettings::kAdPlacementId);
  screen.set_bannerView(banner);

  auto self = screen.template sharedAs<Screen>();
  banner->setDelegate(std::weak_ptr<BannerAdViewDelegate>(self));
  banner->setPresentingViewController(std::weak_ptr<UIViewController>(self));
  banner->setRefreshInterval(kBottomBannerRefreshInterval);
  banner->setLocationEnabled(false);
  banner->setShowCloseButton(true);
  screen.view()->addSubview(banner);
  banner->loadAdAndShow();
}
