// A headless device for tests and for the terminal device: it launches the application from
// a bundle folder without blocking, lets the caller pump the main queue, finds what is on
// screen and acts as the user's finger. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UITabBarController.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"

class UITestDevice {
 public:
  UITestDevice() = default;
  // Terminates the application when it still runs.
  ~UITestDevice();
  UITestDevice(const UITestDevice&) = delete;
  UITestDevice& operator=(const UITestDevice&) = delete;

  // Points the main bundle at bundlePath and runs the launch steps of UIApplicationMain
  // (delegate, storyboard "Main", window, launch call, first screen, becoming active), then
  // returns. false, with launchError(), when the launch fails.
  bool launch(const std::string& bundlePath, const std::string& delegateClassName,
              const std::optional<std::string>& principalClassName = std::nullopt);
  const std::string& launchError() const;
  bool isRunning() const;
  // Resign active, background, terminate, as when the device quits.
  void terminate();

  // Pumps the main queue until condition holds or timeout passes; gives whether it held.
  bool pumpUntil(const std::function<bool()>& condition,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  // Runs what the main queue has ready now.
  void drain();

  std::shared_ptr<UIApplication> application() const;
  std::shared_ptr<UIWindow> window() const;

  // The screen the user sees: from the window's root through the selected tab and the top
  // of each navigation controller to a view controller that is no container.
  std::shared_ptr<UIViewController> topViewController() const;
  template <class T>
  std::shared_ptr<T> topViewControllerAs() const {
    return std::dynamic_pointer_cast<T>(topViewController());
  }
  // The innermost navigation controller and tab bar controller on the way to the top screen.
  std::shared_ptr<UINavigationController> topNavigationController() const;
  std::shared_ptr<UITabBarController> tabBarController() const;

  // Every view in the window, depth-first, back to front (table cells in the reuse pool are
  // not in the window). Tables in the window are laid out first.
  std::vector<std::shared_ptr<UIView>> viewsOnScreen() const;
  template <class T>
  std::vector<std::shared_ptr<T>> viewsOnScreenOfClass() const {
    std::vector<std::shared_ptr<T>> found;
    for (auto& view : viewsOnScreen())
      if (auto typed = std::dynamic_pointer_cast<T>(view)) found.push_back(typed);
    return found;
  }
  template <class T>
  std::shared_ptr<T> firstViewOnScreenOfClass() const {
    auto found = viewsOnScreenOfClass<T>();
    return found.empty() ? nullptr : found.front();
  }
  // The first view on screen with that tag (0 included), nullptr for none.
  std::shared_ptr<UIView> viewOnScreenWithTag(std::int64_t tag) const;
  // The first label whose text, or button whose title, is text.
  std::shared_ptr<UIView> viewOnScreenWithText(const std::string& text) const;

  // The finger. Each gives false and does nothing when its target is not on screen.
  // A tap on a control: touch up inside.
  bool tap(const std::shared_ptr<UIControl>& control);
  bool tapButtonWithTitle(const std::string& title);
  // Scrolls the row into view if needed, then taps it (select, then the delegate).
  bool selectRow(const std::shared_ptr<UITableView>& table, std::int64_t section, std::int64_t row);
  // Moves the table's content by dy points (positive: further down the list), within its
  // limits.
  bool scrollTable(const std::shared_ptr<UITableView>& table, double dy);
  // The back button: pops the top navigation controller; false when it shows its root.
  bool goBack();
  // Selects a tab of the tab bar controller on screen; false for an index past its tabs.
  bool switchTab(std::size_t index);

  // The main screen's size; set it before launching.
  void setScreenSize(double width, double height);
  // Memory is short (UIApplicationPostMemoryWarning).
  void postMemoryWarning();

 private:
  bool running_ = false;
  std::string launchError_;
};
