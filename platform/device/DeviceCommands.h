// The commands the terminal device takes, typed as lines (or read line by line from a script),
// and how each acts on the running application. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/uikit/UIWindow.h"

struct DeviceCommand {
  enum class Kind {
    Help,    // help
    Show,    // show: draw the screen again
    Tap,     // tap TITLE: the button of that title outside the tables
    Select,  // select [S] R: the row R of section S (0 when left out)
    Button,  // button [S] R: the button in that row
    Scroll,  // scroll down|up [ROWS]: the table, by ROWS rows or a page
    Back,    // back: the navigation bar's back button
    Tab,     // tab N|TITLE: the tab numbered N from 1, or titled TITLE
    Ad,      // ad: a tap on the banner's ad
    Close,   // close: the banner's close control
    Wait,    // wait TEXT: hold the commands after it until the screen shows TEXT
    Quit,    // quit
  };
  Kind kind = Kind::Help;
  std::string text;                   // Tap, Tab (by title), Wait; Scroll: "down" or "up"
  std::int64_t section = 0;           // Select, Button
  std::int64_t row = 0;               // Select, Button
  std::optional<std::int64_t> count;  // Scroll: rows (none: a page); Tab: its number N
  bool operator==(const DeviceCommand&) const = default;
};

// Reads one command line (surrounding white space ignored; the command word in any case).
// None, with the problem in error, for an empty line, an unknown command or wrong arguments.
std::optional<DeviceCommand> parseDeviceCommand(std::string_view line, std::string& error);

// One line per command, for the help.
std::string deviceCommandHelp();

// Acts as the user's finger for the commands that act on the screen (Tap to Close; the others
// give an empty text and do nothing): the target is looked for on the screen shown in window
// now. Gives what happened, or why nothing did ("no row 3.9 on screen").
std::string performDeviceCommand(const DeviceCommand& command, const std::shared_ptr<UIWindow>& window);
