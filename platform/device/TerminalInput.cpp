/*
 * Turns raw terminal bytes into lines or keys and passes them to the main queue. A reader thread
 * sleeps in poll on the input and a wake pipe; what it reads goes through LineSplitter or
 * KeyDecoder, which carry unfinished input from one feed to the next, and then to the device in
 * dispatched blocks. stop and interruptFromSignal end that sleep by writing a byte that tells
 * which of them it was. TerminalKeyMode works apart from the reader: enter saves the terminal's
 * settings and leave restores them.
 */
#include "platform/device/TerminalInput.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dispatch/dispatch.h"

namespace {

// The longest escape sequence kept while waiting for its end; longer ones are dropped.
constexpr std::size_t kMaxSequence = 32;

constexpr char kStopByte = 's';
constexpr char kSignalByte = 'i';

DeviceKey key(DeviceKey::Kind kind, std::string text = "") {
  DeviceKey made;
  made.kind = kind;
  made.text = std::move(text);
  return made;
}

// 0xC0 and 0xC1 could only start overlong forms, and 0xF5 upwards would lie past U+10FFFF, so they
// give 0 just as the continuation bytes 0x80 to 0xBF do.
std::size_t utf8Length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;  // not a lead byte
}

// The key of a complete control sequence "ESC [ params final"; none to drop it.
std::optional<DeviceKey> controlSequenceKey(std::string_view params, char final) {
  using K = DeviceKey::Kind;
  switch (final) {
    case 'A': return key(K::Up);
    case 'B': return key(K::Down);
    case 'C': return key(K::Right);
    case 'D': return key(K::Left);
    case '~':
      if (params == "5") return key(K::PageUp);
      if (params == "6") return key(K::PageDown);
      if (params == "3") return key(K::Backspace);  // delete
      return std::nullopt;
    default: return std::nullopt;
  }
}

}  // namespace

std::vector<DeviceKey> KeyDecoder::feed(std::string_view bytes) {
  using K = DeviceKey::Kind;
  std::vector<DeviceKey> keys;
  // Decoding runs over the kept bytes plus the new ones. i moves past each finished piece; a break
  // leaves it at the start of an unfinished one, which the erase at the end then keeps for the
  // next feed.
  pending_.append(bytes);
  std::size_t i = 0;
  const std::size_t n = pending_.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(pending_[i]);
    if (c == 0x1b) {
      if (i + 1 >= n) {
        keys.push_back(key(K::Escape));
        i += 1;
        continue;
      }
      const char next = pending_[i + 1];
      if (next == '[') {
        // j looks for the final byte, the first one outside 0x20 to 0x3F. For ESC [ 5 ~ it stops
        // at the '~', params is "5" and the key is PageUp.
        std::size_t j = i + 2;
        while (j < n && static_cast<unsigned char>(pending_[j]) >= 0x20 && static_cast<unsigned char>(pending_[j]) <= 0x3F) ++j;
        if (j >= n) {
          if (n - i > kMaxSequence) {
            i = n;  // an endless sequence: dropped
            continue;
          }
          break;  // the rest arrives with the next read
        }
        if (auto k = controlSequenceKey(std::string_view(pending_).substr(i + 2, j - i - 2), pending_[j])) keys.push_back(*k);
        i = j + 1;
        continue;
      }
      if (next == 'O') {
        if (i + 2 >= n) break;
        if (auto k = controlSequenceKey("", pending_[i + 2])) keys.push_back(*k);
        i += 3;
        continue;
      }
      // ESC before any other byte is a key of its own, and that byte is decoded on the next pass:
      // ESC x gives Escape, then the character x.
      keys.push_back(key(K::Escape));
      i += 1;
      continue;
    }
    if (c == '\r' || c == '\n') {
      keys.push_back(key(K::Enter));
      i += (c == '\r' && i + 1 < n && pending_[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    if (c < 0x20 || c == 0x7f) {
      switch (c) {
        case '\t': keys.push_back(key(K::Tab)); break;
        case 0x08:
        case 0x7f: keys.push_back(key(K::Backspace)); break;
        case 0x03: keys.push_back(key(K::Interrupt)); break;
        case 0x04: keys.push_back(key(K::EndOfInput)); break;
        case 0x0c: keys.push_back(key(K::Redraw)); break;
        default: break;  // other control bytes mean nothing here
      }
      i += 1;
      continue;
    }
    if (c < 0x80) {
      keys.push_back(key(K::Character, std::string(1, static_cast<char>(c))));
      i += 1;
      continue;
    }
    const std::size_t length = utf8Length(c);
    if (length == 0) {
      i += 1;  // a stray continuation byte or an invalid lead byte
      continue;
    }
    if (i + length > n) {
      // The character's last bytes arrive with the next read, unless the bytes so far are
      // already no character.
      bool valid = true;
      for (std::size_t j = i + 1; j < n; ++j) valid = valid && (static_cast<unsigned char>(pending_[j]) & 0xC0) == 0x80;
      if (valid) break;
      i += 1;
      continue;
    }
    bool valid = true;
    for (std::size_t j = i + 1; j < i + length; ++j) valid = valid && (static_cast<unsigned char>(pending_[j]) & 0xC0) == 0x80;
    if (valid) {
      keys.push_back(key(K::Character, pending_.substr(i, length)));
      i += length;
    } else {
      // Only the lead byte is skipped, so a valid character among the bytes after it is still
      // found.
      i += 1;
    }
  }
  pending_.erase(0, i);
  return keys;
}

std::vector<std::string> LineSplitter::feed(std::string_view bytes) {
  std::vector<std::string> lines;
  for (char c : bytes) {
    if (c == '\n') {
      if (!line_.empty() && line_.back() == '\r') line_.pop_back();
      lines.push_back(std::move(line_));
      line_.clear();
      overlong_ = false;
    } else if (line_.size() < kMaxLine) {
      if (!overlong_) line_.push_back(c);
    } else {
      overlong_ = true;
    }
  }
  return lines;
}

std::vector<std::string> LineSplitter::finish() {
  std::vector<std::string> lines;
  if (!line_.empty()) {
    if (line_.back() == '\r') line_.pop_back();
    lines.push_back(std::move(line_));
  }
  line_.clear();
  overlong_ = false;
  return lines;
}

TerminalInput::TerminalInput(int fd, Mode mode, std::shared_ptr<TerminalDevice> device)
    : fd_(fd), mode_(mode), device_(std::move(device)) {
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  thread_ = std::thread([this] { read(); });
}

TerminalInput::~TerminalInput() {
  // The reader is joined before the pipe is closed, so it can't poll or read a descriptor number
  // that is already closed.
  stop();
  if (wake_[0] >= 0) ::close(wake_[0]);
  if (wake_[1] >= 0) ::close(wake_[1]);
}

void TerminalInput::stop() {
  // The flag is set before the byte is written, so the woken reader sees it; exchange lets just
  // the first call write.
  if (!stopping_.exchange(true) && wake_[1] >= 0) {
    char byte = kStopByte;
    [[maybe_unused]] auto written = ::write(wake_[1], &byte, 1);
  }
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TerminalInput::interruptFromSignal() {
  if (wake_[1] < 0) return;
  char byte = kSignalByte;
  [[maybe_unused]] auto written = ::write(wake_[1], &byte, 1);
}

void TerminalInput::read() {
  // The blocks hold their own reference to the device and none to this object, so one still queued
  // after the reader is gone has a live device.
  auto device = device_;
  auto main = dispatch_get_main_queue();
  auto endOfInput = [&] { dispatch_async(main, [device] { device->submitEndOfInput(); }); };
  LineSplitter lines;
  KeyDecoder keys;
  auto hand = [&](std::string_view bytes) {
    if (mode_ == Mode::Lines) {
      for (auto& line : lines.feed(bytes))
        dispatch_async(main, [device, line = std::move(line)]() mutable { device->submitLine(std::move(line)); });
    } else {
      for (auto& k : keys.feed(bytes)) dispatch_async(main, [device, k] { device->handleKey(k); });
    }
  };

  char buffer[4096];
  while (!stopping_.load()) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // Sleeps without a timeout. If the pipe could not be made, only the first entry is polled and
    // fds[1].revents keeps its initial 0.
    int ready = ::poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      endOfInput();
      return;
    }
    // Checked ahead of the input, so a stop or a signal takes effect even while more input is
    // waiting.
    if (fds[1].revents & POLLIN) {
      char byte = 0;
      if (::read(wake_[0], &byte, 1) == 1 && byte == kSignalByte && !stopping_.load()) endOfInput();
      return;
    }
    // Hang-ups and errors also go to read, which returns the data still left and then 0 or an
    // error, so the loop ends instead of polling the same condition again and again.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
      ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        if (mode_ == Mode::Lines)
          for (auto& line : lines.finish())
            dispatch_async(main, [device, line = std::move(line)]() mutable { device->submitLine(std::move(line)); });
        endOfInput();
        return;
      }
      if (!stopping_.load()) hand(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
  }
}

bool TerminalKeyMode::enter(int inputFd, int outputFd) {
  // A second enter while active returns false here, before tcgetattr could overwrite saved_ with
  // the key mode's own settings.
  if (active_ || !::isatty(inputFd) || ::tcgetattr(inputFd, &saved_) != 0) return false;
  termios keys = saved_;
  // With ISIG off, Ctrl-C arrives as byte 0x03 and becomes Interrupt instead of raising SIGINT.
  // With ICRNL off, Enter arrives as a carriage return, and with IXON off Ctrl-S and Ctrl-Q come
  // through as bytes.
  keys.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
  keys.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR);
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  if (::tcsetattr(inputFd, TCSAFLUSH, &keys) != 0) return false;
  inputFd_ = inputFd;
  outputFd_ = outputFd;
  active_ = true;
  writeAll(outputFd_, "\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J");
  return true;
}

void TerminalKeyMode::leave() {
  if (!active_) return;
  active_ = false;
  writeAll(outputFd_, "\x1b[?25h\x1b[?1049l");
  ::tcsetattr(inputFd_, TCSAFLUSH, &saved_);
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}
