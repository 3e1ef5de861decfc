// A colour of red, green, blue and alpha components, each from 0 to 1.
#pragma once

#include <memory>

#include "platform/foundation/NSObject.h"

class UIColor : public NSObject {
 public:
  // The components are kept exactly as given (no rounding, no clamping).
  UIColor(double red, double green, double blue, double alpha)
      : red_(red), green_(green), blue_(blue), alpha_(alpha) {}

  // White: 1, 1, 1, alpha 1. A new object each time; colours compare by value.
  static std::shared_ptr<UIColor> whiteColor() { return std::make_shared<UIColor>(1.0, 1.0, 1.0, 1.0); }

  double red() const { return red_; }
  double green() const { return green_; }
  double blue() const { return blue_; }
  double alpha() const { return alpha_; }

  // Exact equality of all four components.
  bool operator==(const UIColor& other) const {
    return red_ == other.red_ && green_ == other.green_ && blue_ == other.blue_ && alpha_ == other.alpha_;
  }

 private:
  double red_;
  double green_;
  double blue_;
  double alpha_;
};
