// Linking this file into a program makes the program run on the terminal device. When the
// program starts, before its main runs, the device reads its options from the process's
// command line and prepares the platform (the main bundle, the screen size, the host map, the
// log's destination); then it queues its own start on the main queue. The application main
// launches the application and runs the main run loop, whose first turn starts the device on
// the launched application: it draws the screen and reads the user's keys or commands. Quitting
// stops the main run loop, so the application main terminates the application and returns.
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/device/DeviceOptions.h"
#include "platform/device/TerminalDevice.h"
#include "platform/device/TerminalInput.h"
#include "platform/device/TerminalScreen.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSURLSession.h"
#include "platform/uikit/UIScreen.h"

namespace {

// What runs the device; made once and kept until the process ends.
struct DeviceRun {
  std::shared_ptr<TerminalDevice> device;
  std::unique_ptr<TerminalInput> input;
  TerminalKeyMode keyMode;
};

DeviceRun& deviceRun() {
  static DeviceRun* run = new DeviceRun();
  return *run;
}

// The reader the stop signals end the input of; set once the device has started.
std::atomic<TerminalInput*> signalledInput{nullptr};

void onStopSignal(int) {
  if (auto* input = signalledInput.load()) input->interruptFromSignal();
}

// The process's arguments, the program's path first.
std::vector<std::string> processArguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return splitText(all, '\0');
}

[[noreturn]] void refuse(const std::string& program, const std::string& problem) {
  std::fprintf(stderr, "%s: %s\n(%s --help lists the options and the commands)\n", program.c_str(), problem.c_str(),
               program.c_str());
  std::fflush(stderr);
  std::_Exit(2);
}

winsize terminalSize() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) size = winsize{};
  return size;
}

void start(const std::string& note) {
  auto& run = deviceRun();
  bool keys = ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO) && run.keyMode.enter(STDIN_FILENO, STDOUT_FILENO);

  TerminalDevice::Settings settings;
  settings.write = [](std::string_view text) { writeAll(STDOUT_FILENO, text); };
  settings.columns = [] {
    auto size = terminalSize();
    return size.ws_col > 0 ? std::size_t{size.ws_col} : std::size_t{80};
  };
  // The last line stays free, so that writing it does not scroll the terminal.
  settings.rows = [] {
    auto size = terminalSize();
    return size.ws_row > 1 ? std::size_t{size.ws_row} - 1 : std::numeric_limits<std::size_t>::max();
  };
  settings.fullScreen = keys;
  settings.note = note;
  settings.quit = [] {
    auto& run = deviceRun();
    signalledInput.store(nullptr);
    if (run.input) run.input->stop();
    run.keyMode.leave();
    run.device->detach();
    stopMainRunLoop();
  };
  run.device = TerminalDevice::make(std::move(settings));
  run.device->attach();
  run.input = std::make_unique<TerminalInput>(STDIN_FILENO, keys ? TerminalInput::Mode::Keys : TerminalInput::Mode::Lines,
                                              run.device);
  signalledInput.store(run.input.get());
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  for (int number : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(number, &action, nullptr);
}

bool installTerminalDevice() {
  auto arguments = processArguments();
  std::string program = arguments.empty() ? "letters" : std::filesystem::path(arguments.front()).filename().string();
  std::vector<std::string> rest(arguments.empty() ? arguments.end() : arguments.begin() + 1, arguments.end());

  std::string error;
  auto options = parseTerminalDeviceOptions(rest, error);
  if (!options) refuse(program, error);
  if (options->help) {
    std::fputs(terminalDeviceUsage(program).c_str(), stdout);
    std::fflush(stdout);
    std::_Exit(0);
  }

  if (options->bundlePath) {
    std::error_code ec;
    if (!std::filesystem::is_directory(*options->bundlePath, ec)) refuse(program, "--bundle: no folder " + *options->bundlePath);
    NSBundle::setMainBundlePath(*options->bundlePath);
  }
  if (options->screenSize)
    UIScreen::mainScreen()->setBounds(CGRectMake(0, 0, options->screenSize->width, options->screenSize->height));
  for (const auto& mapping : options->hostMappings)
    NSURLSession::setHostMap(mapping.host, mapping.port, mapping.toHost, mapping.toPort);

  // Log lines would tear a screen drawn on the terminal: there they go to a file.
  auto logPath = options->logPath;
  if (!logPath && ::isatty(STDOUT_FILENO)) {
    std::error_code ec;
    auto folder = std::filesystem::temp_directory_path(ec);
    if (ec) folder = "/tmp";
    logPath = (folder / ("letters-" + std::to_string(::getuid()) + ".log")).string();
  }
  std::string note;
  if (logPath) {
    std::FILE* log = std::fopen(logPath->c_str(), "w");
    if (!log) refuse(program, "cannot write the log file " + *logPath);
    NSLogSetDestination([log](std::string_view line) {
      std::fwrite(line.data(), 1, line.size(), log);
      std::fputc('\n', log);
      std::fflush(log);
    });
    note = "log: " + *logPath;
  }

  // A reader of the output that goes away must not end the program.
  ::signal(SIGPIPE, SIG_IGN);
  dispatch_async(dispatch_get_main_queue(), [note] { start(note); });
  return true;
}

[[maybe_unused]] const bool installed = installTerminalDevice();

}  // namespace
