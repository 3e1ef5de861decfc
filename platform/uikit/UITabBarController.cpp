/*
 * Shows one of several child view controllers above a strip kept free for the tab bar, and passes
 * appearance changes on to that child. tabs_ holds the adopted children and selected_ the index of
 * the shown one; without tabs, selected_ is 0 and selectedViewController() gives nullptr. Both
 * setters send appearance changes only while the controller is itself appearing, and place the
 * views through showSelectedView once its own view is loaded.
 */
#include "platform/uikit/UITabBarController.h"

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSLog.h"
#include "platform/uikit/UIScreen.h"

UITabBarController::UITabBarController() : UIViewController(std::nullopt, nullptr) {}

void UITabBarController::setViewControllers(const std::vector<std::shared_ptr<UIViewController>>& viewControllers) {
  PLATFORM_ASSERT_MAIN_THREAD();
  const bool shown = isAppearing();
  if (shown) beginDisappearance(selectedViewController(), false);
  // Old tabs are released before the new ones are adopted, so a view controller in both lists can
  // be taken again.
  auto old = std::move(tabs_);
  tabs_.clear();
  for (const auto& tab : old) {
    if (tab->isViewLoaded() && tab->view()->superview() == (isViewLoaded() ? view() : nullptr)) {
      tab->view()->removeFromSuperview();
    }
    releaseChild(tab);
  }
  for (const auto& tab : viewControllers) {
    if (!canAdopt(tab)) {
      NSLog("UITabBarController: a tab that is none or already in a container is left out");
      continue;
    }
    adoptChild(tab);
    tabs_.push_back(tab);
  }
  selected_ = 0;
  if (isViewLoaded()) showSelectedView();
  if (shown) beginAppearance(selectedViewController(), false);
}

std::vector<std::shared_ptr<UIViewController>> UITabBarController::viewControllers() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return tabs_;
}

std::size_t UITabBarController::selectedIndex() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return selected_;
}

void UITabBarController::setSelectedIndex(std::size_t index) {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (index >= tabs_.size() || index == selected_) return;
  auto previous = selectedViewController();
  auto next = tabs_[index];
  // The view is loaded before the appearance calls, so the new tab has its view when they arrive.
  if (isViewLoaded()) next->view();
  if (isAppearing()) {
    beginDisappearance(previous, false);
    beginAppearance(next, false);
  }
  // Changed after both appearance calls, so until then selectedViewController() still gives the
  // old tab.
  selected_ = index;
  if (isViewLoaded()) showSelectedView();
}

std::shared_ptr<UIViewController> UITabBarController::selectedViewController() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return selected_ < tabs_.size() ? tabs_[selected_] : nullptr;
}

std::shared_ptr<UIView> UITabBarController::loadView() {
  return std::make_shared<UIView>(UIScreen::mainScreen()->bounds());
}

void UITabBarController::loadChildViews() { showSelectedView(); }

// The tab bar controller's view holds the selected tab's view, filling it above the tab bar.
void UITabBarController::showSelectedView() {
  auto container = view();
  auto selected = selectedViewController();
  for (const auto& tab : tabs_) {
    if (tab != selected && tab->isViewLoaded() && tab->view()->superview() == container) {
      tab->view()->removeFromSuperview();
    }
  }
  if (!selected) return;
  auto selectedView = selected->view();
  auto bounds = container->bounds();
  // A container 568 high leaves 519 for the tab; one lower than the bar leaves 0, not a negative
  // height.
  bounds.size.height = std::max(0.0, bounds.size.height - kTabBarHeight);
  selectedView->setFrame(bounds);
  if (selectedView->superview() != container) container->insertSubviewAtIndex(selectedView, 0);
}

std::shared_ptr<UIViewController> UITabBarController::childViewControllerForAppearance() const {
  return selectedViewController();
}
