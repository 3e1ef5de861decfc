// The application object, its delegate and the application main.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/uikit/NSAttributeDictionary.h"
#include "platform/uikit/UIResponder.h"
#include "platform/uikit/UIWindow.h"

class UIApplication;

// What the application hears of its life. The delegate class derives from UIResponder and
// this, and is registered with NS_REGISTER_CLASS so the application main can make it.
class UIApplicationDelegate {
 public:
  virtual ~UIApplicationDelegate() = default;

  // The window, which the platform sets when it makes it from the main storyboard; the
  // delegate holds it strongly.
  virtual std::shared_ptr<UIWindow> window() const = 0;
  virtual void setWindow(std::shared_ptr<UIWindow> window) = 0;

  // Launching has finished: the window and its root view controller exist, the first
  // screen's view is not loaded yet. launchOptions is nullptr for a plain launch. The result
  // is not used by the platform. The default does nothing and gives true.
  virtual bool applicationDidFinishLaunchingWithOptions(const std::shared_ptr<UIApplication>& application,
                                                        const std::shared_ptr<const NSAttributeDictionary>& launchOptions);
  // The life-cycle calls; the defaults do nothing.
  virtual void applicationWillResignActive(const std::shared_ptr<UIApplication>& application);
  virtual void applicationDidEnterBackground(const std::shared_ptr<UIApplication>& application);
  virtual void applicationWillEnterForeground(const std::shared_ptr<UIApplication>& application);
  virtual void applicationDidBecomeActive(const std::shared_ptr<UIApplication>& application);
  virtual void applicationWillTerminate(const std::shared_ptr<UIApplication>& application);
};

enum UIApplicationState : std::int64_t {
  UIApplicationStateActive = 0,
  UIApplicationStateInactive = 1,
  UIApplicationStateBackground = 2,
};

class UIApplication : public UIResponder {
 public:
  UIApplication();

  // The running application; nullptr before launch and after termination.
  static std::shared_ptr<UIApplication> sharedApplication();

  // The delegate, held strongly for the application's life.
  std::shared_ptr<UIApplicationDelegate> delegate() const;
  // The window made from the main storyboard.
  std::shared_ptr<UIWindow> keyWindow() const;
  UIApplicationState applicationState() const;

 private:
  friend std::shared_ptr<UIApplication> UIApplicationLaunch(const std::optional<std::string>&,
                                                            const std::optional<std::string>&, std::string&);
  friend void UIApplicationTerminate();

  std::shared_ptr<NSObject> delegateObject_;
  std::shared_ptr<UIApplicationDelegate> delegate_;
  std::shared_ptr<UIWindow> window_;
  UIApplicationState state_ = UIApplicationStateInactive;
};

// The application main. Makes the application object (principalClassName: a registered
// UIApplication subclass; none: UIApplication) and the delegate from delegateClassName
// through the class registry (its init), loads the storyboard "Main" of the main bundle,
// makes the window (the main screen's size) and the initial scene's view controller as its
// root, sets the delegate's window, calls applicationDidFinishLaunchingWithOptions (launch
// options nullptr), shows the window (the first screen's view loads and appears), calls
// applicationDidBecomeActive and runs the main run loop until stopMainRunLoop (the device
// quits). Then applicationWillResignActive, applicationDidEnterBackground and
// applicationWillTerminate, and it gives 0. A launch that cannot start (no such class, a
// storyboard that is missing or fails its checks) writes "UIApplicationMain: cannot start:"
// with the problem (naming the file) to standard error and gives 1 at once. argc and argv are
// not read. Main thread only.
int UIApplicationMain(int argc, char** argv, std::optional<std::string> principalClassName,
                      std::optional<std::string> delegateClassName);

// The launch steps of UIApplicationMain up to becoming active, without the run loop (for the
// devices and tests). Gives the running application, or nullptr with the problem in error.
// A second launch while one is running fails.
std::shared_ptr<UIApplication> UIApplicationLaunch(const std::optional<std::string>& principalClassName,
                                                   const std::optional<std::string>& delegateClassName,
                                                   std::string& error);
// The steps of UIApplicationMain after the run loop: resign active, enter the background,
// terminate; then the platform lets go of the application (its delegate, window and screens
// go unless something else holds them). Nothing when no application runs.
void UIApplicationTerminate();

// Memory is short: every live view controller's didReceiveMemoryWarning runs on the main
// thread (at once when posted there, else handed over to the main queue). Reaches view
// controllers through the memory-pressure hook, so NSPostMemoryPressure (which the caches
// hear too) has the same effect; this posts exactly that.
void UIApplicationPostMemoryWarning();
