// The terminal device: shows the running application's screen as text and turns the user's
// commands and keys into taps. After every main-queue turn that changed what is on screen it
// draws the screen again. Main thread only (input arrives through the main queue).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device/DeviceCommands.h"
#include "platform/device/TerminalScreen.h"

// A key the user pressed on a terminal.
struct DeviceKey {
  enum class Kind {
    Character,  // a printable character (text holds it, UTF-8)
    Up,
    Down,
    Left,
    Right,
    Enter,
    Tab,
    Backspace,
    Escape,
    PageUp,
    PageDown,
    Interrupt,   // Ctrl-C
    EndOfInput,  // Ctrl-D
    Redraw,      // Ctrl-L
  };
  Kind kind = Kind::Character;
  std::string text;
  bool operator==(const DeviceKey&) const = default;
};

class TerminalDevice : public std::enable_shared_from_this<TerminalDevice> {
 public:
  struct Settings {
    // Where the drawing and the answers go.
    std::function<void(std::string_view)> write;
    // The terminal's width in columns and height in lines, asked before each drawing; none:
    // 80 columns and no limit on the lines. In full screen the answers under the screen are
    // cut short to keep the drawing within the height.
    std::function<std::size_t()> columns;
    std::function<std::size_t()> rows;
    // Full screen (keys): each drawing replaces the last one in place, with the chosen item
    // marked and a status area below. Otherwise (lines) each changed screen is written out
    // after the last, and every command is answered on a line of its own.
    bool fullScreen = false;
    // How long a wait command waits at most.
    std::chrono::milliseconds waitTimeout{10000};
    // Shown in the status area in full screen, e.g. where the log goes.
    std::string note;
    // Called once when the user quits (a quit command, the end of input, Ctrl-C, q).
    std::function<void()> quit;
  };

  static std::shared_ptr<TerminalDevice> make(Settings settings);

  // Installs the device's main-queue turn observer and draws the screen; detach removes it.
  void attach();
  void detach();
  // What the turn observer runs: draws when the screen changed, and ends a wait whose text
  // the screen now shows.
  void afterTurn();

  // A command line; commands run in order, one per main-queue turn, held while a wait runs.
  void submitLine(std::string line);
  // The input has ended: once the commands before it have run, the device quits.
  void submitEndOfInput();
  // A key pressed on the terminal.
  void handleKey(const DeviceKey& key);

  bool hasQuit() const { return quit_; }
  // The screen's lines as last drawn (without the status area).
  const std::vector<std::string>& lastScreen() const { return lastScreen_; }

  explicit TerminalDevice(Settings settings);

 private:
  struct Focus {
    ScreenItem::Kind kind = ScreenItem::Kind::Button;
    std::string title;
    std::int64_t section = 0;
    std::int64_t row = 0;
  };
  struct Wait {
    std::string text;
    std::uint64_t id = 0;
  };

  std::shared_ptr<UIWindow> window() const;
  void schedulePump();
  void runOne();
  void run(const std::string& line);
  void answer(const std::string& line, const std::string& result);
  void finishWait(bool shown);
  void quit();
  void draw(bool force);
  void act(const DeviceCommand& command);
  void moveFocus(int step);
  std::vector<const ScreenItem*> actionable(const ScreenSnapshot& snapshot) const;
  std::optional<std::size_t> focusIndex(const ScreenSnapshot& snapshot) const;
  std::size_t width() const;

  Settings settings_;
  std::deque<std::optional<std::string>> pending_;  // none: the end of input
  bool pumpScheduled_ = false;
  std::optional<Wait> wait_;
  std::uint64_t nextWaitId_ = 1;
  bool quit_ = false;
  bool attached_ = false;
  ScreenSnapshot snapshot_;
  std::vector<std::string> lastScreen_;
  std::vector<std::string> lastFrame_;  // full screen: the screen and the status area
  std::optional<Focus> focus_;
  std::optional<std::string> entry_;  // full screen: the command being typed after ':'
  std::string message_;                // full screen: the last answer
};
