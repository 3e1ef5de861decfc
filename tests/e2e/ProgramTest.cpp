// The real program, run as a user would run it: the sample lesson server on a loopback port,
// the program's host map pointing the build's lesson server at it, and a script of commands
// on the program's standard input. What the program drew and what it logged are checked.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "BuildSettings.h"
#include "tests/e2e/LessonServerProcess.h"
#include "tests/platform/media/MediaTestSupport.h"

namespace {

using namespace std::chrono_literals;

// How long one run of the program may take at most, start to exit.
constexpr auto kRunPatience = 60s;

struct ProgramRun {
  std::vector<std::string> screen;  // the lines of its standard output
  std::vector<std::string> log;     // its log lines, without their time stamp prefix
  std::optional<int> status;        // none: still running at the time-out (then killed)
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The text of a log line: what follows "letters[pid:tid] ".
std::string logText(const std::string& line) {
  auto tag = line.find(" letters[");
  auto end = tag == std::string::npos ? std::string::npos : line.find("] ", tag);
  return end == std::string::npos ? line : line.substr(end + 2);
}

// Runs the program with script as its standard input and the arguments after its log option.
ProgramRun runProgram(const std::string& script, const std::vector<std::string>& arguments) {
  TemporaryFolder folder;
  const auto scriptPath = folder.write("script", script);
  const auto logPath = folder.file("letters.log");
  std::vector<std::string> argv{"/bin/sh", "-c", "script=$1; shift; exec \"$@\" <\"$script\"", "sh", scriptPath,
                                LETTERS_PROGRAM, "--log", logPath};
  argv.insert(argv.end(), arguments.begin(), arguments.end());

  ProgramRun run;
  std::string error;
  auto child = ChildProcess::start(argv, error);
  if (!child) {
    ADD_FAILURE() << error;
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + kRunPatience;
  auto left = [&] {
    return std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
  };
  while (auto line = child->readLine(left())) run.screen.push_back(*line);
  run.status = child->waitForExit(left());

  std::istringstream log(readFile(logPath));
  for (std::string line; std::getline(log, line);) run.log.push_back(logText(line));
  return run;
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool anyContains(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// The position of the first line equal to line at or after from; lines.size() for none.
std::size_t indexOf(const std::vector<std::string>& lines, const std::string& line, std::size_t from = 0) {
  auto it = std::find(lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())), lines.end(), line);
  return static_cast<std::size_t>(it - lines.begin());
}

std::string trimmed(const std::string& text) {
  auto first = text.find_first_not_of(' ');
  auto last = text.find_last_not_of(' ');
  return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

std::string dump(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& line : lines) all += line + "\n";
  return all;
}

void expectExitedCleanly(const ProgramRun& run) {
  ASSERT_TRUE(run.status.has_value()) << "the program did not end within the time allowed\n" << dump(run.screen);
  EXPECT_TRUE(WIFEXITED(*run.status) && WEXITSTATUS(*run.status) == 0) << describeWaitStatus(*run.status);
}

nlohmann::json readJson(const std::string& path) { return nlohmann::json::parse(readFile(path)); }

// The host and port the build's lesson server address names ("http://host", port 80).
std::string lessonServerHost() { return std::string(BuildSettings::kLessonServer).substr(std::string("http://").size()); }

TEST(ProgramTest, TourOfLettersLessonsAndMoreScreen) {
  std::string error;
  auto server = LessonServerProcess::start({"--base", BuildSettings::kLessonServer}, error);
  ASSERT_TRUE(server) << error;

  const std::string script =
      "wait Learn the letters\n"
      "tap Letter chart\n"
      "wait [0.0]\n"
      "button 1 2\n"
      "wait [x close]\n"
      "ad\n"
      "close\n"
      "scroll down\n"
      "scroll down\n"
      "scroll down\n"
      "scroll down\n"
      "back\n"
      "tap Online lessons\n"
      "wait [0.7]\n"
      "select 0 2\n"
      "wait Lesson 3\n"
      "back\n"
      "back\n"
      "tab 2\n"
      "wait Tap a letter\n"
      "tab 1\n"
      "quit\n";
  auto run = runProgram(script, {"--connect", lessonServerHost() + ":80=127.0.0.1:" + std::to_string(server->port())});
  expectExitedCleanly(run);
  const auto& screen = run.screen;
  const auto& log = run.log;
  SCOPED_TRACE("screen:\n" + dump(screen) + "log:\n" + dump(log));

  // Every wait saw its text, and the commands did what they say.
  for (const char* text : {"Learn the letters", "[0.0]", "[x close]", "[0.7]", "Lesson 3", "Tap a letter"})
    EXPECT_TRUE(has(screen, std::string("> wait ") + text + ": shown")) << text;
  EXPECT_TRUE(has(screen, "> button 1 2: tapped the button of row 1.2"));
  EXPECT_TRUE(has(screen, "> ad: tapped the ad"));
  EXPECT_TRUE(has(screen, "> close: closed the ad"));
  EXPECT_TRUE(has(screen, "> scroll down: already at the bottom")) << "four pages reach the chart's end";
  EXPECT_TRUE(has(screen, "> quit: quitting"));

  // The chart's letters, every one of them, each in a row of its section.
  auto letters = readJson(std::string(LETTERS_RESOURCES) + "/letters.json");
  for (std::size_t s = 0; s < letters["sections"].size(); ++s) {
    const auto& section = letters["sections"][s];
    EXPECT_TRUE(has(screen, "  -- " + section["name"].get<std::string>() + " --"));
    for (std::size_t r = 0; r < section["letters"].size(); ++r) {
      const auto& letter = section["letters"][r];
      std::string row = "[" + std::to_string(s) + "." + std::to_string(r) + "]  " + letter["letter"].get<std::string>() +
                        "  " + letter["title"].get<std::string>();
      EXPECT_TRUE(anyContains(screen, row)) << row;
    }
  }
  // Section 1, row 2 plays item 6; its banner's tap and close are heard by the chart.
  EXPECT_TRUE(has(log, "Item:6"));
  for (const char* event : {"click", "leave", "close"}) EXPECT_TRUE(has(log, event)) << event;

  // The lesson list arrived: its row count in the log, every lesson in a row.
  auto lessons = readJson(LESSON_SERVER_DATA "/lessons.json");
  EXPECT_TRUE(has(log, std::to_string(lessons.size()))) << "the lesson count line";
  for (const auto& lesson : lessons) EXPECT_TRUE(anyContains(screen, lesson["title"].get<std::string>()));
  // Row 2 opened its lesson; the page shows the lesson's number.
  const auto& chosen = lessons[2]["id"];
  const std::string number = chosen.is_string() ? chosen.get<std::string>() : std::to_string(chosen.get<long long>());
  EXPECT_TRUE(std::any_of(screen.begin(), screen.end(), [&](const std::string& l) { return trimmed(l) == "Lesson " + number; }));

  // Launch work: console logging, then the start with the build's key and report policy 1.
  auto loggingOn = indexOf(log, "Analytics: console logging on");
  auto started = std::find_if(log.begin(), log.end(), [](const std::string& l) {
    return l.starts_with("Analytics: started with application key " + std::string(BuildSettings::kAnalyticsAppKey) +
                         ", report policy 1,");
  });
  ASSERT_LT(loggingOn, log.size());
  ASSERT_NE(started, log.end());
  EXPECT_LT(loggingOn, static_cast<std::size_t>(started - log.begin()));

  // The more screen's page view was opened, then closed.
  auto opened = indexOf(log, "Analytics: page view begins: PageMore");
  ASSERT_LT(opened, log.size());
  EXPECT_TRUE(std::any_of(log.begin() + static_cast<std::ptrdiff_t>(opened), log.end(), [](const std::string& l) {
    return l.starts_with("Analytics: page view ends: PageMore");
  }));
}

TEST(ProgramTest, EndOfInputQuitsAfterTheLastCommand) {
  auto run = runProgram("tab 2\nshow\n", {});
  expectExitedCleanly(run);
  ASSERT_FALSE(run.screen.empty());
  EXPECT_EQ(run.screen.back(), "> (end of input): quitting");
  EXPECT_TRUE(has(run.screen, "> tab 2: switched to tab \"More\""));
  EXPECT_TRUE(has(run.log, "Analytics: page view begins: PageMore"));
}

TEST(ProgramTest, BadOptionsStopTheProgramBeforeItStarts) {
  const std::vector<std::vector<std::string>> cases = {
      {"--connect", "lessons.example=127.0.0.1:80"},
      {"--connect", "lessons.example:80=127.0.0.1:0"},
      {"--screen", "20x20"},
      {"--bundle", "/nonexistent/letters-bundle"},
      {"--log"},
      {"--colour"},
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments.front() + (arguments.size() > 1 ? " " + arguments[1] : ""));
    auto run = runProgram("quit\n", arguments);
    ASSERT_TRUE(run.status.has_value());
    EXPECT_TRUE(WIFEXITED(*run.status) && WEXITSTATUS(*run.status) == 2) << describeWaitStatus(*run.status);
    EXPECT_TRUE(run.screen.empty()) << "nothing is drawn: " << dump(run.screen);
  }
}

}  // namespace
