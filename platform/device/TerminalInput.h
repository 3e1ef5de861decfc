// The terminal device's input: a reader thread that takes the user's lines or keys from a file
// descriptor (standard input) and hands each to the main queue, and the terminal's key mode.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <termios.h>

#include "platform/device/TerminalDevice.h"

// Turns the bytes a terminal sends in key mode into keys: printable characters (UTF-8),
// arrows, page up/down, enter, tab, backspace, escape and the control keys the device knows.
// An escape sequence or a character split over reads is completed by the next read (an escape
// byte alone at the end of a read is the escape key); unknown sequences are dropped whole.
class KeyDecoder {
 public:
  std::vector<DeviceKey> feed(std::string_view bytes);

 private:
  std::string pending_;
};

// Splits bytes into lines (a trailing carriage return dropped). A line longer than kMaxLine
// bytes is cut there; the rest of it up to its line break is dropped.
class LineSplitter {
 public:
  static constexpr std::size_t kMaxLine = 64 * 1024;
  std::vector<std::string> feed(std::string_view bytes);
  // The line still open when the input ends, if any.
  std::vector<std::string> finish();

 private:
  std::string line_;
  bool overlong_ = false;
};

// Reads fd on a thread of its own until the input ends or stop is called. Every line (or key)
// and the end of input are handed to the main queue, in order, for the device.
class TerminalInput {
 public:
  enum class Mode { Lines, Keys };
  TerminalInput(int fd, Mode mode, std::shared_ptr<TerminalDevice> device);
  // Stops and joins the reader.
  ~TerminalInput();
  TerminalInput(const TerminalInput&) = delete;
  TerminalInput& operator=(const TerminalInput&) = delete;

  // Ends the reading at once (from any thread but the reader's); nothing more is handed on.
  void stop();
  // Makes the reader end the input as if it had closed: async-signal-safe, for SIGINT,
  // SIGTERM and SIGHUP handlers.
  void interruptFromSignal();

 private:
  void read();

  int fd_;
  Mode mode_;
  std::shared_ptr<TerminalDevice> device_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Puts a terminal into key mode (no echo, no line editing, control keys as bytes) on its
// alternate screen with the cursor hidden, and puts it back as it was.
class TerminalKeyMode {
 public:
  // false when fd is no terminal or its settings cannot be changed.
  bool enter(int inputFd, int outputFd);
  // Restores what enter changed; does nothing when nothing was changed. Idempotent.
  void leave();
  ~TerminalKeyMode() { leave(); }

 private:
  bool active_ = false;
  int inputFd_ = -1;
  int outputFd_ = -1;
  termios saved_{};
};

// Writes all of text to fd, retrying interrupted and short writes; gives up quietly on an
// error (a closed pipe).
void writeAll(int fd, std::string_view text);
