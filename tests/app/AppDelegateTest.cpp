// The program's start: the application main's launch of the real storyboard with the delegate
// class named by the program entry, the launch work and the empty life-cycle handlers.
#include <gtest/gtest.h>

#include <algorithm>
#include <typeinfo>

#include "BuildSettings.h"
#include "app/AppDelegate.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSClass.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSURL.h"
#include "platform/services/Analytics.h"
#include "platform/uikit/UITestDevice.h"

namespace {

const AnalyticsEvent kLoggingOn{AnalyticsEventKind::SetLogEnabled, {"true"}};
// The order of the values matters: the launch test reads the key at index 0 and the channel at
// index 2.
const AnalyticsEvent kStart{AnalyticsEventKind::Start, {BuildSettings::kAnalyticsAppKey, "1", ""}};

class AppDelegateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The client's event record is shared by the whole process, so it is cleared before and after
    // each test; otherwise events of an earlier test would break the exact comparisons.
    AnalyticsClient::resetForTesting();
    NSBundle::setMainBundlePath(LETTERS_RESOURCES_DIR);
  }
  void TearDown() override {
    // Ends the application before the reset, so that anything recorded while it ends is cleared
    // too. After LifeCycleHandlersCallNothing, which terminates the device itself, this is a
    // second call.
    device.terminate();
    AnalyticsClient::resetForTesting();
  }

  // Launches as the program entry does: no principal class, the delegate class by its name.
  std::shared_ptr<AppDelegate> launch() {
    // The fatal ASSERT macros need a void function, so a failed launch is recorded with
    // ADD_FAILURE and reported as nullptr. Callers must check the result before using it.
    if (!device.launch(LETTERS_RESOURCES_DIR, NSStringFromClass<AppDelegate>())) {
      ADD_FAILURE() << device.launchError();
      return nullptr;
    }
    return std::dynamic_pointer_cast<AppDelegate>(device.application()->delegate());
  }

  UITestDevice device;
};

TEST_F(AppDelegateTest, TheEntryNamesTheDelegateClassAsThePlatformKnowsIt) {
  EXPECT_EQ(NSStringFromClass<AppDelegate>(), "AppDelegate");
  // Checks the other direction of the name: from the text to a factory, and from the factory to an
  // object of the right class. The lookup and its init are asserted first because both are used
  // below.
  auto factories = NSClassFromString("AppDelegate");
  ASSERT_TRUE(factories.has_value());
  ASSERT_TRUE(factories->init) << "the application main makes the delegate through its plain initialiser";
  auto made = std::dynamic_pointer_cast<AppDelegate>(factories->init());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->window(), nullptr) << "a new delegate has no window";
  EXPECT_TRUE(AnalyticsClient::events().empty()) << "making the delegate starts nothing";
}

TEST_F(AppDelegateTest, LaunchWithoutPrincipalClassUsesThePlatformApplicationAndSetsTheWindow) {
  auto delegate = launch();
  ASSERT_NE(delegate, nullptr);
  auto application = device.application();
  // typeid on the object gives its dynamic type, so a subclass of UIApplication fails here, where
  // a dynamic cast would accept it.
  EXPECT_EQ(typeid(*application), typeid(UIApplication)) << "no principal class: the platform's own application";
  // Without this check, the comparison below would also pass with two null windows.
  ASSERT_NE(application->keyWindow(), nullptr);
  EXPECT_EQ(delegate->window(), application->keyWindow()) << "the platform hands the delegate its window";
  EXPECT_EQ(application->applicationState(), UIApplicationStateActive);
}

TEST_F(AppDelegateTest, LaunchSwitchesLoggingOnThenStartsTheClientOnceWithKeyPolicyAndEmptyChannel) {
  // Created before the launch, so the line the client writes while starting is captured.
  NSLogCapture log;
  ASSERT_NE(launch(), nullptr);

  // The first screen (the main screen) makes no call of its own, so the launch work is all.
  auto events = AnalyticsClient::events();
  // Whole vectors are compared, which fixes the number, order and values of the events. It is a
  // fatal check because events[1] is read next.
  ASSERT_EQ(events, (std::vector<AnalyticsEvent>{kLoggingOn, kStart}));
  const auto& start = events[1];
  const auto& key = start.values[0];
  // The length is part of the condition because all_of is true for an empty range. Uppercase
  // digits fail.
  EXPECT_TRUE(key.size() == 24 && std::all_of(key.begin(), key.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
              }))
      << "24 lowercase hexadecimal digits: " << key;
  EXPECT_EQ(start.values[2].size(), 0u) << "the channel is a text of length 0";
  EXPECT_TRUE(AnalyticsClient::isStarted());

  // Logging was on when the client started: its start line is in the log.
  auto lines = log.lines();
  // Searches for a part of the line, so text before or after the phrase does not matter.
  auto started = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("started with application key " + std::string(BuildSettings::kAnalyticsAppKey)) != std::string::npos;
  });
  EXPECT_NE(started, lines.end()) << "the client's own start line shows that console logging was already on";
}

TEST_F(AppDelegateTest, LaunchWorkIsTheSameWhateverTheLaunchOptions) {
  auto plain = std::make_shared<const NSAttributeDictionary>();
  auto withUrl = std::make_shared<const NSAttributeDictionary>(
      NSAttributeDictionary{{"UIApplicationLaunchOptionsURLKey", NSURL::initWithString("letters://lesson/3")}});
  // Here the key is present with a null value, which differs from both the empty dictionary and
  // the null dictionary.
  auto withNotification = std::make_shared<const NSAttributeDictionary>(
      NSAttributeDictionary{{"UIApplicationLaunchOptionsRemoteNotificationKey", nullptr}});
  const std::shared_ptr<const NSAttributeDictionary> cases[] = {nullptr, plain, withUrl, withNotification};

  // This application is not launched; the handler is called on the delegate directly, so the
  // events come from that call alone.
  auto application = std::make_shared<UIApplication>();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("launch options case " + std::to_string(i));
    // Each pass must start empty: without the reset, the second case would see four events instead
    // of two.
    AnalyticsClient::resetForTesting();
    // A new delegate for each case, so nothing carries over from one set of options to the next.
    AppDelegate delegate;
    EXPECT_TRUE(delegate.applicationDidFinishLaunchingWithOptions(application, cases[i]));
    EXPECT_EQ(AnalyticsClient::events(), (std::vector<AnalyticsEvent>{kLoggingOn, kStart}));
    EXPECT_EQ(delegate.window(), nullptr) << "the launch work does not touch the window";
  }
}

TEST_F(AppDelegateTest, LifeCycleHandlersCallNothing) {
  auto delegate = launch();
  ASSERT_NE(delegate, nullptr);
  auto application = device.application();
  auto window = delegate->window();
  // The launch has already recorded its events, so the handlers are checked against this snapshot
  // and not against an empty list.
  const auto before = AnalyticsClient::events();

  // Starts after the launch, whose own log lines would otherwise make the final check fail.
  NSLogCapture log;
  using Handler = void (AppDelegate::*)(const std::shared_ptr<UIApplication>&);
  const Handler handlers[] = {&AppDelegate::applicationWillResignActive, &AppDelegate::applicationDidEnterBackground,
                              &AppDelegate::applicationWillEnterForeground, &AppDelegate::applicationDidBecomeActive,
                              &AppDelegate::applicationWillTerminate};
  // Calls each handler directly; the terminate() below then makes the platform's own calls, and
  // the checks after it cover both rounds.
  for (auto handler : handlers) ((*delegate).*handler)(application);
  // The platform's own calls at the end of the application: resign active, background, terminate.
  device.terminate();

  EXPECT_EQ(AnalyticsClient::events(), before) << "no handler calls the usage-analytics client";
  EXPECT_TRUE(log.lines().empty()) << "no handler writes to the log";
  // The local delegate pointer keeps the object alive after the application has ended, so its
  // window can still be read.
  EXPECT_EQ(delegate->window(), window) << "no handler touches the window";
}

}  // namespace
