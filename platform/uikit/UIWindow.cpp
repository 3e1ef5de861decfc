/*
 * Holds one root view controller and shows its view once the window is visible.
 * setRootViewController() and makeKeyAndVisible() may come in either order: the later call finds
 * both the root and visible_ set and does the showing.
 */
#include "platform/uikit/UIWindow.h"

#include "platform/dispatch/dispatch.h"

UIWindow::UIWindow(CGRect frame) : UIView(frame) {}

std::shared_ptr<UIViewController> UIWindow::rootViewController() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return root_;
}

void UIWindow::setRootViewController(const std::shared_ptr<UIViewController>& viewController) {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (viewController == root_) return;
  auto old = root_;
  if (visible_ && old) {
    UIViewController::beginDisappearance(old, false);
    // Without the isViewLoaded() check, view() would load a view just to remove it.
    if (old->isViewLoaded()) old->view()->removeFromSuperview();
  }
  root_ = viewController;
  if (visible_ && root_) {
    auto view = root_->view();
    view->setFrame(bounds());
    // Added before beginAppearance(), so viewWillAppear() finds the view sized and in the window.
    addSubview(view);
    UIViewController::beginAppearance(root_, false);
  }
}

void UIWindow::makeKeyAndVisible() {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (visible_) return;
  visible_ = true;
  if (!root_) return;
  auto view = root_->view();
  view->setFrame(bounds());
  addSubview(view);
  UIViewController::beginAppearance(root_, false);
}

bool UIWindow::isKeyWindow() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return visible_;
}
