// Tabs: several view controllers of which the selected one is shown, with a tab bar to switch.
// The controller holds its view controllers strongly.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/uikit/UIViewController.h"

class UITabBarController : public UIViewController {
 public:
  // The tab bar along the bottom, in points.
  static constexpr double kTabBarHeight = 49;

  UITabBarController();

  // Sets the tabs (their titles are the view controllers' tabBarItem titles); the first is
  // selected. A view controller already in a container, or nullptr, is left out (a log line
  // says so). When the tab bar controller is shown, the old selected one disappears and the
  // new one appears.
  void setViewControllers(const std::vector<std::shared_ptr<UIViewController>>& viewControllers);
  std::vector<std::shared_ptr<UIViewController>> viewControllers() const;

  // The selected tab: switching (when shown) calls viewWillDisappear on the old tab, then
  // viewWillAppear on the new one, not animated. An index past the tabs changes nothing.
  std::size_t selectedIndex() const;
  void setSelectedIndex(std::size_t index);
  std::shared_ptr<UIViewController> selectedViewController() const;

 protected:
  std::shared_ptr<UIView> loadView() override;
  void loadChildViews() override;
  std::shared_ptr<UIViewController> childViewControllerForAppearance() const override;

 private:
  void showSelectedView();

  std::vector<std::shared_ptr<UIViewController>> tabs_;
  std::size_t selected_ = 0;
};
