/*
 * Keeps a stack of child view controllers and one bar, and makes the view tree follow the stack. A
 * push or pop changes stack_ first, then starts the appearance changes, and last has showTopView
 * put the new top's view into the container. Views are touched only once the controller's own view
 * is loaded; before that only the stack changes, and loadChildViews catches up later.
 */
#include "platform/uikit/UINavigationController.h"

#include <algorithm>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSLog.h"
#include "platform/uikit/UIScreen.h"

std::shared_ptr<UIColor> UINavigationBar::barTintColor() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return barTintColor_;
}

void UINavigationBar::setBarTintColor(std::shared_ptr<UIColor> color) {
  PLATFORM_ASSERT_MAIN_THREAD();
  barTintColor_ = std::move(color);
}

std::shared_ptr<UIColor> UINavigationBar::tintColor() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return tintColor_;
}

void UINavigationBar::setTintColor(std::shared_ptr<UIColor> color) {
  PLATFORM_ASSERT_MAIN_THREAD();
  tintColor_ = std::move(color);
}

NSAttributeDictionary UINavigationBar::titleTextAttributes() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return titleTextAttributes_;
}

void UINavigationBar::setTitleTextAttributes(NSAttributeDictionary attributes) {
  PLATFORM_ASSERT_MAIN_THREAD();
  titleTextAttributes_ = std::move(attributes);
}

UINavigationController::UINavigationController() : UIViewController(std::nullopt, nullptr) {}

void UINavigationController::pushViewControllerAnimated(const std::shared_ptr<UIViewController>& viewController,
                                                        bool animated) {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (!canAdopt(viewController) || std::dynamic_pointer_cast<UINavigationController>(viewController)) {
    NSLog("UINavigationController: a view controller that is none, already in a container or a navigation "
          "controller is not pushed");
    return;
  }
  // Taken before the push, as topViewController would afterwards give the new one. It is nullptr
  // when the stack was empty.
  auto previous = topViewController();
  adoptChild(viewController);
  stack_.push_back(viewController);
  // Loaded before beginAppearance, so the appearance callbacks find the view in place.
  if (isViewLoaded()) viewController->view();
  if (isAppearing()) {
    beginDisappearance(previous, animated);
    beginAppearance(viewController, animated);
  }
  if (isViewLoaded()) showTopView();
}

std::shared_ptr<UIViewController> UINavigationController::popViewControllerAnimated(bool animated) {
  PLATFORM_ASSERT_MAIN_THREAD();
  // An empty stack ends here too, so stack_.back() below has an element after the pop.
  if (stack_.size() < 2) return nullptr;
  auto popped = stack_.back();
  stack_.pop_back();
  if (isAppearing()) {
    beginDisappearance(popped, animated);
    beginAppearance(stack_.back(), animated);
  }
  if (isViewLoaded()) {
    // showTopView walks stack_, which no longer holds the popped controller, so its view has to be
    // taken out here. The isViewLoaded test avoids building a view just to remove it.
    if (popped->isViewLoaded()) popped->view()->removeFromSuperview();
    showTopView();
  }
  releaseChild(popped);
  return popped;
}

std::shared_ptr<UIViewController> UINavigationController::topViewController() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return stack_.empty() ? nullptr : stack_.back();
}

std::vector<std::shared_ptr<UIViewController>> UINavigationController::viewControllers() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return stack_;
}

std::shared_ptr<UINavigationBar> UINavigationController::navigationBar() {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (!bar_) {
    // On a 320 point wide screen this is 0, 20, 320, 44. The width is read once, when the bar is
    // made.
    bar_ = std::make_shared<UINavigationBar>(
        CGRectMake(0, kStatusBarHeight, UIScreen::mainScreen()->bounds().size.width, UINavigationBar::kHeight));
  }
  return bar_;
}

std::shared_ptr<UIView> UINavigationController::loadView() {
  auto view = std::make_shared<UIView>(UIScreen::mainScreen()->bounds());
  view->addSubview(navigationBar());
  return view;
}

void UINavigationController::loadChildViews() { showTopView(); }

// The navigation controller's view holds the top view controller's view, filling it, under
// the bar; the views of the others are out of the tree.
void UINavigationController::showTopView() {
  auto container = view();
  auto top = topViewController();
  std::shared_ptr<UIView> topView = top ? top->view() : nullptr;
  for (const auto& child : stack_) {
    if (child != top && child->isViewLoaded()) {
      auto childView = child->view();
      if (childView->superview() == container) childView->removeFromSuperview();
    }
  }
  if (!topView) return;
  topView->setFrame(container->bounds());
  // Index 0 is below the bar, which loadView added. The top view fills the container from y 0, so
  // its first 20 + 44 = 64 points lie behind the status bar and the bar.
  if (topView->superview() != container) container->insertSubviewAtIndex(topView, 0);
}

std::shared_ptr<UIViewController> UINavigationController::childViewControllerForAppearance() const {
  return topViewController();
}
