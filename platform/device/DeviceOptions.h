// The terminal device's options, read from the program's command line by the device itself:
//
//   letters [--bundle DIR] [--screen WxH] [--connect HOST:PORT=TOHOST:TOPORT]... [--log PATH]
//
// The application never reads its arguments; the device takes them before it starts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/uikit/UIGeometry.h"

// One entry of the device's host map: connections for host:port go to toHost:toPort.
struct DeviceHostMapping {
  std::string host;
  int port = 0;
  std::string toHost;
  int toPort = 0;
  bool operator==(const DeviceHostMapping&) const = default;
};

struct TerminalDeviceOptions {
  // The folder the main bundle is read from; none keeps the build's resources folder.
  std::optional<std::string> bundlePath;
  // The screen's size in points; none keeps the platform's 320 x 568.
  std::optional<CGSize> screenSize;
  // The host map, in the order given (a later entry for the same host and port wins).
  std::vector<DeviceHostMapping> hostMappings;
  // The file the log lines go to; none: a file in the temporary folder when standard output
  // is a terminal, else standard error.
  std::optional<std::string> logPath;
  // --help: print the usage and stop.
  bool help = false;
};

// Reads the arguments that follow the program name. None, with the problem in error, for an
// unknown argument, a missing value or a value of the wrong form.
std::optional<TerminalDeviceOptions> parseTerminalDeviceOptions(const std::vector<std::string>& arguments,
                                                                std::string& error);

// "HOST:PORT=TOHOST:TOPORT" with ports from 1 to 65535 and host names of letters, digits, '-'
// and '.'; none for anything else.
std::optional<DeviceHostMapping> parseDeviceHostMapping(std::string_view text);

// The usage text: the options, then the commands the device takes.
std::string terminalDeviceUsage(const std::string& program);
