/*
 * Switches analytics logging on and then starts the client once launching has finished; the other
 * life-cycle handlers are empty. The window is held by shared pointer, with one accessor handing
 * out a further reference and the other replacing the one kept here.
 */
#include "app/AppDelegate.h"

#include <cstdint>

#include "BuildSettings.h"
#include "platform/foundation/NSClass.h"
#include "platform/services/Analytics.h"

// The program entry names this class to the platform as a string, not as a type.
NS_REGISTER_CLASS(AppDelegate);

namespace {
// Send what was collected each time the application becomes active.
constexpr std::int32_t kReportPolicy = 1;
// No channel of the application's own: the client keeps its default one.
const std::string kChannel = "";
}  // namespace

std::shared_ptr<UIWindow> AppDelegate::window() const { return window_; }
// Drops this object's reference to the previous window; a null pointer simply leaves the delegate
// without one.
void AppDelegate::setWindow(std::shared_ptr<UIWindow> window) { window_ = std::move(window); }

bool AppDelegate::applicationDidFinishLaunchingWithOptions(const std::shared_ptr<UIApplication>&,
                                                           const std::shared_ptr<const NSAttributeDictionary>&) {
  // Comes before the start call, so logging is already on while the client starts.
  AnalyticsClient::setLogEnabled(true);
  AnalyticsClient::startWithAppKeyReportPolicyChannel(BuildSettings::kAnalyticsAppKey, kReportPolicy, kChannel);
  return true;
}

void AppDelegate::applicationWillResignActive(const std::shared_ptr<UIApplication>&) {}
void AppDelegate::applicationDidEnterBackground(const std::shared_ptr<UIApplication>&) {}
void AppDelegate::applicationWillEnterForeground(const std::shared_ptr<UIApplication>&) {}
void AppDelegate::applicationDidBecomeActive(const std::shared_ptr<UIApplication>&) {}
void AppDelegate::applicationWillTerminate(const std::shared_ptr<UIApplication>&) {}

AppDelegate::AppDelegate() : UIResponder(), window_(nullptr) {}
