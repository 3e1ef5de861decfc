/*
 * Shows the application as text and acts on it, one main-queue turn at a time. draw() reads the
 * screen into snapshot_ and writes it out when it differs from the last drawing. Submitted lines
 * queue in pending_, from which runOne() takes one a turn, while keys act at once through
 * handleKey(); both reach the screen through performDeviceCommand(). A wait command holds the
 * queue until afterTurn() sees its text or a timer ends it. Once quit_ is set, further input and
 * turns are ignored.
 */
#include "platform/device/TerminalDevice.h"

#include <algorithm>

#include "platform/dispatch/dispatch.h"
#include "platform/json/JsonValue.h"
#include "platform/uikit/UIApplication.h"

namespace {

constexpr std::size_t kLineWidth = 80;
// Limits for the reported width: a terminal of 10 columns is drawn for 24, one of 400 for 240.
constexpr std::size_t kMinWidth = 24;
constexpr std::size_t kMaxWidth = 240;

constexpr const char* kKeyHelp =
    "keys: up/down choose  enter tap/select  space row's button  left back  tab/1-9 tabs  "
    "pgup/pgdn scroll  a ad  x close ad  : command  ? help  q quit";

DeviceCommand command(DeviceCommand::Kind kind, std::string text = "") {
  DeviceCommand made;
  made.kind = kind;
  made.text = std::move(text);
  return made;
}

// The text without its last character (UTF-8).
void dropLastCharacter(std::string& text) {
  while (!text.empty()) {
    // Bytes of the form 10xxxxxx continue a character, so popping goes on through its lead byte:
    // for C3 A9, A9 goes first, then C3 ends the loop.
    bool continuation = (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80;
    text.pop_back();
    if (!continuation) break;
  }
}

}  // namespace

// The device must be owned by a shared_ptr, since attach() and schedulePump() take pointers to it
// from itself.
std::shared_ptr<TerminalDevice> TerminalDevice::make(Settings settings) {
  return std::make_shared<TerminalDevice>(std::move(settings));
}

TerminalDevice::TerminalDevice(Settings settings) : settings_(std::move(settings)) {}

// Looked up on each call, so drawings and commands use the key window of the moment; null when
// there is no application.
std::shared_ptr<UIWindow> TerminalDevice::window() const {
  auto application = UIApplication::sharedApplication();
  return application ? application->keyWindow() : nullptr;
}

std::size_t TerminalDevice::width() const {
  if (!settings_.fullScreen || !settings_.columns) return kLineWidth;
  return std::clamp(settings_.columns(), kMinWidth, kMaxWidth);
}

void TerminalDevice::attach() {
  PLATFORM_ASSERT_MAIN_THREAD();
  attached_ = true;
  // Held weakly, so the installed observer does not keep the device alive.
  std::weak_ptr<TerminalDevice> weak = weak_from_this();
  setMainQueueTurnObserver([weak] {
    if (auto self = weak.lock()) self->afterTurn();
  });
  draw(true);
}

void TerminalDevice::detach() {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (!attached_) return;
  attached_ = false;
  setMainQueueTurnObserver({});
}

void TerminalDevice::afterTurn() {
  if (quit_) return;
  // Drawing comes first because it refreshes snapshot_, which the wait is tested against.
  draw(false);
  if (wait_ && screenShows(snapshot_, wait_->text)) finishWait(true);
}

void TerminalDevice::submitLine(std::string line) {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (quit_) return;
  pending_.push_back(std::move(line));
  schedulePump();
}

void TerminalDevice::submitEndOfInput() {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (quit_) return;
  pending_.push_back(std::nullopt);
  schedulePump();
}

void TerminalDevice::schedulePump() {
  // At most one runOne() is queued at a time, however many lines arrive.
  if (pumpScheduled_) return;
  pumpScheduled_ = true;
  dispatch_async(dispatch_get_main_queue(), [self = shared_from_this()] { self->runOne(); });
}

void TerminalDevice::runOne() {
  // Cleared before the command runs, so that the pump can be scheduled again from here or from
  // finishWait().
  pumpScheduled_ = false;
  if (quit_ || wait_ || pending_.empty()) return;
  // Moved out before it runs, since a quit command clears pending_.
  auto next = std::move(pending_.front());
  pending_.pop_front();
  if (!next) {
    answer("(end of input)", "quitting");
    quit();
    return;
  }
  run(*next);
  // Queued again rather than looped, so that the turn ends and the observer can draw between two
  // commands.
  if (!pending_.empty() && !wait_ && !quit_) schedulePump();
}

void TerminalDevice::run(const std::string& line) {
  std::string error;
  auto command = parseDeviceCommand(line, error);
  if (!command) {
    answer(line, error);
    return;
  }
  using Kind = DeviceCommand::Kind;
  switch (command->kind) {
    case Kind::Help:
      answer(line, "the commands:\n" + deviceCommandHelp());
      return;
    case Kind::Show:
      answer(line, "");
      draw(true);
      return;
    case Kind::Quit:
      answer(line, "quitting");
      quit();
      return;
    case Kind::Wait: {
      // Refreshes snapshot_, so a text already on screen ends the command without a wait.
      draw(false);
      if (screenShows(snapshot_, command->text)) {
        answer(line, "shown");
        return;
      }
      wait_ = Wait{command->text, nextWaitId_++};
      std::weak_ptr<TerminalDevice> weak = weak_from_this();
      // Nothing cancels this timer when the text shows in time, so it may fire while a later wait
      // runs. The id then differs (1 against 2, say) and the later wait is left alone.
      dispatch_after(settings_.waitTimeout, dispatch_get_main_queue(), [weak, id = wait_->id] {
        auto self = weak.lock();
        if (self && self->wait_ && self->wait_->id == id) self->finishWait(false);
      });
      return;
    }
    default:
      answer(line, performDeviceCommand(*command, window()));
      return;
  }
}

void TerminalDevice::answer(const std::string& line, const std::string& result) {
  // Full screen only stores the result; the next drawing shows it in the status area.
  if (settings_.fullScreen) {
    message_ = result;
    return;
  }
  std::string text = "> " + line;
  // The first line of the result follows the command, as in "> help: the commands:", and the
  // others go below it.
  auto lines = splitText(result, '\n');
  if (!lines.empty()) text += ": " + lines.front();
  text += "\n";
  for (std::size_t i = 1; i < lines.size(); ++i) text += lines[i] + "\n";
  settings_.write(text);
}

void TerminalDevice::finishWait(bool shown) {
  auto wait = std::move(*wait_);
  // Cleared before the pump is scheduled, as runOne() takes nothing while wait_ is set.
  wait_.reset();
  auto ms = settings_.waitTimeout.count();
  auto limit = ms % 1000 == 0 ? decimalText(ms / 1000) + " s" : decimalText(ms) + " ms";
  answer("wait " + wait.text, shown ? "shown" : "not shown within " + limit);
  if (!pending_.empty()) schedulePump();
}

void TerminalDevice::quit() {
  if (quit_) return;
  // Set before the callback, so a call that leads back here does nothing. A running wait and the
  // queued lines are dropped without an answer.
  quit_ = true;
  wait_.reset();
  pending_.clear();
  if (settings_.quit) settings_.quit();
}

// The items the focus can rest on, in snapshot order. The pointers lead into snapshot.items and
// end with it, so they must not be kept across a draw().
std::vector<const ScreenItem*> TerminalDevice::actionable(const ScreenSnapshot& snapshot) const {
  std::vector<const ScreenItem*> items;
  for (const auto& item : snapshot.items)
    if (item.kind == ScreenItem::Kind::Button || item.kind == ScreenItem::Kind::Row) items.push_back(&item);
  return items;
}

// Finds the focus by what it is, not by its position, so it survives a redraw that moves items. Of
// several buttons with the same title, the first is found.
std::optional<std::size_t> TerminalDevice::focusIndex(const ScreenSnapshot& snapshot) const {
  if (!focus_) return std::nullopt;
  auto items = actionable(snapshot);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = *items[i];
    if (item.kind != focus_->kind) continue;
    if (item.kind == ScreenItem::Kind::Button ? item.buttonTitle == focus_->title
                                              : item.section == focus_->section && item.row == focus_->row)
      return i;
  }
  return std::nullopt;
}

void TerminalDevice::draw(bool force) {
  snapshot_ = readScreen(window());
  std::optional<std::size_t> focus;
  if (settings_.fullScreen) {
    auto items = actionable(snapshot_);
    focus = focusIndex(snapshot_);
    // The focused item has left the screen, or none was chosen yet: the first item takes the
    // focus.
    if (!focus && !items.empty()) {
      focus = 0;
      focus_ = Focus{items[0]->kind, items[0]->buttonTitle, items[0]->section, items[0]->row};
    }
    if (items.empty()) focus_.reset();
  }
  auto screen = drawScreen(snapshot_, width(), focus);

  if (!settings_.fullScreen) {
    if (!force && screen == lastScreen_) return;
    lastScreen_ = screen;
    std::string text;
    for (const auto& line : screen) text += line + "\n";
    settings_.write(text);
    return;
  }

  auto wrapped = [columns = width()](const std::string& text) {
    std::vector<std::string> lines;
    for (const auto& part : splitText(text, '\n'))
      for (auto& line : wrapText(part, columns)) lines.push_back(std::move(line));
    return lines;
  };
  // A command being typed takes the place of the last answer.
  auto answer = wrapped(entry_ ? ": " + *entry_ : message_);
  auto help = wrapped(kKeyHelp);
  if (!settings_.note.empty())
    for (auto& line : wrapped(settings_.note)) help.push_back(std::move(line));
  if (settings_.rows) {
    std::size_t room = settings_.rows();
    std::size_t fixed = screen.size() + help.size();
    // Only the answer is cut. With 24 rows, 15 screen lines and 4 help lines, 5 answer lines fit.
    // The comparison keeps the unsigned subtraction from wrapping when the fixed lines already
    // fill the height.
    answer.resize(std::min(answer.size(), room > fixed ? room - fixed : 0));
  }
  auto frame = screen;
  frame.insert(frame.end(), answer.begin(), answer.end());
  frame.insert(frame.end(), help.begin(), help.end());
  // The frame includes the status area, so a new message or typed character is drawn even over an
  // unchanged screen.
  if (!force && frame == lastFrame_) return;
  lastScreen_ = std::move(screen);
  lastFrame_ = frame;
  // Starts at the top left and writes over the old frame; the codes after each line and at the end
  // clear what a longer line or frame left behind.
  std::string text = "\x1b[H";
  for (const auto& line : frame) text += line + "\x1b[K\n";
  text += "\x1b[J";
  settings_.write(text);
}

void TerminalDevice::act(const DeviceCommand& action) { message_ = performDeviceCommand(action, window()); }

void TerminalDevice::moveFocus(int step) {
  auto items = actionable(snapshot_);
  if (items.empty()) return;
  auto at = static_cast<long>(focusIndex(snapshot_).value_or(0));
  long next = at + step;
  if (next >= 0 && next < static_cast<long>(items.size())) {
    const auto& item = *items[static_cast<std::size_t>(next)];
    focus_ = Focus{item.kind, item.buttonTitle, item.section, item.row};
    return;
  }
  // Past the first or last row in view: the table scrolls to the row beyond, if any.
  const auto& edge = *items[static_cast<std::size_t>(at)];
  // A button at the edge keeps the focus; only rows lead on to others out of view.
  if (edge.kind != ScreenItem::Kind::Row) return;
  auto table = tableOnScreen(screenPath(window()));
  if (!table) return;
  std::int64_t section = edge.section;
  std::int64_t row = edge.row + step;
  // Steps over section ends and empty sections. Down from row 2 of a three-row section 0, row 3 is
  // out of range, so section 1, row 0 is tried; if that section is empty, the loop goes on to
  // section 2. Going up, an empty section gives row -1 and is passed likewise.
  while (section >= 0 && section < table->numberOfSections() &&
         (row < 0 || row >= table->numberOfRowsInSection(section))) {
    section += step;
    if (section < 0 || section >= table->numberOfSections()) return;
    row = step > 0 ? 0 : table->numberOfRowsInSection(section) - 1;
  }
  // The loop is skipped when the snapshot's section is no longer in the table, so the range is
  // checked here too.
  if (section < 0 || section >= table->numberOfSections()) return;
  table->scrollToRowAtIndexPathAtScrollPositionAnimated(std::make_shared<NSIndexPath>(section, row),
                                                        UITableViewScrollPositionNone, false);
  focus_ = Focus{ScreenItem::Kind::Row, "", section, row};
}

void TerminalDevice::handleKey(const DeviceKey& key) {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (quit_) return;
  using K = DeviceKey::Kind;
  using C = DeviceCommand::Kind;

  // During typing, q and the digits are plain text, the arrows do nothing, and Ctrl-C drops the
  // entry instead of quitting.
  if (entry_) {
    switch (key.kind) {
      case K::Character: *entry_ += key.text; break;
      case K::Backspace: dropLastCharacter(*entry_); break;
      case K::Enter: {
        auto line = std::move(*entry_);
        entry_.reset();
        // Clears the old answer, so a wait that begins now does not leave it standing.
        message_.clear();
        if (!line.empty()) run(line);
        break;
      }
      case K::Escape:
      case K::Interrupt: entry_.reset(); break;
      default: break;
    }
    return;
  }

  auto focusedItem = [&]() -> std::optional<ScreenItem> {
    auto items = actionable(snapshot_);
    auto at = focusIndex(snapshot_);
    if (!at) return std::nullopt;
    // A copy, so it outlasts a change of snapshot_.
    return *items[*at];
  };
  auto rowCommand = [](C kind, const ScreenItem& item) {
    auto made = command(kind);
    made.section = item.section;
    made.row = item.row;
    return made;
  };

  switch (key.kind) {
    case K::Up: moveFocus(-1); return;
    case K::Down: moveFocus(1); return;
    case K::Enter:
    case K::Right: {
      auto item = focusedItem();
      if (!item) return;
      if (item->kind == ScreenItem::Kind::Button) act(command(C::Tap, item->buttonTitle));
      else act(rowCommand(C::Select, *item));
      return;
    }
    case K::Left:
    case K::Backspace: act(command(C::Back)); return;
    case K::Tab: {
      auto count = snapshot_.tabTitles.size();
      if (count == 0) return;
      auto next = command(C::Tab);
      // selectedTab counts from 0, the command from 1: with 3 tabs and the last selected, (2 + 1)
      // % 3 + 1 gives 1, the first. The check above keeps the divisor from being zero.
      next.count = static_cast<std::int64_t>((snapshot_.selectedTab + 1) % count + 1);
      act(next);
      return;
    }
    case K::PageUp:
    case K::PageDown: act(command(C::Scroll, key.kind == K::PageUp ? "up" : "down")); return;
    case K::Interrupt:
    case K::EndOfInput: quit(); return;
    case K::Redraw: draw(true); return;
    case K::Escape: message_.clear(); return;
    case K::Character: break;
  }

  const std::string& c = key.text;
  if (c == " ") {
    auto item = focusedItem();
    // On a focused button, space does nothing.
    if (item && item->kind == ScreenItem::Kind::Row) act(rowCommand(C::Button, *item));
  } else if (c.size() == 1 && c[0] >= '1' && c[0] <= '9') {
    auto tab = command(C::Tab);
    tab.count = c[0] - '0';
    act(tab);
  } else if (c == "a") {
    act(command(C::Ad));
  } else if (c == "x") {
    act(command(C::Close));
  } else if (c == "q") {
    quit();
  } else if (c == ":") {
    // An empty text, unlike none, opens the entry, so the next key goes to the branch at the top.
    entry_ = std::string();
  } else if (c == "?") {
    message_ = "the commands (type : first):\n" + deviceCommandHelp();
  }
}
