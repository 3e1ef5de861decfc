// A long run of the lesson list in the headless device, with the real storyboard and bundle: a
// list of 1,000 lessons whose icons load from a loopback lesson server, scrolled back and
// forth 10,000 times. Every cell configuration asks the shared image loader for its icon, so
// the run makes some eighty thousand icon requests; the memory the application holds stays
// within what the cached icon bytes explain and does not grow while the scrolling goes on, no
// icon is fetched twice once its bytes are in the cache, and the run ends by itself with every
// row in view showing its icon. It takes a few seconds, also under the sanitizers, so every
// tree runs it in full.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "lessons/ImageLoader.h"
#include "lessons/ViewController2.h"
#include "platform/foundation/NSURLSession.h"
#include "platform/services/Analytics.h"
#include "platform/services/banner/BannerAdView.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UITestDevice.h"
#include "tests/e2e/HostileServer.h"

using namespace std::chrono_literals;

namespace {

constexpr int kLessons = 1000;
// Icons of noise that does not compress: each file is about 3 x 24 x 24 bytes.
constexpr std::uint32_t kIconSide = 24;

std::string iconPath(int lesson) { return "/soak/icons/" + std::to_string(lesson) + ".png"; }

// The memory the application holds: what the allocator has handed out and not had back, and
// what the process holds in RAM.
struct Held {
  std::uint64_t heap = heapBytesInUse();
  std::uint64_t resident = residentBytes();
};

TEST(Soak, ScrollingTheLessonListBackAndForthWhileIconsLoadKeepsMemoryBounded) {
  constexpr int kScrolls = 10000;
  AnalyticsClient::resetForTesting();
  BannerAdSourceReset();

  TestServer server;
  std::string list = "[";
  std::uint64_t iconBytes = 0;
  for (int n = 1; n <= kLessons; ++n) {
    const std::string icon = pngFile(kIconSide, kIconSide, static_cast<std::uint32_t>(n));
    iconBytes += icon.size();
    server.route(iconPath(n), TestResponse(200, "image/png", icon));
    list += (n > 1 ? "," : "") + std::string(R"({"id": )") + std::to_string(n) + R"(, "icon": ")" +
            lessonServerAddress(iconPath(n)) + R"(", "title": "Lesson )" + std::to_string(n) +
            R"(", "date": "2014-05-01"})";
  }
  server.route(lessonListPath(), TestResponse(200, "application/json", list + "]"));
  server.start();
  NSURLSession::setHostMap(lessonServerHost(), lessonServerPort(), "127.0.0.1", server.port());

  UITestDevice device;
  ASSERT_TRUE(device.launch(LETTERS_RESOURCES, "AppDelegate")) << device.launchError();
  ASSERT_TRUE(device.tapButtonWithTitle("Online lessons"));
  auto screen = device.topViewControllerAs<ViewController2>();
  ASSERT_TRUE(screen && screen->tableView2());
  auto table = screen->tableView2();
  ASSERT_TRUE(device.pumpUntil([&] { return table->numberOfSections() == 1; }, 20s)) << "the list arrives";
  ASSERT_EQ(table->numberOfRowsInSection(0), kLessons);
  const Held start;

  // Every row in view shows an icon.
  auto visibleIconsShown = [&] {
    for (const auto& indexPath : table->indexPathsForVisibleRows()) {
      auto cell = table->cellForRowAtIndexPath(indexPath);
      auto imageView = cell ? std::dynamic_pointer_cast<UIImageView>(cell->viewWithTag(1)) : nullptr;
      if (!imageView || !imageView->image() || imageView->image()->width() != static_cast<int>(kIconSide)) return false;
    }
    return true;
  };
  // One move: most of a page (so that every row comes into view on a sweep), down until the
  // end of the list, then up until its start.
  const double step = 0.8 * table->frame().size.height;
  double direction = 1;
  auto scrollOnce = [&] {
    const double before = table->contentOffset().y;
    ASSERT_TRUE(device.scrollTable(table, direction * step));
    if (table->contentOffset().y == before) {
      direction = -direction;
      ASSERT_TRUE(device.scrollTable(table, direction * step));
    }
    device.drain();
  };

  int moves = 0;
  auto sweepDownAndUp = [&] {
    for (int turns = 0; turns < 2; ++moves) {
      const double was = direction;
      scrollOnce();
      if (direction != was) ++turns;
    }
  };
  // The first sweep goes down to the end and asks for every icon once; then wait until every
  // icon has been fetched. Only then does the list scroll back: the URL session runs a few
  // transfers to one host at a time and the rest wait their turn, so a row scrolled back into
  // view earlier would ask again for an icon whose first download is still waiting (the loader
  // does not merge requests).
  for (double before = -1; table->contentOffset().y != before; ++moves) {
    before = table->contentOffset().y;
    ASSERT_TRUE(device.scrollTable(table, step));
    device.drain();
  }
  auto cache = ImageLoader::sharedImageLoader()->cache();
  ASSERT_TRUE(device.pumpUntil(
      [&] {
        for (int n = 1; n <= kLessons; ++n)
          if (!cache->objectForKey(lessonServerAddress(iconPath(n)))) return false;
        return true;
      },
      60s))
      << "every icon's bytes are cached";
  ASSERT_TRUE(device.pumpUntil(visibleIconsShown, 20s));
  // Back up and down again, every icon from the cache.
  sweepDownAndUp();
  const int fetchedWarm = server.totalRequestCount();
  const Held warm;

  for (; moves < kScrolls; ++moves) scrollOnce();
  ASSERT_TRUE(device.pumpUntil(visibleIconsShown, 20s)) << "the run ends with the icons in view shown";
  const Held end;

  EXPECT_EQ(server.totalRequestCount(), fetchedWarm) << "no icon is fetched again once its bytes are cached";
  // The cache holds every icon's bytes with little overhead; the cells in view hold their decoded
  // images (4 bytes a pixel); beyond those, room for the queues, the cells and the allocator.
  const std::uint64_t decodedInView = 40 * 4 * kIconSide * kIconSide;
  EXPECT_LT(warm.heap, start.heap + 2 * iconBytes + decodedInView + 8 * kMiB) << "the cache accounts for the memory";
  // Scrolling on adds nothing: a leak of even a few hundred bytes a scroll would show.
  EXPECT_LT(end.heap, warm.heap + 2 * kMiB) << kScrolls << " scrolls";
  EXPECT_LT(end.resident, warm.resident + 8 * kMiB * residentCostPerByte()) << "resident memory stays where it was";
  device.terminate();
  NSURLSession::clearHostMap();
}

}  // namespace
