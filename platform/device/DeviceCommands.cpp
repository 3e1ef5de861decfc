/*
 * Turns a typed command line into an action on the application's screen and answers with a short
 * text. parseDeviceCommand judges the words alone and fills a DeviceCommand; performDeviceCommand
 * then takes that command with the window, finds the current screen path and passes both to the
 * helper for its kind. Row commands go through tableWithRow, which scrolls the row into view
 * before it is touched. Nothing here throws on a bad command: a parsing problem comes back in
 * error, a problem on screen as the returned answer.
 */
#include "platform/device/DeviceCommands.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "platform/device/TerminalScreen.h"
#include "platform/json/JsonValue.h"
#include "platform/services/banner/BannerAdView.h"
#include "platform/uikit/UIButton.h"

namespace {

using Kind = DeviceCommand::Kind;

// The largest number of rows one scroll command moves.
constexpr std::int64_t kMaxScrollRows = 100000;

// The result is a view into the caller's characters, not a copy, so it is good only as long as
// they are. Text of nothing but spaces gives an empty view.
std::string_view trimmed(std::string_view text) {
  // The cast matters: isspace is undefined for negative values, which a plain char can hold for
  // bytes above 127.
  auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  text = trimmed(text);
  // The text is trimmed before each round, so it starts with a non-space, every word has at least
  // one character and the loop ends. " 2   5 " gives "2" and "5".
  while (!text.empty()) {
    auto end = std::find_if(text.begin(), text.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
    auto length = static_cast<std::size_t>(end - text.begin());
    out.push_back(text.substr(0, length));
    text = trimmed(text.substr(length));
  }
  return out;
}

// A whole non-negative decimal number of at most 9 digits.
std::optional<std::int64_t> number(std::string_view text) {
  // Nine digits keep the value at or below 999999999, far inside the 64-bit range, so later sums
  // and products with it cannot overflow.
  if (text.empty() || text.size() > 9) return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use and accepts a minus sign, so both are
  // checked here: "3x" fails on end, "-1" on the sign of the value.
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// "S R", "S.R" or "R" (section 0).
bool parseRowAddress(std::string_view rest, DeviceCommand& command) {
  auto parts = words(rest);
  if (parts.size() == 1) {
    auto dot = parts[0].find('.');
    if (dot == std::string_view::npos) {
      auto row = number(parts[0]);
      if (!row) return false;
      command.row = *row;
      return true;
    }
    // Splits at the first dot only: "2.5" becomes section 2, row 5, while "1.2.3" leaves "2.3" as
    // the row, which number refuses. An empty half, as in ".5" or "2.", is refused there too.
    parts = {parts[0].substr(0, dot), parts[0].substr(dot + 1)};
  }
  if (parts.size() != 2) return false;
  auto section = number(parts[0]);
  auto row = number(parts[1]);
  if (!section || !row) return false;
  command.section = *section;
  command.row = *row;
  return true;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// The first view of class T under view, depth-first, not looking inside tables (their rows
// are reached by their address).
template <class T>
std::shared_ptr<T> findOutsideTables(const std::shared_ptr<UIView>& view, const std::function<bool(T&)>& matches) {
  // The view itself is tried before the table check, so a table can be the match although its
  // contents cannot. The view must not be null, since its subviews are read next.
  if (auto typed = std::dynamic_pointer_cast<T>(view); typed && matches(*typed)) return typed;
  if (std::dynamic_pointer_cast<UITableView>(view)) return nullptr;
  for (const auto& sub : view->subviews())
    if (auto found = findOutsideTables<T>(sub, matches)) return found;
  return nullptr;
}

// Searches below the view only, never the view itself, and goes fully into one subview before
// trying the next. Used on a row's cell, where findOutsideTables does not reach.
std::shared_ptr<UIButton> firstButtonIn(const std::shared_ptr<UIView>& view) {
  for (const auto& sub : view->subviews()) {
    if (auto button = std::dynamic_pointer_cast<UIButton>(sub)) return button;
    if (auto found = firstButtonIn(sub)) return found;
  }
  return nullptr;
}

// The table on screen with the row brought into view, or why there is none.
std::shared_ptr<UITableView> tableWithRow(const ScreenPath& path, const DeviceCommand& command, std::string& problem) {
  auto table = tableOnScreen(path);
  if (!table) {
    problem = "no table on screen";
    return nullptr;
  }
  table->layoutIfNeeded();
  // The section is checked first, so the row count is never asked for a section that does not
  // exist. Both count from 0: with 3 rows, 0 to 2 pass.
  if (command.section >= table->numberOfSections() || command.row >= table->numberOfRowsInSection(command.section)) {
    problem = "no row " + rowAddress(command.section, command.row) + " on screen";
    return nullptr;
  }
  // Not animated, because the callers touch the row or ask for its cell straight afterwards and
  // need the table at its final position.
  table->scrollToRowAtIndexPathAtScrollPositionAnimated(std::make_shared<NSIndexPath>(command.section, command.row),
                                                        UITableViewScrollPositionNone, false);
  return table;
}

std::shared_ptr<BannerAdView> bannerOnScreen(const ScreenPath& path) {
  // The loaded check comes before view(), because asking a UIKit controller for its view would
  // load it.
  if (!path.top || !path.top->isViewLoaded()) return nullptr;
  return findOutsideTables<BannerAdView>(path.top->view(), [](BannerAdView&) { return true; });
}

std::string tap(const ScreenPath& path, const std::string& title) {
  if (!path.top || !path.top->isViewLoaded()) return "no screen is shown";
  // The title must match exactly, case included, and the first match in depth-first order wins.
  // Buttons inside table rows are not found here; the button command reaches those.
  auto button = findOutsideTables<UIButton>(path.top->view(),
                                            [&title](UIButton& b) { return b.currentTitle() == title; });
  if (!button) return "no button " + quoted(title) + " on screen";
  button->sendActionsForControlEvents(UIControlEventTouchUpInside);
  return "tapped " + quoted(title);
}

std::string select(const ScreenPath& path, const DeviceCommand& command) {
  std::string problem;
  auto table = tableWithRow(path, command, problem);
  if (!table) return problem;
  if (!table->touchRowAtIndexPath(std::make_shared<NSIndexPath>(command.section, command.row)))
    return "row " + rowAddress(command.section, command.row) + " cannot be brought into view";
  return "selected row " + rowAddress(command.section, command.row);
}

std::string pressRowButton(const ScreenPath& path, const DeviceCommand& command) {
  std::string problem;
  auto table = tableWithRow(path, command, problem);
  if (!table) return problem;
  auto address = rowAddress(command.section, command.row);
  auto cell = table->cellForRowAtIndexPath(std::make_shared<NSIndexPath>(command.section, command.row));
  // A row without a cell gets the same answer as a cell without a button.
  auto button = cell ? firstButtonIn(cell) : nullptr;
  if (!button) return "row " + address + " has no button";
  button->sendActionsForControlEvents(UIControlEventTouchUpInside);
  return "tapped the button of row " + address;
}

std::string scroll(const ScreenPath& path, const DeviceCommand& command) {
  auto table = tableOnScreen(path);
  if (!table) return "no table on screen";
  table->layoutIfNeeded();
  double before = table->contentOffset().y;
  // A page keeps one row of the view before it in view.
  double page = std::max(UITableView::kRowHeight, table->frame().size.height - UITableView::kRowHeight);
  // With rows 44 high, a count of 3 moves 132. Without a count, a table 440 high moves 396, and
  // one only 60 high still moves a full 44 rather than 16.
  double dy = command.count ? static_cast<double>(*command.count) * UITableView::kRowHeight : page;
  if (command.text == "up") dy = -dy;
  table->setContentOffset(CGPoint{0, before + dy});
  double after = table->contentOffset().y;
  // The offset is read back instead of trusting the requested one: no change is taken as the end
  // of the table, and any change, however small, counts as scrolled.
  if (after == before) return dy > 0 ? "already at the bottom" : "already at the top";
  return dy > 0 ? "scrolled down" : "scrolled up";
}

std::string back(const ScreenPath& path) {
  // The first page of the stack has nothing under it, so at least two are needed.
  if (!path.navigation || path.navigation->viewControllers().size() < 2) return "nothing to go back to";
  path.navigation->popViewControllerAnimated(true);
  // Read after the pop, so the answer names the page returned to, not the one left.
  auto top = path.navigation->topViewController();
  return "back to " + quoted(top ? top->title().value_or("") : "");
}

std::string switchTab(const ScreenPath& path, const DeviceCommand& command) {
  if (!path.tabs) return "no tabs on screen";
  auto tabs = path.tabs->viewControllers();
  std::optional<std::size_t> index;
  for (std::size_t i = 0; i < tabs.size() && !index; ++i) {
    // Tabs are numbered from 1 for the user and from 0 in the list: "2" picks index 1, and 0
    // matches none. Titles are compared only when no number was given, so a tab titled "2" cannot
    // be chosen by that title.
    bool byNumber = command.count && *command.count == static_cast<std::int64_t>(i + 1);
    bool byTitle = !command.count && tabs[i]->tabBarItem()->title() == command.text;
    if (byNumber || byTitle) index = i;
  }
  if (!index) return command.count ? "no tab " + decimalText(*command.count) : "no tab " + quoted(command.text);
  path.tabs->setSelectedIndex(*index);
  return "switched to tab " + quoted(tabs[*index]->tabBarItem()->title().value_or(""));
}

}  // namespace

// On failure the result is empty and error says why; on success error is left as it was.
std::optional<DeviceCommand> parseDeviceCommand(std::string_view line, std::string& error) {
  line = trimmed(line);
  if (line.empty()) {
    error = "empty command";
    return std::nullopt;
  }
  auto wordEnd = std::find_if(line.begin(), line.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
  std::string word(line.begin(), wordEnd);
  // Only the command word is lowered. The rest keeps its case because titles are compared exactly:
  // "TAP Letter chart" gives "tap" and "Letter chart".
  std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string_view rest = trimmed(line.substr(static_cast<std::size_t>(wordEnd - line.begin())));

  struct Plain {
    const char* word;
    Kind kind;
  };
  static constexpr Plain kPlain[] = {{"help", Kind::Help}, {"show", Kind::Show}, {"back", Kind::Back},
                                     {"ad", Kind::Ad},     {"close", Kind::Close}, {"quit", Kind::Quit}};
  DeviceCommand command;
  for (const auto& plain : kPlain) {
    if (word != plain.word) continue;
    if (!rest.empty()) {
      error = word + " takes no arguments";
      return std::nullopt;
    }
    command.kind = plain.kind;
    return command;
  }

  if (word == "tap" || word == "wait") {
    if (rest.empty()) {
      error = word == "tap" ? "tap wants a button's title" : "wait wants the text to wait for";
      return std::nullopt;
    }
    command.kind = word == "tap" ? Kind::Tap : Kind::Wait;
    // Copied into a string of its own, because rest only points into the caller's line.
    command.text = std::string(rest);
    return command;
  }
  if (word == "select" || word == "button") {
    command.kind = word == "select" ? Kind::Select : Kind::Button;
    if (!parseRowAddress(rest, command)) {
      error = word + " wants a row: S R, S.R or R (numbers from 0)";
      return std::nullopt;
    }
    return command;
  }
  if (word == "scroll") {
    auto parts = words(rest);
    bool down = !parts.empty() && parts[0] == "down";
    bool up = !parts.empty() && parts[0] == "up";
    std::optional<std::int64_t> rows;
    if (parts.size() == 2) rows = number(parts[1]);
    // A direction alone leaves rows empty, which scroll takes as one page. A second word must be a
    // number from 1 to kMaxScrollRows, so "down 0" and "down x" are refused instead of falling
    // back to a page.
    if ((!down && !up) || parts.size() > 2 || (parts.size() == 2 && (!rows || *rows < 1 || *rows > kMaxScrollRows))) {
      error = "scroll wants down or up, and a number of rows from 1 if any";
      return std::nullopt;
    }
    command.kind = Kind::Scroll;
    command.text = up ? "up" : "down";
    command.count = rows;
    return command;
  }
  if (word == "tab") {
    if (rest.empty()) {
      error = "tab wants a tab's number (from 1) or title";
      return std::nullopt;
    }
    command.kind = Kind::Tab;
    // Whatever number refuses is taken as a title, so "2nd" is looked up by title, and so is a run
    // of ten digits.
    if (auto n = number(rest)) command.count = *n;
    else command.text = std::string(rest);
    return command;
  }
  error = "unknown command " + quoted(word) + " (help lists the commands)";
  return std::nullopt;
}

// Written by hand, apart from the parser's own words: a command added to or changed in
// parseDeviceCommand has to be changed here as well.
std::string deviceCommandHelp() {
  return "  tap TITLE         tap the button of that title (e.g. tap Letter chart)\n"
         "  select S R        select row R of section S (also S.R, or R for section 0)\n"
         "  button S R        tap the button in row R of section S (a letter's Play)\n"
         "  scroll down|up [N]  scroll the table N rows, or a page\n"
         "  back              the navigation bar's back button\n"
         "  tab N|TITLE       switch to tab N (from 1) or the tab of that title\n"
         "  ad                tap the banner's ad\n"
         "  close             close the banner with its close control\n"
         "  wait TEXT         hold the commands after it until the screen shows TEXT (10 s at most)\n"
         "  show              draw the screen again\n"
         "  help              this list\n"
         "  quit              quit the application\n";
}

std::string performDeviceCommand(const DeviceCommand& command, const std::shared_ptr<UIWindow>& window) {
  // These kinds have no action on the screen, so they are answered with an empty text before the
  // window is checked and work without one too.
  switch (command.kind) {
    case Kind::Help:
    case Kind::Show:
    case Kind::Wait:
    case Kind::Quit:
      return "";
    default:
      break;
  }
  if (!window) return "the application is not running";
  // Worked out anew for each command, since the one before may have changed the page or the tab.
  auto path = screenPath(window);
  switch (command.kind) {
    case Kind::Tap: return tap(path, command.text);
    case Kind::Select: return select(path, command);
    case Kind::Button: return pressRowButton(path, command);
    case Kind::Scroll: return scroll(path, command);
    case Kind::Back: return back(path);
    case Kind::Tab: return switchTab(path, command);
    case Kind::Ad: {
      auto banner = bannerOnScreen(path);
      if (!banner) return "no banner on screen";
      // Two different failures are kept apart: no banner on the page at all, and a banner that has
      // no ad to tap.
      return banner->tapAd() ? "tapped the ad" : "no ad is shown";
    }
    case Kind::Close: {
      auto banner = bannerOnScreen(path);
      if (!banner) return "no banner on screen";
      return banner->tapClose() ? "closed the ad" : "the banner shows no close control";
    }
    default:
      return "";
  }
}
