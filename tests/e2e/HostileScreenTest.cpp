// The lesson list screen against a hostile lesson server, in the headless device with the real
// storyboard and bundle; the host map puts the build's lesson server on a loopback server that
// answers the list, or the icons, in every hostile way. Whatever the server does, the main
// queue keeps answering within a second, nothing outside http and https is fetched, memory
// stays bounded by the URL session's body cap, and the screen shows what it shows for any
// failure: no rows for a list that cannot be had, an empty image view for an icon that cannot.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "lessons/ImageLoader.h"
#include "lessons/ViewController2.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSURLSession.h"
#include "platform/services/Analytics.h"
#include "platform/services/banner/BannerAdView.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UITestDevice.h"
#include "tests/e2e/HostileServer.h"
#include "tests/platform/media/MediaTestSupport.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The URL session's settings in these tests: a hostile answer that stalls ends in a second or
// two, and the cap leaves room for a six-megabyte document nested a million deep, so that the
// JSON reader, not the cap, meets it.
constexpr auto kConnectTimeout = 1000ms;
constexpr auto kLowSpeedTimeout = 1s;
constexpr std::size_t kBodyCap = 8 * kMiB;
// What the application may hold at most beyond what it held before the hostile answer: the
// body up to the cap, a copy while it grows, the reader's work, and the hostile server's own
// buffers (it runs in this process); a sanitizer build costs more per byte (residentCostPerByte).
// Without the cap the answers far larger than it would take gigabytes.
constexpr std::uint64_t kMemoryAllowance = 80 * kMiB;
// How long the main queue is watched while a hostile answer is in progress.
constexpr auto kWatch = 1500ms;

// The longest the main queue took to run a block posted to it, over window. The probes follow
// one another without a gap, so all the queue's work in the window runs inside some probe's
// wait and a long piece of work shows as that probe's delay.
std::chrono::milliseconds worstMainQueueWait(UITestDevice& device, std::chrono::milliseconds window) {
  std::chrono::milliseconds worst{0};
  const auto end = Clock::now() + window;
  while (Clock::now() < end) {
    auto ran = std::make_shared<bool>(false);
    const auto posted = Clock::now();
    dispatch_async(dispatch_get_main_queue(), [ran] { *ran = true; });
    device.pumpUntil([&] { return *ran; }, 10s);
    worst = std::max(worst, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - posted));
  }
  return worst;
}

class HostileServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AnalyticsClient::resetForTesting();
    BannerAdSourceReset();
    device_.setScreenSize(320, 568);
    auto session = NSURLSession::sharedSession();
    session->setConnectTimeout(kConnectTimeout);
    session->setLowSpeedTimeout(kLowSpeedTimeout);
    session->setMaximumBodyBytes(kBodyCap);
    server_.start();
    NSURLSession::setHostMap(lessonServerHost(), lessonServerPort(), "127.0.0.1", server_.port());
    targets_.markerFile = folder_.write("marker", "");
    targets_.watchPort = watch_.port();
  }
  void TearDown() override {
    device_.terminate();
    server_.stop();
    NSURLSession::clearHostMap();
    drainMainQueue();
  }

  // Launches the application from the real bundle and opens the lesson list from the main
  // screen, as the user does.
  std::shared_ptr<ViewController2> openLessonList() {
    if (!device_.launch(LETTERS_RESOURCES, "AppDelegate")) {
      ADD_FAILURE() << device_.launchError();
      return nullptr;
    }
    EXPECT_TRUE(device_.tapButtonWithTitle("Online lessons"));
    auto screen = device_.topViewControllerAs<ViewController2>();
    EXPECT_TRUE(screen && screen->tableView2()) << "the lesson list is shown";
    return screen && screen->tableView2() ? screen : nullptr;
  }

  TemporaryFolder folder_;
  ConnectionWatch watch_;
  HostileTargets targets_;
  TestServer server_;
  UITestDevice device_;
};

// One hostile way of answering the lesson list, by name.
class HostileListTest : public HostileServerTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(HostileListTest, TheScreenStaysResponsiveAndShowsNoRows) {
  // The file a redirect to file:// points at holds a valid list: were it read, its lesson would
  // show.
  targets_.markerFile = folder_.write("lessons.json", lessonListBody("Secret lesson", 3));
  const auto answer = serveHostileList(server_, GetParam(), targets_);
  ASSERT_TRUE(answer);

  NSLogCapture log;
  resetPeakResident();
  const std::uint64_t before = residentBytes();
  std::weak_ptr<ViewController2> left = openLessonList();
  ASSERT_FALSE(left.expired());
  const std::shared_ptr<UITableView> table = left.lock()->tableView2();
  ASSERT_TRUE(device_.pumpUntil([&] { return server_.requestCount(lessonListPath()) >= 1; }, 10s));

  EXPECT_LT(worstMainQueueWait(device_, kWatch), 1s) << "the main queue answers while the list is on its way";
  EXPECT_EQ(table->numberOfSections(), 0) << "no rows while the answer is in progress";

  // Leaving the screen hands it to its pending completion: it goes once the request has ended.
  ASSERT_TRUE(device_.goBack());
  if (!answer->endsByItself) server_.stop();
  ASSERT_TRUE(device_.pumpUntil([&] { return left.expired(); }, 20s)) << "the request ends and lets the screen go";

  EXPECT_EQ(table->numberOfSections(), 0) << "a list that cannot be had gives no rows";
  EXPECT_EQ(table->dataSource(), nullptr);
  for (const auto& line : log.lines()) EXPECT_FALSE(isRowCountLine(line)) << "no list arrived, yet the log says " << line;
  EXPECT_FALSE(watch_.connected()) << "nothing was fetched by another scheme";
  EXPECT_LE(server_.requestCount(lessonListPath()), 1 + NSURLSession::kMaximumRedirects);
  EXPECT_LT(peakResidentBytes(), before + kMemoryAllowance * residentCostPerByte()) << "the body cap bounds what the answer costs";
}

INSTANTIATE_TEST_SUITE_P(ListThat, HostileListTest, ::testing::ValuesIn(hostileListAnswerNames()),
                         [](const auto& info) { return caseTestName(info.param); });

// One hostile icon, by name, in a row between two rows whose icons are fine.
class HostileIconTest : public HostileServerTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(HostileIconTest, LeavesAnEmptyImageViewAndTheOtherRowsShowTheirIcons) {
  // A PNG on file://: were it read, it would show as an icon 5 pixels wide.
  targets_.markerFile = folder_.write("icon.png", pngFile(5, 5));
  // Paths of this test alone: the shared image loader keeps the icons of earlier tests.
  const std::string base = "/icons/" + caseTestName(GetParam()) + "/";
  const auto hostile = serveHostileIcon(server_, GetParam(), base + "hostile.png", targets_);
  ASSERT_TRUE(hostile) << "no hostile icon named " << GetParam();
  const std::string hostileAddress = hostile->address;
  server_.route(base + "12.png", TestResponse(200, "image/png", pngFile(12, 2)));
  server_.route(base + "13.png", TestResponse(200, "image/png", pngFile(13, 2, 9)));
  auto row = [](const std::string& title, const std::string& icon) {
    return R"({"id": 1, "icon": ")" + icon + R"(", "title": ")" + title + R"(", "date": "2014-05-01"})";
  };
  server_.route(lessonListPath(), TestResponse(200, "application/json",
                                               "[" + row("Good icon", lessonServerAddress(base + "12.png")) + "," +
                                                   row("Hostile icon", hostileAddress) + "," +
                                                   row("Another good icon", lessonServerAddress(base + "13.png")) + "]"));

  resetPeakResident();
  const std::uint64_t before = residentBytes();
  auto screen = openLessonList();
  ASSERT_TRUE(screen);
  auto table = screen->tableView2();
  ASSERT_TRUE(device_.pumpUntil([&] { return table->numberOfSections() == 1; }, 10s)) << "the list arrives";
  ASSERT_EQ(table->numberOfRowsInSection(0), 3);
  auto cellView = [&](std::int64_t row, std::int64_t tag) {
    auto cell = table->cellForRowAtIndexPath(NSIndexPath::indexPathForRowInSection(row, 0));
    return cell ? cell->viewWithTag(tag) : nullptr;
  };
  auto iconWidth = [&](std::int64_t row) {
    auto view = std::dynamic_pointer_cast<UIImageView>(cellView(row, 1));
    return view && view->image() ? view->image()->width() : 0;
  };
  EXPECT_TRUE(device_.pumpUntil([&] { return iconWidth(0) == 12 && iconWidth(2) == 13; }, 10s))
      << "the good icons arrive beside the hostile one";
  EXPECT_LT(worstMainQueueWait(device_, kWatch), 1s) << "the main queue answers while the hostile icon loads";

  if (hostile->endsByItself) {
    // The loader's own outcome for the address: none. (A second request: answered from the
    // cache for bytes that are no image, fetched again after an error.)
    auto outcome = std::make_shared<int>(0);  // 0: waiting, 1: none, 2: an image
    ImageLoader::sharedImageLoader()->loadImage(
        hostileAddress, [outcome](std::shared_ptr<UIImage> image, const std::string&) { *outcome = image ? 2 : 1; });
    ASSERT_TRUE(device_.pumpUntil([&] { return *outcome != 0; }, 20s)) << "the request ends by itself";
    EXPECT_EQ(*outcome, 1);
    device_.drain();
  }
  EXPECT_EQ(iconWidth(1), 0) << "an icon that cannot be had leaves the image view empty";
  for (std::int64_t row = 0; row < 3; ++row) {
    auto title = std::dynamic_pointer_cast<UILabel>(cellView(row, 2));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), row == 0 ? "Good icon" : row == 1 ? "Hostile icon" : "Another good icon")
        << "the titles do not wait for the icons";
  }
  EXPECT_EQ(iconWidth(0), 12);
  EXPECT_EQ(iconWidth(2), 13);
  EXPECT_FALSE(watch_.connected()) << "nothing was fetched by another scheme";
  EXPECT_LT(peakResidentBytes(), before + kMemoryAllowance * residentCostPerByte()) << "the body cap bounds what the icon costs";
}

INSTANTIATE_TEST_SUITE_P(IconThat, HostileIconTest, ::testing::ValuesIn(hostileIconNames()),
                         [](const auto& info) { return caseTestName(info.param); });

TEST_F(HostileServerTest, AHugeValidListShowsItsRowsWithoutHoldingUpTheMainQueue) {
  // A hundred thousand lessons, several megabytes yet under the cap: the list is parsed off the
  // main queue, and the table asks only for the rows in view.
  constexpr int kLessons = 100000;
  server_.route(lessonListPath(), TestResponse(200, "application/json", lessonListBody("Many lessons", kLessons)));
  auto screen = openLessonList();
  ASSERT_TRUE(screen);
  auto table = screen->tableView2();
  std::chrono::milliseconds worst{0};
  const auto deadline = Clock::now() + 30s;
  while (table->numberOfSections() == 0 && Clock::now() < deadline) worst = std::max(worst, worstMainQueueWait(device_, 100ms));
  ASSERT_EQ(table->numberOfSections(), 1) << "the list arrives";
  EXPECT_EQ(table->numberOfRowsInSection(0), kLessons);
  worst = std::max(worst, worstMainQueueWait(device_, 300ms));
  EXPECT_LT(worst, 1s) << "the main queue answers while the list is read and shown";
  EXPECT_TRUE(device_.viewOnScreenWithText("Many lessons"));
  EXPECT_TRUE(device_.scrollTable(table, 1e9));
  EXPECT_LT(worstMainQueueWait(device_, 300ms), 1s) << "and after a scroll to its end";
}


}  // namespace
