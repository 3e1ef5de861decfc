/*
 * Each logged text goes first, without its prefix, to every live capture, then as a stamped line
 * to the chosen destination or standard error. One mutex guards the destination and the capture
 * list, and each capture has a second lock for its own lines. The order is always the shared lock
 * first, then the capture's.
 */
#include "platform/foundation/NSLog.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace {

struct LogState {
  std::mutex mutex;
  std::function<void(std::string_view)> destination;
  std::vector<NSLogCapture*> captures;
};

LogState& state() {
  static LogState* s = new LogState();
  return *s;
}

std::string prefix() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  // Keeps the part below a second: 1700000000123 gives 123, printed as .123.
  auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d letters[%d:%ld] ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms),
                static_cast<int>(::getpid()), static_cast<long>(::syscall(SYS_gettid)));
  return buf;
}

}  // namespace

void NSLog(std::string_view text) {
  std::string line = prefix();
  line.append(text);
  auto& s = state();
  // Held while the destination runs, so lines do not mix. The mutex is not recursive: a
  // destination must not call NSLog or create or destroy a capture.
  std::lock_guard lock(s.mutex);
  for (NSLogCapture* capture : s.captures) capture->append(text);
  if (s.destination) {
    s.destination(line);
  } else {
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
}

void NSLogSetDestination(std::function<void(std::string_view line)> destination) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.destination = std::move(destination);
}

NSLogCapture::NSLogCapture() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.captures.push_back(this);
}

// Takes the lock NSLog holds while appending, so no thread is still using this capture's raw
// pointer once it is off the list.
NSLogCapture::~NSLogCapture() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.captures.erase(std::remove(s.captures.begin(), s.captures.end(), this), s.captures.end());
}

std::vector<std::string> NSLogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool NSLogCapture::contains(std::string_view text) const { return count(text) > 0; }

std::size_t NSLogCapture::count(std::string_view text) const {
  std::lock_guard lock(mutex_);
  // Compares whole lines: "ab" does not count towards "a".
  return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), text));
}

void NSLogCapture::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

void NSLogCapture::append(std::string_view text) {
  std::lock_guard lock(mutex_);
  // Stores a copy, as the view may not outlive the call.
  lines_.emplace_back(text);
}
