/*
 * Starts, runs and ends the one application of the process. UIApplicationMain has
 * UIApplicationLaunch build the application object, its delegate, the first view controller and
 * the window, runs the main run loop, then has UIApplicationTerminate take the delegate through
 * the closing calls. They share the pointer behind runningApplication, which is set once a launch
 * has passed its checks and cleared by termination, so a new launch can follow a termination or a
 * failed launch.
 */
#include "platform/uikit/UIApplication.h"

#include <cstdio>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSClass.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSMemoryPressure.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIStoryboard.h"

void UIViewControllerObserveMemoryPressure();

namespace {
// The running application; touched on the main thread only.
std::shared_ptr<UIApplication>& runningApplication() {
  static std::shared_ptr<UIApplication> application;
  return application;
}
}  // namespace

bool UIApplicationDelegate::applicationDidFinishLaunchingWithOptions(
    const std::shared_ptr<UIApplication>&, const std::shared_ptr<const NSAttributeDictionary>&) {
  return true;
}
void UIApplicationDelegate::applicationWillResignActive(const std::shared_ptr<UIApplication>&) {}
void UIApplicationDelegate::applicationDidEnterBackground(const std::shared_ptr<UIApplication>&) {}
void UIApplicationDelegate::applicationWillEnterForeground(const std::shared_ptr<UIApplication>&) {}
void UIApplicationDelegate::applicationDidBecomeActive(const std::shared_ptr<UIApplication>&) {}
void UIApplicationDelegate::applicationWillTerminate(const std::shared_ptr<UIApplication>&) {}

UIApplication::UIApplication() { PLATFORM_ASSERT_MAIN_THREAD(); }

std::shared_ptr<UIApplication> UIApplication::sharedApplication() {
  PLATFORM_ASSERT_MAIN_THREAD();
  return runningApplication();
}

std::shared_ptr<UIApplicationDelegate> UIApplication::delegate() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return delegate_;
}

std::shared_ptr<UIWindow> UIApplication::keyWindow() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return window_;
}

UIApplicationState UIApplication::applicationState() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return state_;
}

std::shared_ptr<UIApplication> UIApplicationLaunch(const std::optional<std::string>& principalClassName,
                                                   const std::optional<std::string>& delegateClassName,
                                                   std::string& error) {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (runningApplication()) {
    error = "an application is already running";
    return nullptr;
  }

  std::shared_ptr<UIApplication> application;
  if (principalClassName) {
    auto factories = NSClassFromString(*principalClassName);
    if (!factories || !factories->init) {
      error = "no class named \"" + *principalClassName + "\" is registered with an init to make the application";
      return nullptr;
    }
    // The cast also gives nullptr when init itself returned nullptr, so both cases end in the same
    // error.
    application = std::dynamic_pointer_cast<UIApplication>(factories->init());
    if (!application) {
      error = "class \"" + *principalClassName + "\" is not a UIApplication";
      return nullptr;
    }
  } else {
    application = std::make_shared<UIApplication>();
  }

  if (!delegateClassName) {
    error = "no application delegate class is given";
    return nullptr;
  }
  auto factories = NSClassFromString(*delegateClassName);
  if (!factories || !factories->init) {
    error = "no class named \"" + *delegateClassName + "\" is registered with an init to make the delegate";
    return nullptr;
  }
  auto delegateObject = factories->init();
  // UIApplicationDelegate does not derive from NSObject, so the registry's object is cast across
  // to it at run time; both pointers share ownership of the one object.
  auto delegate = std::dynamic_pointer_cast<UIApplicationDelegate>(delegateObject);
  if (!delegate) {
    error = "class \"" + *delegateClassName + "\" is not an application delegate";
    return nullptr;
  }

  std::string storyboardError;
  auto storyboard = UIStoryboard::storyboardWithNameBundle("Main", NSBundle::mainBundle(), &storyboardError);
  if (!storyboard) {
    error = storyboardError;
    return nullptr;
  }
  auto root = storyboard->instantiateInitialViewController();
  if (!root) {
    error = storyboard->path() + ": the initial scene cannot be made";
    return nullptr;
  }
  auto window = std::make_shared<UIWindow>(UIScreen::mainScreen()->bounds());
  window->setRootViewController(root);

  application->delegateObject_ = delegateObject;
  application->delegate_ = delegate;
  application->window_ = window;
  // Published before the delegate is told anything, so sharedApplication already answers inside
  // its callbacks. A failed check has returned by now, leaving the shared pointer empty.
  runningApplication() = application;
  UIViewControllerObserveMemoryPressure();

  delegate->setWindow(window);
  delegate->applicationDidFinishLaunchingWithOptions(application, nullptr);
  // Shown only after the delegate's launch call has returned, so the delegate can prepare the root
  // view controller before its view loads.
  window->makeKeyAndVisible();
  // The state stays inactive through the launch call and the showing of the window, and turns
  // active in time for applicationDidBecomeActive to read it.
  application->state_ = UIApplicationStateActive;
  delegate->applicationDidBecomeActive(application);
  return application;
}

void UIApplicationTerminate() {
  PLATFORM_ASSERT_MAIN_THREAD();
  // This copy keeps the application alive through the callbacks and past the reset at the end.
  // Each state is set after the call that announces it: following a completed launch,
  // applicationWillResignActive still reads active, applicationDidEnterBackground inactive and
  // applicationWillTerminate background.
  auto application = runningApplication();
  if (!application) return;
  auto delegate = application->delegate_;
  delegate->applicationWillResignActive(application);
  application->state_ = UIApplicationStateInactive;
  delegate->applicationDidEnterBackground(application);
  application->state_ = UIApplicationStateBackground;
  delegate->applicationWillTerminate(application);
  runningApplication().reset();
}

int UIApplicationMain(int, char**, std::optional<std::string> principalClassName,
                      std::optional<std::string> delegateClassName) {
  PLATFORM_ASSERT_MAIN_THREAD();
  std::string error;
  auto application = UIApplicationLaunch(principalClassName, delegateClassName, error);
  if (!application) {
    // Standard error, where a user starting the program sees it, and the log, which the
    // terminal device may have sent to a file.
    std::fprintf(stderr, "UIApplicationMain: cannot start: %s\n", error.c_str());
    std::fflush(stderr);
    NSLog("UIApplicationMain: cannot start: " + error);
    return 1;
  }
  // Otherwise this local pointer would keep the application, its delegate and its window alive
  // past UIApplicationTerminate, until this function returned.
  application.reset();
  runMainRunLoop();
  UIApplicationTerminate();
  return 0;
}

void UIApplicationPostMemoryWarning() {
  // Called here as well as at launch, so a warning posted before any launch has the same
  // preparation behind it.
  UIViewControllerObserveMemoryPressure();
  NSPostMemoryPressure();
}
