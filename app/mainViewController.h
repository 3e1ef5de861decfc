// The main screen: the first screen of the application's first tab. The storyboard lays it
// out (scene "main") with its ways on to the letter chart and the lesson list; the code only
// gives it the shell's look when its view has loaded. It reports no page views.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSClass.h"
#include "platform/uikit/UIViewController.h"

class mainViewController : public UIViewController {
 public:
  // Both hand their arguments unchanged to the base initialiser; the screen has nothing of
  // its own to set up.
  mainViewController(std::optional<std::string> nibName, std::shared_ptr<NSBundle> bundle);
  explicit mainViewController(NSCoder& coder);

  // The base handler, then the shell's look (bar colours, title attributes, background).
  void viewDidLoad() override;
  // Only the base handler.
  void didReceiveMemoryWarning() override;
};
