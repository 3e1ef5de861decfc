// A stack of view controllers; the top one is shown under a navigation bar. The controller
// holds its view controllers strongly: a popped one that nothing else holds is destroyed.
#pragma once

#include <memory>
#include <vector>

#include "platform/uikit/UINavigationBar.h"
#include "platform/uikit/UIViewController.h"

class UINavigationController : public UIViewController {
 public:
  // Status bar above the bar, in points.
  static constexpr double kStatusBarHeight = 20;

  // An empty stack; the first push gives it its root view controller.
  UINavigationController();

  // Pushes viewController and shows it: when the navigation controller is shown, the old top
  // gets viewWillDisappear and the new one viewWillAppear, with animated. A view controller
  // that is already in a container, or nullptr, is not pushed (a log line says so).
  void pushViewControllerAnimated(const std::shared_ptr<UIViewController>& viewController, bool animated);
  // Pops the top view controller (not the root): it gets viewWillDisappear, the one below
  // viewWillAppear. Gives the popped view controller; nullptr when only the root is left.
  std::shared_ptr<UIViewController> popViewControllerAnimated(bool animated);

  std::shared_ptr<UIViewController> topViewController() const;
  // The stack, root first.
  std::vector<std::shared_ptr<UIViewController>> viewControllers() const;

  // The bar (made on first use, the same for the controller's life).
  std::shared_ptr<UINavigationBar> navigationBar();

 protected:
  std::shared_ptr<UIView> loadView() override;
  void loadChildViews() override;
  std::shared_ptr<UIViewController> childViewControllerForAppearance() const override;

 private:
  void showTopView();

  std::vector<std::shared_ptr<UIViewController>> stack_;
  std::shared_ptr<UINavigationBar> bar_;
};
