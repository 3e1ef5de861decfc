// The lesson list screen with the server's whole list: from the screen's request (sent as its
// view loads) to its table reloaded with the visible cells configured, held against a plain
// libcurl transfer of the same list plus the JSON parse alone.
#include <curl/curl.h>

#include <memory>

#include "bench/Harness.h"
#include "lessons/LessonList.h"
#include "lessons/ViewController2.h"
#include "platform/dispatch/dispatch.h"
#include "platform/json/JsonValue.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIStoryboard.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRuns = 10;  // measured runs, after one warm-up run

size_t collectText(char* bytes, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(bytes, size * count);
  return size * count;
}

// One easy handle for every run, so that its connection stays open between runs as the URL
// session's do.
class RawListFetch {
 public:
  RawListFetch(const BenchContext& context)
      : easy_(curl_easy_init()), connectTo_(curl_slist_append(nullptr, context.connectTo().c_str())) {
    if (!easy_ || !connectTo_) throw BenchFailure("libcurl could not be set up");
    curl_easy_setopt(easy_, CURLOPT_URL, context.listAddress.c_str());
    curl_easy_setopt(easy_, CURLOPT_CONNECT_TO, connectTo_);
    curl_easy_setopt(easy_, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, collectText);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &body_);
  }
  ~RawListFetch() {
    curl_easy_cleanup(easy_);
    curl_slist_free_all(connectTo_);
  }
  RawListFetch(const RawListFetch&) = delete;
  RawListFetch& operator=(const RawListFetch&) = delete;

  // The transfer's time; the body is left in body().
  double fetch() {
    body_.clear();
    const auto start = Clock::now();
    const CURLcode result = curl_easy_perform(easy_);
    const double ms = benchElapsedMs(start, Clock::now());
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    if (result != CURLE_OK || status != 200) {
      throw BenchFailure(std::string("raw list transfer failed: ") + curl_easy_strerror(result) + ", status " +
                         std::to_string(status));
    }
    return ms;
  }
  const std::string& body() const { return body_; }

 private:
  CURL* easy_;
  curl_slist* connectTo_;
  std::string body_;
};

template <class T>
std::shared_ptr<T> tagged(const std::shared_ptr<UITableViewCell>& cell, std::int64_t tag) {
  return std::dynamic_pointer_cast<T>(cell->viewWithTag(tag));
}

// One load of the screen; gives its time once the table shows the first rows' texts, then
// waits (untimed) for their icons, so that no transfer of this run overlaps the next.
double loadScreen(const std::shared_ptr<UIStoryboard>& board, std::int64_t lessons) {
  auto screen = std::dynamic_pointer_cast<ViewController2>(board->instantiateViewControllerWithSceneId("classes"));
  if (!screen) throw BenchFailure("the storyboard has no lesson list screen");
  const auto start = Clock::now();
  screen->view();
  auto table = screen->tableView2();
  if (!table) throw BenchFailure("the lesson list screen has no table");
  // The screen becomes the data source in the same main-queue block that reloads the table
  // and configures its visible cells.
  if (!runMainQueueUntil([&] { return table->dataSource() != nullptr; }, 30s)) {
    throw BenchFailure("the lesson list did not arrive");
  }
  const double ms = benchElapsedMs(start, Clock::now());

  if (lessonCount(screen->json()) != lessons) throw BenchFailure("the screen's list is not the server's");
  const auto cells = table->visibleCells();
  if (cells.empty()) throw BenchFailure("the lesson table shows no rows");
  auto title = tagged<UILabel>(cells.front(), 2);
  if (!title || title->text() != lessonTitle(screen->json(), 0)) throw BenchFailure("the first row shows another title");
  const bool iconsShown = runMainQueueUntil(
      [&] {
        for (const auto& cell : cells) {
          auto icon = tagged<UIImageView>(cell, 1);
          if (!icon || !icon->image()) return false;
        }
        return true;
      },
      30s);
  if (!iconsShown) throw BenchFailure("the visible rows' icons did not arrive");
  return ms;
}

}  // namespace

std::vector<BenchRow> measureLessonList(const BenchContext& context) {
  std::string error;
  auto board = UIStoryboard::storyboardWithNameBundle("Main", nullptr, &error);
  if (!board) throw BenchFailure("the storyboard does not load: " + error);
  RawListFetch raw(context);

  std::vector<double> screenMs, transferMs, parseMs;
  std::size_t listBytes = 0;
  for (int run = 0; run <= kRuns; ++run) {
    const double transfer = raw.fetch();
    listBytes = raw.body().size();
    const auto parseStart = Clock::now();
    JsonDocument document = jsonParseDocument(raw.body());
    const double parse = benchElapsedMs(parseStart, Clock::now());
    if (lessonCount(jsonFromObject(document)) != context.lessonCount) {
      throw BenchFailure("the raw list does not hold " + std::to_string(context.lessonCount) + " lessons");
    }
    const double screen = loadScreen(board, context.lessonCount);
    if (run == 0) continue;
    screenMs.push_back(screen);
    transferMs.push_back(transfer);
    parseMs.push_back(parse);
  }
  const double transfer = benchMedian(transferMs);
  const double parse = benchMedian(parseMs);
  const double screen = benchMedian(screenMs);
  return {{"3. Lesson list, " + std::to_string(context.lessonCount) + " lessons (" + std::to_string(listBytes / 1024) +
               " KB): request to table reloaded, visible cells configured (median of " + std::to_string(kRuns) + ")",
           benchMilliseconds(screen),
           "raw transfer " + benchMilliseconds(transfer) + " + JSON parse " + benchMilliseconds(parse) + " = " +
               benchMilliseconds(transfer + parse),
           screen / (transfer + parse), "", std::nullopt}};
}
