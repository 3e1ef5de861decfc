// The application delegate: hears the application's life-cycle calls. Its only work is done
// once, when launching has finished: it switches the usage-analytics client's console logging
// on and starts the client. The window and the screens come from the main storyboard.
#pragma once

#include <memory>

#include "platform/uikit/NSAttributeDictionary.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIResponder.h"
#include "platform/uikit/UIWindow.h"

class AppDelegate : public UIResponder, public UIApplicationDelegate {
 public:
  // The application's window: set by the platform when it makes the window from the main
  // storyboard; the delegate's own code neither reads nor writes it.
  std::shared_ptr<UIWindow> window() const override;
  void setWindow(std::shared_ptr<UIWindow> window) override;

  // The launch work: console logging on, then the start of the usage-analytics client with the
  // application key, report policy 1 and the empty channel. The launch options are not read;
  // the result is always true.
  bool applicationDidFinishLaunchingWithOptions(const std::shared_ptr<UIApplication>& application,
                                                const std::shared_ptr<const NSAttributeDictionary>& launchOptions) override;

  // The application has no stopping logic: each of these does nothing at all.
  void applicationWillResignActive(const std::shared_ptr<UIApplication>& application) override;
  void applicationDidEnterBackground(const std::shared_ptr<UIApplication>& application) override;
  void applicationWillEnterForeground(const std::shared_ptr<UIApplication>& application) override;
  void applicationDidBecomeActive(const std::shared_ptr<UIApplication>& application) override;
  void applicationWillTerminate(const std::shared_ptr<UIApplication>& application) override;

  // A new delegate with no window; the platform's application main makes it once per process.
  AppDelegate();

 private:
  std::shared_ptr<UIWindow> window_;
};
