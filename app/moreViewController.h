// The more screen: the first screen of the application's second tab. The storyboard lays it
// out (scene "more"); the code gives it the shell's look when its view has loaded and reports
// its page views under "PageMore".
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSClass.h"
#include "platform/uikit/UIViewController.h"

class moreViewController : public UIViewController {
 public:
  // Both hand their arguments unchanged to the base initialiser; the screen has nothing of
  // its own to set up.
  moreViewController(std::optional<std::string> nibName, std::shared_ptr<NSBundle> bundle);
  explicit moreViewController(NSCoder& coder);

  // The base handler, then the shell's look (bar colours, title attributes, background).
  void viewDidLoad() override;
  // Only the base handler.
  void didReceiveMemoryWarning() override;
  // The base handler with the same flag, then the page view "PageMore" opens.
  void viewWillAppear(bool animated) override;
  // The base handler with the same flag, then the page view "PageMore" closes.
  void viewWillDisappear(bool animated) override;
};
