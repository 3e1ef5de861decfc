// The usage-analytics client: a console-logging switch, a start with an application key, a
// report policy and a channel, and page views opened and closed by page name.
//
// This client sends nothing over the network: it keeps the events it was given, in order,
// for the device and for tests to read, and writes its own diagnostic lines to the platform
// log while console logging is on. Every operation may be called from any thread.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

enum class AnalyticsEventKind {
  SetLogEnabled,            // values: "true" or "false"
  Start,                    // values: application key, report policy in decimal, channel
  StartIgnored,             // a start after the first; values as for Start
  BeginPageView,            // values: page name
  EndPageView,              // values: page name; closes the page view opened last under it
  EndPageViewWithoutBegin,  // values: page name; no page view of that name was open
};

struct AnalyticsEvent {
  AnalyticsEventKind kind;
  std::vector<std::string> values;
  bool operator==(const AnalyticsEvent&) const = default;
};

std::ostream& operator<<(std::ostream& out, const AnalyticsEvent& event);

// Report policies, in the client's numbering.
inline constexpr std::int32_t kAnalyticsReportRealTime = 0;
inline constexpr std::int32_t kAnalyticsReportBatch = 1;  // send what was collected on becoming active

class AnalyticsClient {
 public:
  // Console logging of the client's own diagnostic lines; off until switched on.
  static void setLogEnabled(bool enabled);

  // Starts the client. Only the first start counts: a later one changes nothing (it is
  // recorded as StartIgnored and, with logging on, logged). An empty channel keeps the
  // client's default channel.
  static void startWithAppKeyReportPolicyChannel(const std::string& appKey, std::int32_t reportPolicy,
                                                 const std::string& channel);

  // Opens a page view. Before the start it is still recorded: it counts as a page view all the
  // same. Page views of one name may be open more than once at a time.
  static void beginLogPageView(const std::string& page);
  // Closes the page view of that name opened last; with none open it is recorded as
  // EndPageViewWithoutBegin and has no other effect.
  static void endLogPageView(const std::string& page);

  // For the device and tests: the events so far, in order, and whether the client is started.
  static std::vector<AnalyticsEvent> events();
  static bool isStarted();
  // Back to the state at process start: no events, not started, logging off.
  static void resetForTesting();
};
