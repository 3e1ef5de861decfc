// The real program against a hostile lesson server: the program runs on the terminal device
// with its host map pointing the build's lesson server at a loopback server that answers the
// lesson list, or an icon, in every hostile way, while the test types commands. The device
// answers every command within a second while the hostile answer is in progress, nothing
// outside http and https is fetched, the program's memory stays bounded by its URL session's
// body cap, the screen shows what it shows for any failure, and the program quits cleanly
// (exit status 0, no leak under the leak checker) even with a transfer still in progress.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/NSURLSession.h"
#include "tests/e2e/DrivenProgram.h"
#include "tests/e2e/HostileServer.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// How long the device's answers are watched while a hostile answer is in progress.
constexpr auto kWatch = 1500ms;
// What the program may hold at most beyond what it held before the hostile answer: its
// session's body cap (the program keeps the session's defaults) taken three times over for the
// body, its copy while it grows and the reader's work, and room for the program's own; a
// sanitizer build costs more per byte held (residentCostPerByte).
const std::uint64_t kBodyCap = NSURLSession::sharedSession()->maximumBodyBytes();
const std::uint64_t kMemoryAllowance = 3 * kBodyCap + 64 * kMiB;

// The line of the screen that shows text; none when no line does.
std::optional<std::string> lineOf(const std::vector<std::string>& screen, const std::string& text) {
  for (const auto& line : screen)
    if (line.find(text) != std::string::npos) return line;
  return std::nullopt;
}

class HostileProgramTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    server_.start();
    targets_.watchPort = watch_.port();
  }

  // Starts the program with the lesson server mapped onto the hostile server, and waits for
  // its main screen; keeps its memory from then on as the measure.
  bool startProgram(const std::vector<std::string>& more = {}) {
    std::vector<std::string> arguments{"--connect", lessonServerHost() + ":" + std::to_string(lessonServerPort()) +
                                                        "=127.0.0.1:" + std::to_string(server_.port())};
    arguments.insert(arguments.end(), more.begin(), more.end());
    std::string error;
    program_ = DrivenProgram::start(LETTERS_PROGRAM, arguments, error);
    if (!program_) {
      ADD_FAILURE() << error;
      return false;
    }
    auto shown = program_->command("wait Learn the letters");
    if (!shown || shown->result != "shown") {
      ADD_FAILURE() << "the main screen did not show\n" << joinLines(program_->output());
      return false;
    }
    resetPeakResident(program_->pid());
    memoryBefore_ = residentBytes(program_->pid());
    return true;
  }

  // Sends show commands one after the other for kWatch and gives the longest the device took
  // to answer one; without a gap between them, any long piece of work on the program's main
  // queue in that time delays one of the answers.
  std::chrono::milliseconds worstAnswer() {
    std::chrono::milliseconds worst{0};
    for (const auto end = Clock::now() + kWatch; Clock::now() < end;) {
      auto answer = program_->command("show", 10s);
      if (!answer) return 10s;
      worst = std::max(worst, answer->took);
    }
    return worst;
  }

  // The checks every hostile case ends with: memory, other schemes, a clean quit.
  void expectBoundedAndQuitsCleanly() {
    EXPECT_LT(peakResidentBytes(program_->pid()), memoryBefore_ + kMemoryAllowance * residentCostPerByte())
        << "the body cap bounds what the answer costs";
    EXPECT_FALSE(watch_.connected()) << "nothing was fetched by another scheme";
    auto status = program_->quit();
    ASSERT_TRUE(status) << "the program quits while the hostile answer may still be in progress\n"
                        << joinLines(program_->output());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describeWaitStatus(*status);
  }

  TemporaryFolder folder_;
  ConnectionWatch watch_;
  HostileTargets targets_;
  TestServer server_;
  std::unique_ptr<DrivenProgram> program_;
  std::uint64_t memoryBefore_ = 0;
};

class HostileListProgramTest : public HostileProgramTest {};

TEST_P(HostileListProgramTest, TheDeviceAnswersAndTheListShowsNoRows) {
  // The file a redirect to file:// points at holds a valid list: were it read, it would show.
  targets_.markerFile = folder_.write("lessons.json", lessonListBody("Secret lesson", 3));
  const auto answer = serveHostileList(server_, GetParam(), targets_);
  ASSERT_TRUE(answer);
  ASSERT_TRUE(startProgram());

  ASSERT_TRUE(program_->command("tap Online lessons"));
  ASSERT_TRUE(pollUntil([&] { return server_.requestCount(lessonListPath()) >= 1; }));
  if (answer->response.repeatTo && answer->response.chunked) {
    // An answer that announces no length is taken in up to the cap before it is refused: the
    // memory check below counts once the server has sent that much (of which the sockets'
    // buffers hold a few megabytes at most; the watch below gives the program time to read
    // them).
    EXPECT_TRUE(pollUntil([&] { return server_.streamedBytes(lessonListPath()) >= kBodyCap; }, 60s));
  }
  EXPECT_LT(worstAnswer(), 1s) << "the device answers while the list is on its way";

  const auto screen = program_->screenNow();
  SCOPED_TRACE(joinLines(program_->output()));
  EXPECT_TRUE(anyLineContains(screen, "Online lessons")) << "the lesson list is on screen";
  EXPECT_TRUE(anyLineContains(screen, "(no rows)"));
  for (const char* lesson : {"Hostile lesson", "Secret lesson", "Huge lesson"}) EXPECT_FALSE(anyLineContains(screen, lesson));
  expectBoundedAndQuitsCleanly();
  for (const auto& line : program_->logLines())
    EXPECT_FALSE(isRowCountLine(line)) << "no list arrived, yet the log has its row count " << line;
}

INSTANTIATE_TEST_SUITE_P(ListThat, HostileListProgramTest, ::testing::ValuesIn(hostileListAnswerNames()),
                         [](const auto& info) { return caseTestName(info.param); });

class HostileIconProgramTest : public HostileProgramTest {};

TEST_P(HostileIconProgramTest, TheRowShowsNoImageAndTheOtherRowsShowTheirs) {
  // A PNG on file://: were it read, the row would show an image 5 pixels wide.
  targets_.markerFile = folder_.write("icon.png", pngFile(5, 5));
  const auto hostile = serveHostileIcon(server_, GetParam(), "/icons/hostile.png", targets_);
  ASSERT_TRUE(hostile) << "no hostile icon named " << GetParam();
  const std::string hostileAddress = hostile->address;
  server_.route("/icons/12.png", TestResponse(200, "image/png", pngFile(12, 2)));
  server_.route("/icons/13.png", TestResponse(200, "image/png", pngFile(13, 3, 9)));
  auto row = [](const std::string& title, const std::string& icon) {
    return R"({"id": 1, "icon": ")" + icon + R"(", "title": ")" + title + R"(", "date": "2014-05-01"})";
  };
  server_.route(lessonListPath(), TestResponse(200, "application/json",
                                               "[" + row("Good icon", lessonServerAddress("/icons/12.png")) + "," +
                                                   row("Hostile icon", hostileAddress) + "," +
                                                   row("Another good icon", lessonServerAddress("/icons/13.png")) + "]"));
  ASSERT_TRUE(startProgram());

  ASSERT_TRUE(program_->command("tap Online lessons"));
  for (const char* icon : {"[image 12x2]", "[image 13x3]"}) {
    auto shown = program_->command(std::string("wait ") + icon);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->result, "shown") << "the good icons arrive beside the hostile one";
  }
  EXPECT_LT(worstAnswer(), 1s) << "the device answers while the hostile icon loads";

  const auto screen = program_->screenNow();
  SCOPED_TRACE(joinLines(program_->output()));
  struct Row {
    const char* title;
    const char* image;
  };
  for (const Row& row : {Row{"]  Good icon  ", "[image 12x2]"}, Row{"]  Hostile icon  ", "[no image]"},
                         Row{"]  Another good icon  ", "[image 13x3]"}}) {
    auto line = lineOf(screen, row.title);
    ASSERT_TRUE(line) << row.title;
    EXPECT_NE(line->find(row.image), std::string::npos) << *line;
  }
  expectBoundedAndQuitsCleanly();
}

INSTANTIATE_TEST_SUITE_P(IconThat, HostileIconProgramTest, ::testing::ValuesIn(hostileIconNames()),
                         [](const auto& info) { return caseTestName(info.param); });

}  // namespace
