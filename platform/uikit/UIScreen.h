// The device's screen.
#pragma once

#include <memory>

#include "platform/foundation/NSObject.h"
#include "platform/uikit/UIGeometry.h"

class UIScreen : public NSObject {
 public:
  // The one screen of the device.
  static std::shared_ptr<UIScreen> mainScreen();

  // The screen's rectangle in points: origin 0, 0; 320 x 568 unless the device or a test has
  // set another size. Main thread only.
  CGRect bounds() const;
  // Sets the screen's size (the device does this from its terminal, tests for their case).
  // Views made afterwards (windows, banners) take the new size; views already made keep theirs.
  void setBounds(CGRect bounds);

 private:
  CGRect bounds_ = CGRectMake(0, 0, 320, 568);
};
