/*
 * Styles the screen once, when its view loads, and brackets each appearance with a page view:
 * appearing opens it and disappearing closes it, so the two handlers work as a pair.
 */
#include "app/moreViewController.h"

#include "app/ShellLook.h"
#include "platform/services/Analytics.h"

NS_REGISTER_CLASS(moreViewController);

namespace {
// Shared by the opening and the closing call, which must give the same name to match.
constexpr const char* kPageName = "PageMore";
}  // namespace

moreViewController::moreViewController(std::optional<std::string> nibName, std::shared_ptr<NSBundle> bundle)
    : UIViewController(std::move(nibName), std::move(bundle)) {}

moreViewController::moreViewController(NSCoder& coder) : UIViewController(coder) {}

void moreViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  applyShellLook(*this);
}

void moreViewController::didReceiveMemoryWarning() { UIViewController::didReceiveMemoryWarning(); }

void moreViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  AnalyticsClient::beginLogPageView(kPageName);
}

void moreViewController::viewWillDisappear(bool animated) {
  UIViewController::viewWillDisappear(animated);
  AnalyticsClient::endLogPageView(kPageName);
}
