// What the terminal device shows: the visible screen of the running application read from its
// window, and drawn as lines of text. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UITabBarController.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"

// The way from the window's root to the screen the user sees: through the selected tab and
// the top of each navigation controller, to a view controller that is no container.
struct ScreenPath {
  std::shared_ptr<UITabBarController> tabs;
  std::shared_ptr<UINavigationController> navigation;  // the innermost on the way
  std::shared_ptr<UIViewController> top;
};
ScreenPath screenPath(const std::shared_ptr<UIWindow>& window);

// The first table in the top screen's view tree; nullptr for none.
std::shared_ptr<UITableView> tableOnScreen(const ScreenPath& path);

// One line of the screen's content.
struct ScreenItem {
  enum class Kind {
    Text,    // a label, an image, a page's text, a marker
    Header,  // a table section's header
    Button,  // a button outside tables: the user taps it by its title
    Row,     // a table row in view: the user selects it, or taps its button
  };
  Kind kind = Kind::Text;
  std::string text;
  std::string buttonTitle;  // Button: the title it is tapped by
  std::int64_t section = 0;  // Row
  std::int64_t row = 0;      // Row
  bool rowHasButton = false; // Row: a button sits in the row's cell
  bool operator==(const ScreenItem&) const = default;
};

// What the user sees, read from the window.
struct ScreenSnapshot {
  bool running = false;  // false when no application window is up
  std::vector<std::string> tabTitles;
  std::size_t selectedTab = 0;
  bool hasNavigationBar = false;
  std::optional<std::string> title;      // the navigation bar's title
  std::optional<std::string> backTitle;  // the back marker's text; none on a stack's root
  std::vector<ScreenItem> items;         // the screen's content, top to bottom
  std::vector<std::string> banners;      // banner lines, drawn along the bottom
  bool operator==(const ScreenSnapshot&) const = default;
};

// Reads the screen now. Tables in view are laid out first (as the next main-queue turn would
// do): their data sources may be asked for rows.
ScreenSnapshot readScreen(const std::shared_ptr<UIWindow>& window);

// The snapshot as lines at most width columns wide (longer texts are wrapped). focus, when
// given, is the index among the Button and Row items of the one marked as chosen.
std::vector<std::string> drawScreen(const ScreenSnapshot& snapshot, std::size_t width,
                                    std::optional<std::size_t> focus = std::nullopt);

// Whether text appears within one of the screen's texts: an item, the bar's title or back
// marker, a banner or a tab's title.
bool screenShows(const ScreenSnapshot& snapshot, std::string_view text);

// The parts of text between the separators, in order (none for an empty text; a separator at
// the end ends the last part).
std::vector<std::string> splitText(std::string_view text, char separator);

// text broken into lines of at most width characters (UTF-8), at spaces where it can.
std::vector<std::string> wrapText(const std::string& text, std::size_t width);

// The row's address as shown and typed: "S.R".
std::string rowAddress(std::int64_t section, std::int64_t row);
