// The platform log: one line of plain text per call. The text is never read as a format.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Writes text as one log line, with a time stamp prefix, to the log's destination (standard
// error unless the device has chosen another). Safe from any thread.
void NSLog(std::string_view text);

// Where log lines go, each with its time stamp prefix and without a line break; an empty
// function restores standard error. The terminal device sends them to a log file so that they
// do not tear its screen.
void NSLogSetDestination(std::function<void(std::string_view line)> destination);

// Collects the texts logged (without their prefixes) while it exists, from any thread; the
// lines still go to the destination as well. Captures may nest.
class NSLogCapture {
 public:
  NSLogCapture();
  ~NSLogCapture();
  NSLogCapture(const NSLogCapture&) = delete;
  NSLogCapture& operator=(const NSLogCapture&) = delete;

  std::vector<std::string> lines() const;
  // Whether a line equal to text was logged.
  bool contains(std::string_view text) const;
  // The number of lines equal to text.
  std::size_t count(std::string_view text) const;
  void clear();

  void append(std::string_view text);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};
