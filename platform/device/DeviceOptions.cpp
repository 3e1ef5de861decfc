/*
 * Turns the program's arguments into a TerminalDeviceOptions and builds the usage text. The parser
 * goes through the arguments once, from left to right; an option that takes a value uses up the
 * argument after it, and the first problem ends the parse with its text in error. Numbers and
 * endpoints go through helpers that accept a whole text or nothing, so a half-read value never
 * reaches the options.
 */
#include "platform/device/DeviceOptions.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "platform/device/DeviceCommands.h"

namespace {

// Both bounds are included. The end check refuses trailing characters, so "80x" gives none, as
// does a number too large for an int.
std::optional<int> wholeNumber(std::string_view text, int low, int high) {
  int value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
  return value;
}

bool isHostName(std::string_view host) {
  return !host.empty() && host.size() <= 253 && host.front() != '.' && host.front() != '-' &&
         std::all_of(host.begin(), host.end(), [](char c) {
           // isalnum is undefined for negative values other than EOF, hence the cast for bytes
           // above 127.
           return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
         });
}

// "HOST:PORT"
bool parseEndpoint(std::string_view text, std::string& host, int& port) {
  // The last colon splits off the port. An earlier one stays in the host, as in "a:b:80", and
  // isHostName refuses it.
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  auto number = wholeNumber(text.substr(colon + 1), 1, 65535);
  if (!number || !isHostName(text.substr(0, colon))) return false;
  // The outputs are written only once both parts are accepted.
  host = std::string(text.substr(0, colon));
  port = *number;
  return true;
}

}  // namespace

std::optional<DeviceHostMapping> parseDeviceHostMapping(std::string_view text) {
  // The first '=' splits the text; a second one ends up in the target's host or port and is
  // refused there.
  auto equals = text.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  DeviceHostMapping mapping;
  if (!parseEndpoint(text.substr(0, equals), mapping.host, mapping.port) ||
      !parseEndpoint(text.substr(equals + 1), mapping.toHost, mapping.toPort))
    return std::nullopt;
  return mapping;
}

std::optional<TerminalDeviceOptions> parseTerminalDeviceOptions(const std::vector<std::string>& arguments,
                                                                std::string& error) {
  TerminalDeviceOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    auto value = [&]() -> const std::string* {
      if (i + 1 >= arguments.size()) {
        error = argument + " needs a value";
        return nullptr;
      }
      // Moving i makes the loop's own step pass over the value. The value is taken whatever it
      // looks like: "--log --help" names a log file "--help". The reference argument was bound
      // before the move, so error texts still name the option.
      return &arguments[++i];
    };
    // A value that names something: not empty.
    auto name = [&](const char* what) -> const std::string* {
      // A null here already has its message in error.
      auto text = value();
      if (text && text->empty()) {
        error = argument + " wants " + what;
        return nullptr;
      }
      return text;
    };
    if (argument == "--help" || argument == "-h") {
      // The loop goes on, so a bad argument after --help still gives an error.
      options.help = true;
    } else if (argument == "--bundle") {
      auto text = name("a folder");
      if (!text) return std::nullopt;
      options.bundlePath = *text;
    } else if (argument == "--screen") {
      auto text = value();
      if (!text) return std::nullopt;
      // "320x568" gives 320 and 568; "320x568x2" leaves "568x2" for the height, which is refused.
      auto x = text->find('x');
      auto width = x == std::string::npos ? std::nullopt : wholeNumber(std::string_view(*text).substr(0, x), 100, 4096);
      auto height = x == std::string::npos ? std::nullopt : wholeNumber(std::string_view(*text).substr(x + 1), 100, 4096);
      if (!width || !height) {
        error = "--screen wants WIDTHxHEIGHT in points, each from 100 to 4096, not '" + *text + "'";
        return std::nullopt;
      }
      options.screenSize = CGSize{static_cast<double>(*width), static_cast<double>(*height)};
    } else if (argument == "--connect") {
      auto text = value();
      if (!text) return std::nullopt;
      auto mapping = parseDeviceHostMapping(*text);
      if (!mapping) {
        error = "--connect wants HOST:PORT=TOHOST:TOPORT, not '" + *text + "'";
        return std::nullopt;
      }
      // Entries add up, while a repeated --bundle, --screen or --log replaces the earlier value.
      options.hostMappings.push_back(*mapping);
    } else if (argument == "--log") {
      auto text = name("a file");
      if (!text) return std::nullopt;
      options.logPath = *text;
    } else {
      error = "unknown argument '" + argument + "'";
      return std::nullopt;
    }
  }
  return options;
}

// The option and key lines are spelled out here, so they have to be kept in step with the parser
// above and with TerminalDevice::handleKey.
std::string terminalDeviceUsage(const std::string& program) {
  return "usage: " + program +
         " [--bundle DIR] [--screen WxH] [--connect HOST:PORT=TOHOST:TOPORT]... [--log PATH]\n"
         "  --bundle DIR     read the application's resources from DIR (default: the build's resources)\n"
         "  --screen WxH     the screen's size in points (default 320x568)\n"
         "  --connect A=B    connections for A (host:port) go to B instead; may be repeated\n"
         "  --log PATH       write the log lines to PATH (default: a file in the temporary folder\n"
         "                   when standard output is a terminal, else standard error)\n"
         "\n"
         "On a terminal, keys drive the application: up/down choose a button or row, enter taps or\n"
         "selects it, space taps the chosen row's button, left or backspace goes back, tab or 1-9\n"
         "switch tabs, page up/down scroll, a taps the ad, x closes it, : types a command, q quits.\n"
         "Otherwise commands are read line by line from standard input (end of input quits):\n" +
         deviceCommandHelp();
}
