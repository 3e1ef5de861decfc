// The window: the root of what is on screen. It shows its root view controller's view.
#pragma once

#include <memory>

#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"

class UIWindow : public UIView {
 public:
  explicit UIWindow(CGRect frame);

  // The view controller whose view fills the window; held strongly. Replacing it while the
  // window is visible makes the old one disappear and the new one appear.
  std::shared_ptr<UIViewController> rootViewController() const;
  void setRootViewController(const std::shared_ptr<UIViewController>& viewController);

  // Shows the window: the root view controller's view is loaded and put in the window, and
  // it (with the children it shows) gets viewWillAppear, not animated.
  void makeKeyAndVisible();
  bool isKeyWindow() const;

 private:
  std::shared_ptr<UIViewController> root_;
  bool visible_ = false;
};
