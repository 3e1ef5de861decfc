/*
 * Styles a screen partly through an object it does not own: the bar belongs to the navigation
 * controller, so its colours outlast this screen and show on whatever else that controller
 * presents. The background goes to the screen's own root layer.
 */
#include "app/ShellLook.h"

#include <memory>

#include "platform/media/UIImage.h"
#include "platform/uikit/NSAttributeDictionary.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UINavigationController.h"

namespace {
// The bar of the navigation controller that holds screen now; nullptr when there is none.
std::shared_ptr<UINavigationBar> barOf(UIViewController& screen) {
  auto navigation = screen.navigationController();
  return navigation ? navigation->navigationBar() : nullptr;
}
}  // namespace

void applyShellLook(UIViewController& screen) {
  if (auto bar = barOf(screen)) {
    bar->setBarTintColor(std::make_shared<UIColor>(kShellBarRed, kShellBarGreen, kShellBarBlue, kShellBarAlpha));
  }
  if (auto bar = barOf(screen)) {
    bar->setTintColor(UIColor::whiteColor());
  }
  if (auto bar = barOf(screen)) {
    auto white = UIColor::whiteColor();
    bar->setTitleTextAttributes(dictionaryWithObjectForKey(white, NSForegroundColorAttributeName));
  }

  // The screens call this from viewDidLoad, when their root view exists; the layer is used without
  // a null check.
  auto layer = screen.view()->layer();
  if (auto background = UIImage::imageNamed(kShellBackgroundImage)) {
    layer->setContents(background->CGImage());
  }
}
