/*
 * Reads the visible screen out of the window's view tree and draws it as text. screenPath finds
 * the top view controller, readScreen walks its views into a ScreenSnapshot, and drawScreen turns
 * that snapshot into wrapped lines without touching the views again. Views contribute in tree
 * order; tables and web pages have their own helpers, while banners go to a separate list drawn
 * below the content. Lengths and wrapping count UTF-8 code points, not bytes.
 */
#include "platform/device/TerminalScreen.h"

#include <algorithm>

#include "platform/json/JsonValue.h"
#include "platform/media/UIImage.h"
#include "platform/media/UIWebView.h"
#include "platform/services/banner/BannerAdView.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"

namespace {

ScreenItem item(ScreenItem::Kind kind, std::string text) {
  ScreenItem made;
  made.kind = kind;
  made.text = std::move(text);
  return made;
}

std::string sizeText(int width, int height) { return decimalText(width) + "x" + decimalText(height); }

std::string imageMarker(const std::shared_ptr<UIImage>& image) {
  return image ? "[image " + sizeText(image->width(), image->height()) + "]" : "[no image]";
}

std::string buttonMarker(const UIButton& button) { return "[" + button.currentTitle().value_or("button") + "]"; }

std::string bannerLine(const BannerAdView& banner) {
  auto ad = banner.ad();
  std::string line = ad ? "[ad] " + ad->title : "[ad] (no ad yet)";
  if (banner.isCloseButtonVisible()) line += "  [x close]";
  return line;
}

// The texts of a cell's own views, in the order they sit in the cell.
void collectCellParts(const std::shared_ptr<UIView>& view, std::vector<std::string>& parts, bool& hasButton) {
  // Depth first: a view's own text comes before those of its subviews. hasButton is set to true
  // here but not cleared, so the caller must start it at false.
  for (const auto& sub : view->subviews()) {
    if (auto label = std::dynamic_pointer_cast<UILabel>(sub)) {
      if (auto text = label->text(); text && !text->empty()) parts.push_back(*text);
    } else if (auto button = std::dynamic_pointer_cast<UIButton>(sub)) {
      parts.push_back(buttonMarker(*button));
      hasButton = true;
    } else if (auto imageView = std::dynamic_pointer_cast<UIImageView>(sub)) {
      parts.push_back(imageMarker(imageView->image()));
    }
    collectCellParts(sub, parts, hasButton);
  }
}

std::string rowsText(std::int64_t count, const char* where) {
  return "(" + decimalText(count) + (count == 1 ? " row " : " rows ") + where + ")";
}

void readTable(UITableView& table, std::vector<ScreenItem>& items) {
  table.layoutIfNeeded();
  const std::int64_t sections = table.numberOfSections();
  std::int64_t total = 0;
  for (std::int64_t s = 0; s < sections; ++s) total += table.numberOfRowsInSection(s);
  auto visible = table.indexPathsForVisibleRows();
  if (total == 0 || visible.empty()) {
    items.push_back(item(ScreenItem::Kind::Text, total == 0 ? "(no rows)" : "(no rows in view)"));
    return;
  }

  // The rows before a place in the table.
  auto rowsBefore = [&](std::int64_t section, std::int64_t row) {
    // With sections of 3 and 4 rows, row 1 of section 2 has 3 + 4 + 1 = 8 rows before it.
    std::int64_t count = row;
    for (std::int64_t s = 0; s < section; ++s) count += table.numberOfRowsInSection(s);
    return count;
  };
  const auto& first = visible.front();
  const auto& last = visible.back();
  if (auto above = rowsBefore(first->section(), first->row()); above > 0)
    items.push_back(item(ScreenItem::Kind::Text, rowsText(above, "above")));

  // Empty at first, so the first visible row differs from it and its section's title is listed
  // even when the section starts above the view.
  std::optional<std::int64_t> shownSection;
  for (const auto& indexPath : visible) {
    if (indexPath->section() != shownSection) {
      shownSection = indexPath->section();
      if (auto header = table.headerTitleForSection(indexPath->section()))
        items.push_back(item(ScreenItem::Kind::Header, "-- " + *header + " --"));
    }
    ScreenItem shown = item(ScreenItem::Kind::Row, "");
    shown.section = indexPath->section();
    shown.row = indexPath->row();
    // A selected row with a disclosure mark ends up as "[0.2]*  Title  >", with two spaces before
    // each piece.
    std::string text = "[" + rowAddress(shown.section, shown.row) + "]";
    auto cell = table.cellForRowAtIndexPath(indexPath);
    if (!cell) {
      text += "  (no cell)";
    } else {
      if (cell->isSelected()) text += "*";
      std::vector<std::string> parts;
      collectCellParts(cell, parts, shown.rowHasButton);
      for (const auto& part : parts) text += "  " + part;
      if (cell->accessoryType() == UITableViewCellAccessoryDisclosureIndicator) text += "  >";
    }
    shown.text = std::move(text);
    items.push_back(std::move(shown));
  }
  // The last visible row is not below itself, hence the 1: of 10 rows with 6 before the last
  // visible one, 10 - 6 - 1 = 3 are below.
  if (auto below = total - rowsBefore(last->section(), last->row()) - 1; below > 0)
    items.push_back(item(ScreenItem::Kind::Text, rowsText(below, "below")));
}

void readWebView(const UIWebView& webView, std::vector<ScreenItem>& items) {
  auto text = webView.pageText();
  if (!text) {
    items.push_back(item(ScreenItem::Kind::Text, webView.isLoading() ? "(loading the page)" : "(no page)"));
    return;
  }
  for (auto& line : splitText(*text, '\n'))
    if (!line.empty()) items.push_back(item(ScreenItem::Kind::Text, std::move(line)));
}

void readView(const std::shared_ptr<UIView>& view, ScreenSnapshot& snapshot) {
  // Added before the view's type is looked at, so tables, web pages and banners with layer
  // contents get this marker too.
  if (auto contents = view->layer()->contents())
    snapshot.items.push_back(item(ScreenItem::Kind::Text, "[background " + sizeText(contents->width, contents->height) + "]"));
  // Banners, tables and web views return early: their subviews are not walked, so labels and
  // buttons inside them don't become items of their own.
  if (auto banner = std::dynamic_pointer_cast<BannerAdView>(view)) {
    snapshot.banners.push_back(bannerLine(*banner));
    return;
  }
  if (auto table = std::dynamic_pointer_cast<UITableView>(view)) {
    readTable(*table, snapshot.items);
    return;
  }
  if (auto webView = std::dynamic_pointer_cast<UIWebView>(view)) {
    readWebView(*webView, snapshot.items);
    return;
  }
  if (auto label = std::dynamic_pointer_cast<UILabel>(view)) {
    if (auto text = label->text(); text && !text->empty()) snapshot.items.push_back(item(ScreenItem::Kind::Text, *text));
  } else if (auto button = std::dynamic_pointer_cast<UIButton>(view)) {
    ScreenItem shown = item(ScreenItem::Kind::Button, buttonMarker(*button));
    // For a missing title the marker reads "[button]", but buttonTitle stays empty.
    shown.buttonTitle = button->currentTitle().value_or("");
    snapshot.items.push_back(std::move(shown));
  } else if (auto imageView = std::dynamic_pointer_cast<UIImageView>(view)) {
    snapshot.items.push_back(item(ScreenItem::Kind::Text, imageMarker(imageView->image())));
  }
  for (const auto& sub : view->subviews()) readView(sub, snapshot);
}

std::shared_ptr<UITableView> findTable(const std::shared_ptr<UIView>& view) {
  if (auto table = std::dynamic_pointer_cast<UITableView>(view)) return table;
  for (const auto& sub : view->subviews())
    if (auto table = findTable(sub)) return table;
  return nullptr;
}

// The number of characters (code points) of a UTF-8 text, and the byte offset of its n-th.
std::size_t characterCount(const std::string& text) {
  // Continuation bytes have the form 10xxxxxx and are not counted, so "é" counts once though it
  // takes two bytes.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}
// In "aéb" character 2 starts at byte 3. A number at or past the character count gives the text's
// size.
std::size_t byteOffset(const std::string& text, std::size_t characters) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == characters) return i;
      ++seen;
    }
  }
  return text.size();
}

std::string repeated(char c, std::size_t n) { return std::string(n, c); }

}  // namespace

std::vector<std::string> splitText(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // After the last part start is past the end, so "a,,b," split at commas gives "a", "" and "b",
  // with no empty part at the end.
  while (start < text.size()) {
    auto end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::vector<std::string> wrapText(const std::string& text, std::size_t width) {
  // With a width of 0 nothing would be cut off and the loop would not end.
  width = std::max<std::size_t>(width, 1);
  std::vector<std::string> lines;
  std::string rest = text;
  while (characterCount(rest) > width) {
    std::size_t cut = byteOffset(rest, width);
    // The search includes the character just past the width, so a word that fills the line exactly
    // still fits: "hello world" at 5 gives "hello" and "world", and the space between is dropped.
    // A space at offset 0 would give an empty line, so that text is cut at the width, as an
    // overlong word is.
    std::size_t space = rest.rfind(' ', cut);
    if (space != std::string::npos && space > 0) {
      lines.push_back(rest.substr(0, space));
      rest.erase(0, space + 1);
    } else {
      lines.push_back(rest.substr(0, cut));
      rest.erase(0, cut);
    }
  }
  lines.push_back(rest);
  return lines;
}

ScreenPath screenPath(const std::shared_ptr<UIWindow>& window) {
  ScreenPath path;
  auto current = window ? window->rootViewController() : nullptr;
  // Containers may be nested in either order, so each step looks again at what it reached. If a
  // container yields null the loop ends and path.top is null too.
  while (current) {
    if (auto tabs = std::dynamic_pointer_cast<UITabBarController>(current)) {
      path.tabs = tabs;
      current = tabs->selectedViewController();
    } else if (auto navigation = std::dynamic_pointer_cast<UINavigationController>(current)) {
      path.navigation = navigation;
      current = navigation->topViewController();
    } else {
      break;
    }
  }
  path.top = current;
  return path;
}

std::shared_ptr<UITableView> tableOnScreen(const ScreenPath& path) {
  if (!path.top || !path.top->isViewLoaded()) return nullptr;
  return findTable(path.top->view());
}

ScreenSnapshot readScreen(const std::shared_ptr<UIWindow>& window) {
  ScreenSnapshot snapshot;
  if (!window) return snapshot;
  snapshot.running = true;
  auto path = screenPath(window);
  if (path.tabs) {
    auto tabs = path.tabs->viewControllers();
    for (std::size_t i = 0; i < tabs.size(); ++i)
      snapshot.tabTitles.push_back(tabs[i]->tabBarItem()->title().value_or(tabs[i]->title().value_or("Tab")));
    snapshot.selectedTab = path.tabs->selectedIndex();
  }
  if (path.navigation) {
    snapshot.hasNavigationBar = true;
    auto stack = path.navigation->viewControllers();
    if (path.top) snapshot.title = path.top->title();
    // The marker names the screen below the top one, so a stack of one leaves backTitle unset.
    if (stack.size() >= 2) snapshot.backTitle = stack[stack.size() - 2]->title().value_or("Back");
  }
  if (path.top && path.top->isViewLoaded()) readView(path.top->view(), snapshot);
  return snapshot;
}

std::vector<std::string> drawScreen(const ScreenSnapshot& snapshot, std::size_t width, std::optional<std::size_t> focus) {
  // Widths below 24 are drawn as 24, which also keeps the unsigned width - 2 further down from
  // wrapping round.
  width = std::max<std::size_t>(width, 24);
  std::vector<std::string> lines;
  lines.push_back(repeated('=', width));
  if (!snapshot.running) {
    lines.push_back("  (the application is not running)");
    lines.push_back(repeated('=', width));
    return lines;
  }

  if (snapshot.hasNavigationBar) {
    std::string back = snapshot.backTitle ? "< " + *snapshot.backTitle : "";
    std::string title = snapshot.title.value_or("");
    std::string bar = " " + back;
    // The title in the middle of the bar, or just after the back marker when there is no room.
    std::size_t used = characterCount(bar);
    std::size_t titleWidth = characterCount(title);
    std::size_t middle = width > titleWidth ? (width - titleWidth) / 2 : 0;
    // At width 40 a title of 5 characters starts at column 17, counted from 0; after " < Mail", 7
    // characters, that takes 10 spaces. Where fewer than 2 would be left, 3 are used and the title
    // moves right.
    bar += middle > used + 1 ? repeated(' ', middle - used) : "   ";
    bar += title;
    for (auto& line : wrapText(bar, width)) lines.push_back(line);
    lines.push_back(repeated('-', width));
  }

  // Counts just buttons and rows, to match focus: with a text, a button and a row, focus 1 marks
  // the row. A focus past the last of them marks nothing.
  std::size_t actionable = 0;
  for (const auto& item : snapshot.items) {
    bool chosen = false;
    if (item.kind == ScreenItem::Kind::Button || item.kind == ScreenItem::Kind::Row) {
      chosen = focus && *focus == actionable;
      ++actionable;
    }
    std::string prefix = chosen ? "> " : "  ";
    bool firstLine = true;
    // Two columns are kept for the prefix, and only an item's first line carries the marker. An
    // empty text still gives one line.
    for (auto& part : wrapText(item.text, width - 2)) {
      lines.push_back((firstLine ? prefix : std::string("  ")) + part);
      firstLine = false;
    }
  }

  if (!snapshot.banners.empty()) {
    lines.push_back(repeated('-', width));
    for (const auto& banner : snapshot.banners)
      for (auto& part : wrapText(banner, width - 2)) lines.push_back("  " + part);
  }
  if (!snapshot.tabTitles.empty()) {
    lines.push_back(repeated('-', width));
    std::string tabs = " ";
    for (std::size_t i = 0; i < snapshot.tabTitles.size(); ++i) {
      std::string tab = decimalText(static_cast<std::int64_t>(i + 1)) + " " + snapshot.tabTitles[i];
      // Both forms add four characters around the tab, so choosing another one doesn't shift the
      // titles.
      tabs += i == snapshot.selectedTab ? " [" + tab + "] " : "  " + tab + "  ";
    }
    for (auto& line : wrapText(tabs, width)) lines.push_back(line);
  }
  lines.push_back(repeated('=', width));
  // On a line of nothing but spaces the search gives npos, and npos + 1 is 0, so the whole line is
  // erased.
  for (auto& line : lines) line.erase(line.find_last_not_of(' ') + 1);
  return lines;
}

// Looks in the snapshot's texts as they are before wrapping, markers included: a phrase that
// drawScreen would split over two lines is found, and "[0.2]" matches that row.
bool screenShows(const ScreenSnapshot& snapshot, std::string_view text) {
  auto in = [text](const std::string& shown) { return shown.find(text) != std::string::npos; };
  if ((snapshot.title && in(*snapshot.title)) || (snapshot.backTitle && in(*snapshot.backTitle))) return true;
  return std::any_of(snapshot.items.begin(), snapshot.items.end(), [&](const ScreenItem& item) { return in(item.text); }) ||
         std::any_of(snapshot.banners.begin(), snapshot.banners.end(), in) ||
         std::any_of(snapshot.tabTitles.begin(), snapshot.tabTitles.end(), in);
}

// The indexes are used as they are, counted from 0: the third row of the first section is "0.2".
std::string rowAddress(std::int64_t section, std::int64_t row) { return decimalText(section) + "." + decimalText(row); }
