/*
 * Records analytics calls in one process-wide State and turns them into optional log lines. Each
 * mutating call takes the lock, appends its event and updates the state; the client calls that log
 * copy the logging switch and build what they need under the lock, then log after letting go of
 * it. Open page views are kept as a stack of start times per name, which beginLogPageView pushes
 * and endLogPageView pops.
 */
#include "platform/services/Analytics.h"

#include <chrono>
#include <map>
#include <mutex>

#include "platform/foundation/NSLog.h"
#include "platform/json/JsonValue.h"

namespace {

constexpr const char* kDefaultChannel = "App Store";

struct State {
  std::mutex mutex;
  bool logEnabled = false;
  bool started = false;
  std::string appKey;
  std::string channel;
  std::vector<AnalyticsEvent> events;
  // Start times of the page views open under each name, the last opened at the back.
  std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> open;
};

State& state() {
  // Created on first use and not destroyed at exit, so calls made while other statics are torn
  // down still find a live mutex.
  static State* s = new State();
  return *s;
}

// Logging goes through NSLog after the lock is released, so that a log destination may call
// the client without deadlock.
void logIf(bool enabled, const std::string& line) {
  if (enabled) NSLog("Analytics: " + line);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const AnalyticsEvent& event) {
  // Indexed by the enum's value, so the order must match AnalyticsEventKind and a new kind needs a
  // name here. A start prints as Start("key", "1", "web").
  static const char* names[] = {"SetLogEnabled", "Start", "StartIgnored", "BeginPageView", "EndPageView",
                                "EndPageViewWithoutBegin"};
  out << names[static_cast<int>(event.kind)] << "(";
  for (std::size_t i = 0; i < event.values.size(); ++i) out << (i ? ", \"" : "\"") << event.values[i] << "\"";
  return out << ")";
}

void AnalyticsClient::setLogEnabled(bool enabled) {
  auto& s = state();
  {
    std::lock_guard lock(s.mutex);
    s.logEnabled = enabled;
    s.events.push_back({AnalyticsEventKind::SetLogEnabled, {enabled ? "true" : "false"}});
  }
  // Uses the argument, so switching logging on is announced and switching it off is silent.
  logIf(enabled, "console logging on");
}

void AnalyticsClient::startWithAppKeyReportPolicyChannel(const std::string& appKey, std::int32_t reportPolicy,
                                                         const std::string& channel) {
  auto& s = state();
  bool log = false;
  bool ignored = false;
  std::string line;
  {
    std::lock_guard lock(s.mutex);
    log = s.logEnabled;
    ignored = s.started;
    // The event keeps the channel as it was given: an empty one is recorded empty, while the state
    // and the log line show the default.
    s.events.push_back({ignored ? AnalyticsEventKind::StartIgnored : AnalyticsEventKind::Start,
                        {appKey, decimalText(reportPolicy), channel}});
    if (ignored) {
      // Names the key of the first start, which stays in force, and not the one just passed.
      line = "already started with application key " + s.appKey + "; this start is ignored";
    } else {
      s.started = true;
      s.appKey = appKey;
      s.channel = channel.empty() ? kDefaultChannel : channel;
      line = "started with application key " + appKey + ", report policy " + decimalText(reportPolicy) +
             ", channel " + s.channel;
    }
  }
  logIf(log, line);
}

void AnalyticsClient::beginLogPageView(const std::string& page) {
  auto& s = state();
  bool log = false;
  bool started = false;
  {
    std::lock_guard lock(s.mutex);
    log = s.logEnabled;
    started = s.started;
    s.events.push_back({AnalyticsEventKind::BeginPageView, {page}});
    // The steady clock keeps durations right when the device's wall clock is changed.
    s.open[page].push_back(std::chrono::steady_clock::now());
  }
  logIf(log, "page view begins: " + page + (started ? "" : " (before the client was started)"));
}

void AnalyticsClient::endLogPageView(const std::string& page) {
  auto& s = state();
  bool log = false;
  std::string line;
  {
    std::lock_guard lock(s.mutex);
    log = s.logEnabled;
    auto it = s.open.find(page);
    if (it == s.open.end() || it->second.empty()) {
      s.events.push_back({AnalyticsEventKind::EndPageViewWithoutBegin, {page}});
      line = "page view ends without having begun: " + page;
    } else {
      // Of two views of one name begun at 0 s and 2 s, an end at 5 s takes the second and logs
      // 3000 ms; the next end is measured from 0 s.
      auto began = it->second.back();
      it->second.pop_back();
      // Dropping the empty stack keeps the map to names that are open now.
      if (it->second.empty()) s.open.erase(it);
      s.events.push_back({AnalyticsEventKind::EndPageView, {page}});
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
      line = "page view ends: " + page + " after " + decimalText(ms.count()) + " ms";
    }
  }
  logIf(log, line);
}

std::vector<AnalyticsEvent> AnalyticsClient::events() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Returns a copy made under the lock, so later events do not change what the caller holds.
  return s.events;
}

bool AnalyticsClient::isStarted() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.started;
}

void AnalyticsClient::resetForTesting() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.logEnabled = false;
  s.started = false;
  s.appKey.clear();
  s.channel.clear();
  s.events.clear();
  s.open.clear();
}
