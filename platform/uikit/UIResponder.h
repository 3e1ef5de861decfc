// The base of everything that takes part in event handling: views, view controllers, the
// application and its delegate.
#pragma once

#include "platform/foundation/NSObject.h"

class UIResponder : public NSObject {
 public:
  UIResponder() = default;
};
