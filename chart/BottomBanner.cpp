/*
 * Works out the banner's frame afresh; a 320 by 480 screen gives y 430.
 */
#include "chart/BottomBanner.h"

#include "platform/uikit/UIScreen.h"

CGRect bottomBannerFrame() {
  const CGRect screen = UIScreen::mainScreen()->bounds();
  return CGRectMake(0, screen.size.height - kBottomBannerHeight, screen.size.width, kBottomBannerHeight);
}
