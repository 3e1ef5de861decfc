// The real program started on a damaged copy of its bundle, in a temporary folder: a letter
// table that is missing or no table, letter sounds that are missing or no sound, a lesson page
// that is missing or whose script never ends, a background image that is missing or no image,
// and a storyboard that is missing or malformed. Each gives its documented outcome: an empty
// table; the "Item:" line and no sound; a lesson page with nothing in it; a screen without its
// background; a start-up error naming the storyboard file. Nothing crashes or hangs, and the
// program quits cleanly (no leak under the leak checker).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/DrivenProgram.h"
#include "tests/e2e/HostileServer.h"
#include "tests/platform/support/ChildProcess.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A copy of the bundle in a temporary folder, to damage.
class BundleCopy {
 public:
  BundleCopy() { fs::copy(LETTERS_RESOURCES, folder_.path() / "bundle", fs::copy_options::recursive); }
  fs::path path() const { return folder_.path() / "bundle"; }
  fs::path file(const std::string& name) const { return path() / name; }

 private:
  TemporaryFolder folder_;
};

// The sound of the button in row 2 of section 1: item 6, the resource named 7.
constexpr const char* kSoundOfRow12 = "7.caf";

struct Fault {
  std::string name;
  std::function<void(const BundleCopy&)> damage;
  // Typed once the main screen shows; every "wait" among them must see its text.
  std::vector<std::string> commands;
  std::vector<std::string> shown;     // texts the screen shows in the end
  std::vector<std::string> notShown;  // texts it must not show
  std::string logLine;                // a line the log must have (none when empty)
};

std::vector<Fault> bundleFaults() {
  const std::vector<std::string> openChart{"tap Letter chart", "wait Letters"};
  const std::vector<std::string> playRow12{"tap Letter chart", "wait [1.2]", "button 1 2"};
  const std::vector<std::string> openLesson{"tap Online lessons", "wait Lesson five", "select 0 0"};
  auto removed = [](std::string name) { return [name](const BundleCopy& b) { fs::remove(b.file(name)); }; };
  auto replaced = [](std::string name, std::string bytes) {
    return [name, bytes](const BundleCopy& b) { writeFile(b.file(name), bytes); };
  };
  std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
  return {
      {"letter table missing", removed("letters.json"), openChart, {"(no rows)"}, {"alpha"}, ""},
      {"letter table not JSON", replaced("letters.json", "<html>no table</html>"), openChart, {"(no rows)"}, {}, ""},
      {"letter table of the wrong shape", replaced("letters.json", R"({"sections": "none"})"), openChart, {"(no rows)"}, {}, ""},
      {"letter table nested a million deep", replaced("letters.json", deep), openChart, {"(no rows)"}, {}, ""},
      {"letter sound missing", removed(kSoundOfRow12), playRow12, {"[1.2]"}, {}, "Item:6"},
      {"letter sound not audio", replaced(kSoundOfRow12, "these bytes are no recording"), playRow12, {"[1.2]"}, {}, "Item:6"},
      {"letter sound empty", replaced(kSoundOfRow12, ""), playRow12, {"[1.2]"}, {}, "Item:6"},
      {"letter sound an image", replaced(kSoundOfRow12, pngFile(4, 4)), playRow12, {"[1.2]"}, {}, "Item:6"},
      {"letter sound cut short",
       [](const BundleCopy& b) { writeFile(b.file(kSoundOfRow12), readFile(b.file(kSoundOfRow12)).substr(0, 100)); },
       playRow12, {"[1.2]"}, {}, "Item:6"},
      {"letter sound a folder",
       [](const BundleCopy& b) {
         fs::remove(b.file(kSoundOfRow12));
         fs::create_directory(b.file(kSoundOfRow12));
       },
       playRow12, {"[1.2]"}, {}, "Item:6"},
      {"lesson page missing", removed("lesson.html"), openLesson, {"(no page)"}, {"Lesson 5"}, ""},
      {"lesson page whose script never ends",
       replaced("lesson.html",
                // A loop that asks for nothing: the script engine's run-time limit stops it.
                "<html><body><p>Looping page</p><script>"
                "function loadClass(n) { for (;;) {} }"
                "</script></body></html>"),
       {"tap Online lessons", "wait Lesson five", "select 0 0", "wait Looping page", "back", "wait Lesson five"},
       {"Lesson five"}, {}, ""},
      {"background image missing", removed("bg.png"), {"wait Learn the letters"}, {"Learn the letters"}, {"[background"}, ""},
      {"background image not an image", replaced("bg.png", "GIF89a, or so it says"), {"wait Learn the letters"},
       {"Learn the letters"}, {"[background"}, ""},
      {"background image claims 100,000 x 100,000 pixels", replaced("bg.png", pngFile(8, 8, 0, 100000, 100000)),
       {"wait Learn the letters"}, {"Learn the letters"}, {"[background"}, ""},
  };
}

class BrokenBundleTest : public ::testing::TestWithParam<std::string> {};

TEST_P(BrokenBundleTest, GivesItsDocumentedOutcomeAndTheProgramQuitsCleanly) {
  const auto faults = bundleFaults();
  auto fault = std::find_if(faults.begin(), faults.end(), [&](const Fault& f) { return f.name == GetParam(); });
  ASSERT_NE(fault, faults.end());
  BundleCopy bundle;
  fault->damage(bundle);
  // A lesson server with one lesson, for the faults met on the way to a lesson page.
  TestServer server;
  server.route(lessonListPath(), TestResponse(200, "application/json",
                                              R"([{"id": 5, "title": "Lesson five", "date": "2014-05-05"}])"));
  server.start();

  std::string error;
  auto program = DrivenProgram::start(
      LETTERS_PROGRAM,
      {"--bundle", bundle.path().string(), "--connect",
       lessonServerHost() + ":" + std::to_string(lessonServerPort()) + "=127.0.0.1:" + std::to_string(server.port())},
      error);
  ASSERT_TRUE(program) << error;
  SCOPED_TRACE(joinLines(program->output()));
  auto started = program->command("wait Learn the letters");
  ASSERT_TRUE(started && started->result == "shown") << "the main screen shows\n" << joinLines(program->output());
  for (const auto& command : fault->commands) {
    auto answer = program->command(command);
    ASSERT_TRUE(answer) << command << ": no answer\n" << joinLines(program->output());
    if (command.rfind("wait ", 0) == 0) {
      EXPECT_EQ(answer->result, "shown") << command;
    }
  }
  const auto screen = program->screenNow();
  for (const auto& text : fault->shown) EXPECT_TRUE(anyLineContains(screen, text)) << text << "\n" << joinLines(screen);
  for (const auto& text : fault->notShown) EXPECT_FALSE(anyLineContains(screen, text)) << text << "\n" << joinLines(screen);

  auto status = program->quit();
  ASSERT_TRUE(status) << "the program quits\n" << joinLines(program->output());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describeWaitStatus(*status);
  if (!fault->logLine.empty()) {
    const auto log = program->logLines();
    EXPECT_EQ(std::count(log.begin(), log.end(), fault->logLine), 1) << joinLines(log);
  }
}

std::vector<std::string> faultNames() {
  std::vector<std::string> names;
  for (const auto& fault : bundleFaults()) names.push_back(fault.name);
  return names;
}

INSTANTIATE_TEST_SUITE_P(Bundle, BrokenBundleTest, ::testing::ValuesIn(faultNames()),
                         [](const auto& info) { return caseTestName(info.param); });

// A storyboard that cannot be loaded stops the start: the program names the file and why on
// its standard error and ends at once, without drawing a screen. Its exit status is 0 all the
// same: the program entry does not use the application main's result.
TEST(BrokenStoryboard, StopsTheStartWithAnErrorNamingTheFile) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& storyboard)> damage;
  };
  const Case cases[] = {
      {"missing", [](const fs::path& s) { fs::remove(s); }},
      {"empty", [](const fs::path& s) { writeFile(s, ""); }},
      {"not JSON", [](const fs::path& s) { writeFile(s, "<storyboard>letters</storyboard>"); }},
      {"cut short", [](const fs::path& s) { writeFile(s, readFile(s).substr(0, readFile(s).size() / 2)); }},
      {"nested a million deep", [](const fs::path& s) { writeFile(s, std::string(1000000, '[') + std::string(1000000, ']')); }},
      {"naming a screen class that does not exist",
       [](const fs::path& s) {
         std::string text = readFile(s);
         const std::string known = "\"ViewController2\"";
         ASSERT_NE(text.find(known), std::string::npos);
         text.replace(text.find(known), known.size(), "\"NoSuchScreen\"");
         writeFile(s, text);
       }},
      {"a folder", [](const fs::path& s) {
         fs::remove(s);
         fs::create_directory(s);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BundleCopy bundle;
    const fs::path storyboard = bundle.file("Main.storyboard");
    c.damage(storyboard);
    ChildResult run = runChild(LETTERS_PROGRAM, {"--bundle", bundle.path().string()}, 30s);
    ASSERT_TRUE(run.finished) << "the program ends by itself";
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.err.find("cannot start"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(storyboard.string()), std::string::npos) << "the error names the file: " << run.err;
    EXPECT_EQ(run.out.find("===="), std::string::npos) << "no screen is drawn: " << run.out;
  }
}

}  // namespace
