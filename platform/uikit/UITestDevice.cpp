/*
 * Drives one application in the same process: it launches and ends it, runs the main queue, looks
 * through the window's view tree and acts on what it finds. Lookups start from window(), which is
 * nullptr unless running_ is set, so before a launch and after terminate they find nothing and the
 * finger's actions give false. Controller lookups share one walk down the container controllers,
 * and view lookups share one depth-first list built afresh for each call. The actions pump nothing
 * themselves; the caller follows them with drain or pumpUntil when queued work has to run.
 */
#include "platform/uikit/UITestDevice.h"

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSBundle.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIScreen.h"

UITestDevice::~UITestDevice() { terminate(); }

bool UITestDevice::launch(const std::string& bundlePath, const std::string& delegateClassName,
                          const std::optional<std::string>& principalClassName) {
  PLATFORM_ASSERT_MAIN_THREAD();
  // Cleared at the start of each attempt, so the text left afterwards belongs to the latest one.
  launchError_.clear();
  if (running_) {
    launchError_ = "this device already runs an application";
    return false;
  }
  // Set before the launch steps, which need the bundle for the storyboard. The path stays changed
  // even when the launch then fails.
  NSBundle::setMainBundlePath(bundlePath);
  if (!UIApplicationLaunch(principalClassName, delegateClassName, launchError_)) return false;
  running_ = true;
  return true;
}

const std::string& UITestDevice::launchError() const { return launchError_; }

bool UITestDevice::isRunning() const { return running_; }

void UITestDevice::terminate() {
  if (!running_) return;
  // Cleared before the application is told to end, so a nested terminate returns at once and
  // application() already gives nullptr while the shutdown steps run.
  running_ = false;
  UIApplicationTerminate();
}

bool UITestDevice::pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  return runMainQueueUntil(condition, timeout);
}

void UITestDevice::drain() { drainMainQueue(); }

std::shared_ptr<UIApplication> UITestDevice::application() const {
  return running_ ? UIApplication::sharedApplication() : nullptr;
}

std::shared_ptr<UIWindow> UITestDevice::window() const {
  auto app = application();
  return app ? app->keyWindow() : nullptr;
}

namespace {
// Walks from the window's root to the screen shown, reporting each container on the way.
std::shared_ptr<UIViewController> walkToTop(const std::shared_ptr<UIWindow>& window,
                                            std::shared_ptr<UINavigationController>* navigation,
                                            std::shared_ptr<UITabBarController>* tabs) {
  auto current = window ? window->rootViewController() : nullptr;
  // Each container overwrites the out parameter of its kind, so the innermost one is left there.
  // With tabs holding a navigation controller that shows a plain screen, the loop records the
  // tabs, then the navigation controller, and stops at the screen. An empty container makes
  // current null and ends the walk with nullptr.
  while (current) {
    if (auto tabBar = std::dynamic_pointer_cast<UITabBarController>(current)) {
      if (tabs) *tabs = tabBar;
      current = tabBar->selectedViewController();
    } else if (auto nav = std::dynamic_pointer_cast<UINavigationController>(current)) {
      if (navigation) *navigation = nav;
      current = nav->topViewController();
    } else {
      break;
    }
  }
  return current;
}

void collect(const std::shared_ptr<UIView>& view, std::vector<std::shared_ptr<UIView>>& out) {
  // A due reload would swap the cells, so it runs before the subviews are read. The view passed in
  // is not added to the list itself.
  if (auto table = std::dynamic_pointer_cast<UITableView>(view)) table->layoutIfNeeded();
  for (const auto& sub : view->subviews()) {
    out.push_back(sub);
    collect(sub, out);
  }
}
}  // namespace

std::shared_ptr<UIViewController> UITestDevice::topViewController() const {
  return walkToTop(window(), nullptr, nullptr);
}

std::shared_ptr<UINavigationController> UITestDevice::topNavigationController() const {
  std::shared_ptr<UINavigationController> navigation;
  walkToTop(window(), &navigation, nullptr);
  return navigation;
}

std::shared_ptr<UITabBarController> UITestDevice::tabBarController() const {
  std::shared_ptr<UITabBarController> tabs;
  walkToTop(window(), nullptr, &tabs);
  return tabs;
}

std::vector<std::shared_ptr<UIView>> UITestDevice::viewsOnScreen() const {
  std::vector<std::shared_ptr<UIView>> views;
  if (auto w = window()) collect(w, views);
  return views;
}

std::shared_ptr<UIView> UITestDevice::viewOnScreenWithTag(std::int64_t tag) const {
  for (const auto& view : viewsOnScreen()) {
    if (view->tag() == tag) return view;
  }
  return nullptr;
}

std::shared_ptr<UIView> UITestDevice::viewOnScreenWithText(const std::string& text) const {
  for (const auto& view : viewsOnScreen()) {
    // text() is optional, so a label with no text does not match even an empty string. Labels and
    // buttons are tested in one pass: whichever comes first in the tree wins.
    if (auto label = std::dynamic_pointer_cast<UILabel>(view); label && label->text() == text) return view;
    if (auto button = std::dynamic_pointer_cast<UIButton>(view); button && button->currentTitle() == text) return view;
  }
  return nullptr;
}

bool UITestDevice::tap(const std::shared_ptr<UIControl>& control) {
  auto w = window();
  // window() climbs to the root of the control's tree, so a control taken out of the tree gives
  // nullptr here and is refused.
  if (!control || !w || control->window() != w) return false;
  control->sendActionsForControlEvents(UIControlEventTouchUpInside);
  return true;
}

bool UITestDevice::tapButtonWithTitle(const std::string& title) {
  for (const auto& button : viewsOnScreenOfClass<UIButton>()) {
    if (button->currentTitle() == title) return tap(button);
  }
  return false;
}

bool UITestDevice::selectRow(const std::shared_ptr<UITableView>& table, std::int64_t section, std::int64_t row) {
  auto w = window();
  if (!table || !w || table->window() != w) return false;
  auto indexPath = std::make_shared<NSIndexPath>(section, row);
  // Asking for the row count also runs a reload that is due, so the check uses current data. The
  // scroll must come before the touch, which refuses a row that is not in view.
  if (row < 0 || row >= table->numberOfRowsInSection(section)) return false;
  table->scrollToRowAtIndexPathAtScrollPositionAnimated(indexPath, UITableViewScrollPositionNone, false);
  return table->touchRowAtIndexPath(indexPath);
}

bool UITestDevice::scrollTable(const std::shared_ptr<UITableView>& table, double dy) {
  auto w = window();
  if (!table || !w || table->window() != w) return false;
  // The offset is limited by the content height, which a pending reload may change. At offset 100,
  // a dy of -150 asks for -50 and the table stops at 0.
  table->layoutIfNeeded();
  table->setContentOffset(CGPoint{0, table->contentOffset().y + dy});
  return true;
}

bool UITestDevice::goBack() {
  auto navigation = topNavigationController();
  if (!navigation || navigation->viewControllers().size() < 2) return false;
  navigation->popViewControllerAnimated(true);
  return true;
}

bool UITestDevice::switchTab(std::size_t index) {
  auto tabs = tabBarController();
  // index is unsigned, so only the upper bound needs a check; with no tabs every index is refused.
  if (!tabs || index >= tabs->viewControllers().size()) return false;
  tabs->setSelectedIndex(index);
  return true;
}

void UITestDevice::setScreenSize(double width, double height) {
  UIScreen::mainScreen()->setBounds(CGRectMake(0, 0, width, height));
}

void UITestDevice::postMemoryWarning() { UIApplicationPostMemoryWarning(); }
