// The program entry: hands control to the platform's application main, naming the
// application delegate's class. The storyboard makes the window and the screens.
#include <optional>

#include "app/AppDelegate.h"
#include "platform/foundation/NSClass.h"
#include "platform/uikit/UIApplication.h"

int main(int argc, char** argv) {
  UIApplicationMain(argc, argv, std::nullopt, NSStringFromClass<AppDelegate>());
  return 0;
}
