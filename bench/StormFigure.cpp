// The icon storm: 1,000 distinct icons asked of an image loader with an empty cache, then the
// same 1,000 again (all in its cache), while a sampler measures how long blocks wait on the
// main queue. The misses are held against libcurl's multi interface fetching the same files
// from the same server at the URL session's parallelism; the hits against decoding the same
// bytes in a plain loop on one thread; the delays against the same sampling on an idle run
// loop.
#include <curl/curl.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "bench/Harness.h"
#include "lessons/ImageLoader.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSURLSession.h"
#include "platform/media/UIImage.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRounds = 9;          // measured rounds, after one warm-up round
constexpr std::size_t kBatch = 10;  // icons asked for per main-queue block: a screenful of rows
constexpr std::chrono::milliseconds kIdleSampling{200};  // idle sampling per round
constexpr auto kPhaseTimeout = 60s;

struct Request {
  std::string url;
  int side = 0;
  std::size_t bytes = 0;
};
using Requests = std::shared_ptr<const std::vector<Request>>;

double cpuMicroseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
}

// Posts a time-stamped block onto the main queue every millisecond from a thread of its own;
// each block records, on the main thread, how long it waited to run.
class MainQueueSampler {
 public:
  MainQueueSampler() : shared_(std::make_shared<Shared>()) {
    thread_ = std::thread([this, shared = shared_] {
      auto next = Clock::now();
      while (running_.load()) {
        next = std::max(next + 1ms, Clock::now());
        std::this_thread::sleep_until(next);
        const auto posted = Clock::now();
        ++posted_;
        dispatch_async(dispatch_get_main_queue(), [shared, posted] {
          shared->delaysUs.push_back(benchElapsedMs(posted, Clock::now()) * 1e3);
          ++shared->received;
        });
      }
    });
  }
  ~MainQueueSampler() { stop(); }

  // Stops posting, then runs the main queue until every posted block has run; gives the
  // delays. Main thread.
  std::vector<double> stop() {
    if (thread_.joinable()) {
      running_ = false;
      thread_.join();
      runMainQueueUntil([&] { return shared_->received == posted_.load(); }, 5s);
    }
    return shared_->delaysUs;
  }

 private:
  struct Shared {  // main thread only
    std::vector<double> delaysUs;
    long received = 0;
  };
  std::shared_ptr<Shared> shared_;
  std::atomic<bool> running_{true};
  std::atomic<long> posted_{0};
  std::thread thread_;
};

// Runs the main queue without waiting for work (polling it) until done() holds or timeout
// passes, and gives the longest block it ran. The turn observer reads the clocks after every
// block, and they are read again before each poll, so as the thread never sleeps no wait for
// work is counted into a block. A block's time is the lesser of its wall time and the main
// thread's CPU time over it: wall time also counts the stretches in which the scheduler gives
// the busy thread's processor to another thread, and the CPU clock, read this finely, now and
// then jumps ahead by a millisecond on a virtual machine. None when done() is still false at
// the time-out.
std::optional<double> pollMainQueueUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  double longestUs = 0;
  double cpuMark = 0;
  Clock::time_point wallMark;
  setMainQueueTurnObserver([&] {
    const double cpu = cpuMicroseconds();
    const auto wall = Clock::now();
    longestUs = std::max(longestUs, std::min(cpu - cpuMark, benchElapsedMs(wallMark, wall) * 1e3));
    cpuMark = cpu;
    wallMark = wall;
  });
  const auto deadline = Clock::now() + timeout;
  bool held = false;
  while (!(held = done()) && Clock::now() < deadline) {
    cpuMark = cpuMicroseconds();
    wallMark = Clock::now();
    drainMainQueue();
  }
  setMainQueueTurnObserver({});
  if (!held) return std::nullopt;
  return longestUs;
}

struct LoadState {  // main thread only
  std::size_t delivered = 0;
  std::size_t wrong = 0;
  Clock::time_point last;
};

// Asks the loader for requests[from...] in blocks of kBatch on the main queue, each block
// queueing the next, as a table scrolling through its rows would.
void queueRequests(const std::shared_ptr<ImageLoader>& loader, const Requests& requests,
                   const std::shared_ptr<LoadState>& state, std::size_t from) {
  dispatch_async(dispatch_get_main_queue(), [loader, requests, state, from] {
    const std::size_t end = std::min(from + kBatch, requests->size());
    for (std::size_t i = from; i < end; ++i) {
      loader->loadImage((*requests)[i].url, [requests, state, i](std::shared_ptr<UIImage> image,
                                                                 const std::string& urlString) {
        const Request& asked = (*requests)[i];
        if (!image || image->width() != asked.side || image->height() != asked.side || urlString != asked.url)
          ++state->wrong;
        ++state->delivered;
        state->last = Clock::now();
      });
    }
    if (end < requests->size()) queueRequests(loader, requests, state, end);
  });
}

// How the main thread runs its queue while the loader works.
enum class MainLoop {
  RunLoop,  // the run loop, which sleeps while the queue is empty (runMainQueueUntil)
  Polling,  // polling without sleep, to time every block (pollMainQueueUntil)
};

struct LoadResult {
  double ms = 0;         // from the first block queued to the last image handed over
  double longestUs = 0;  // Polling: the longest main-queue block
};

// Every request through loader.
LoadResult loadAll(const std::shared_ptr<ImageLoader>& loader, const Requests& requests, MainLoop loop,
                   const char* what) {
  auto state = std::make_shared<LoadState>();
  const auto start = Clock::now();
  queueRequests(loader, requests, state, 0);
  auto done = [&] { return state->delivered == requests->size(); };
  LoadResult result;
  bool finished = false;
  if (loop == MainLoop::RunLoop) {
    finished = runMainQueueUntil(done, kPhaseTimeout);
  } else if (auto longest = pollMainQueueUntil(done, kPhaseTimeout)) {
    finished = true;
    result.longestUs = *longest;
  }
  if (!finished) {
    throw BenchFailure(std::string(what) + ": " + std::to_string(state->delivered) + " of " +
                       std::to_string(requests->size()) + " icons handed over in time");
  }
  if (state->wrong > 0) {
    throw BenchFailure(std::string(what) + ": " + std::to_string(state->wrong) + " icons wrong or missing");
  }
  result.ms = benchElapsedMs(start, state->last);
  return result;
}

size_t collectBody(char* bytes, size_t size, size_t count, void* user) {
  auto& body = *static_cast<std::vector<std::uint8_t>*>(user);
  body.insert(body.end(), bytes, bytes + size * count);
  return size * count;
}

// libcurl's multi interface with nothing around it, at the URL session's parallelism: as many
// files in the multi handle as the session runs at once for one host, each one that ends
// replaced by the next, bodies kept in memory. The multi handle, and with it its open
// connections, is kept from round to round as the session keeps its own.
class RawFetcher {
 public:
  explicit RawFetcher(const std::string& connectTo)
      : multi_(curl_multi_init()), connectTo_(curl_slist_append(nullptr, connectTo.c_str())) {
    if (!multi_ || !connectTo_) throw BenchFailure("libcurl could not be set up");
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, NSURLSession::kMaximumConnectionsPerHost);
  }
  ~RawFetcher() {
    curl_multi_cleanup(multi_);
    curl_slist_free_all(connectTo_);
  }
  RawFetcher(const RawFetcher&) = delete;
  RawFetcher& operator=(const RawFetcher&) = delete;

  double fetchAll(const std::vector<Request>& requests) {
    std::vector<CURL*> easies(requests.size(), nullptr);
    std::vector<std::vector<std::uint8_t>> bodies(requests.size());
    std::size_t added = 0;
    std::size_t done = 0;
    std::size_t failed = 0;
    auto addNext = [&] {
      const std::size_t i = added++;
      CURL* easy = easies[i] = curl_easy_init();
      if (!easy) throw BenchFailure("libcurl gave no transfer handle");
      curl_easy_setopt(easy, CURLOPT_URL, requests[i].url.c_str());
      curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connectTo_);
      curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
      curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collectBody);
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, &bodies[i]);
      curl_multi_add_handle(multi_, easy);
    };
    const auto start = Clock::now();
    const auto deadline = start + kPhaseTimeout;
    while (added < requests.size() && added < std::size_t(NSURLSession::kMaximumConnectionsPerHost)) addNext();
    while (done < requests.size() && Clock::now() < deadline) {
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        long status = 0;
        curl_easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE, &status);
        if (message->data.result != CURLE_OK || status != 200) ++failed;
        curl_multi_remove_handle(multi_, message->easy_handle);
        ++done;
        if (added < requests.size()) addNext();
      }
      if (done < requests.size()) curl_multi_poll(multi_, nullptr, 0, 100, nullptr);
    }
    const auto end = Clock::now();
    for (std::size_t i = 0; i < added; ++i) {
      if (bodies[i].size() != requests[i].bytes) ++failed;
      curl_multi_remove_handle(multi_, easies[i]);  // those left at the deadline
      curl_easy_cleanup(easies[i]);
    }
    if (done < requests.size()) throw BenchFailure("raw fetch: " + std::to_string(done) + " files in time");
    if (failed > 0) throw BenchFailure("raw fetch: " + std::to_string(failed) + " files failed or came back wrong");
    return benchElapsedMs(start, end);
  }

 private:
  CURLM* multi_;
  curl_slist* connectTo_;
};

double decodeAll(const std::vector<BenchIcon>& icons) {
  std::size_t wrong = 0;
  const auto start = Clock::now();
  for (const auto& icon : icons) {
    std::shared_ptr<UIImage> image = UIImage::initWithData(std::span<const std::uint8_t>(icon.png));
    if (!image || image->width() != icon.side) ++wrong;
  }
  const double ms = benchElapsedMs(start, Clock::now());
  if (wrong > 0) throw BenchFailure("plain decode: " + std::to_string(wrong) + " icons did not decode");
  return ms;
}

std::string ratioGoal(double limit) {
  char text[32];
  std::snprintf(text, sizeof text, "<= %.1fx", limit);
  return text;
}

}  // namespace

std::vector<BenchRow> measureIconStorm(const BenchContext& context) {
  auto requests = std::make_shared<std::vector<Request>>();
  for (const auto& icon : context.icons) requests->push_back({context.iconAddress(icon), icon.side, icon.png.size()});
  RawFetcher raw(context.connectTo());

  std::vector<double> missMs, hitMs, rawMs, decodeMs, stormDelays, idleDelays;
  double longestStormBlock = 0;
  double longestIdleBlock = 0;
  for (int round = 0; round <= kRounds; ++round) {
    const bool counted = round > 0;
    const double rawTime = raw.fetchAll(*requests);

    // A new loader, so that its cache is empty: every icon is a miss, then a hit. The run
    // loop runs the main queue, as in the program, while the sampler measures its delays.
    auto loader = std::make_shared<ImageLoader>();
    LoadResult misses, hits;
    {
      MainQueueSampler sampler;
      misses = loadAll(loader, requests, MainLoop::RunLoop, "misses");
      hits = loadAll(loader, requests, MainLoop::RunLoop, "hits");
      auto delays = sampler.stop();
      if (counted) stormDelays.insert(stormDelays.end(), delays.begin(), delays.end());
    }
    const double decodeTime = decodeAll(context.icons);
    // The same storm again with the main queue polled, to time each of its blocks.
    {
      auto timedLoader = std::make_shared<ImageLoader>();
      MainQueueSampler sampler;
      const double miss = loadAll(timedLoader, requests, MainLoop::Polling, "timed misses").longestUs;
      const double hit = loadAll(timedLoader, requests, MainLoop::Polling, "timed hits").longestUs;
      sampler.stop();
      if (counted) longestStormBlock = std::max({longestStormBlock, miss, hit});
    }
    // The baselines of the delays and of the longest block: the main queue with only the
    // sampler's blocks, under the run loop and polled.
    {
      MainQueueSampler sampler;
      runMainQueueUntil([] { return false; }, kIdleSampling);
      auto delays = sampler.stop();
      if (counted) idleDelays.insert(idleDelays.end(), delays.begin(), delays.end());
    }
    {
      MainQueueSampler sampler;
      const auto until = Clock::now() + kIdleSampling;
      const auto longest = pollMainQueueUntil([&] { return Clock::now() >= until; }, 2 * kIdleSampling);
      sampler.stop();
      if (counted && longest) longestIdleBlock = std::max(longestIdleBlock, *longest);
    }
    if (!counted) continue;
    rawMs.push_back(rawTime);
    missMs.push_back(misses.ms);
    hitMs.push_back(hits.ms);
    decodeMs.push_back(decodeTime);
  }

  const std::string icons = std::to_string(context.icons.size());
  const std::string rounds = " (median of " + std::to_string(kRounds) + ")";
  std::vector<BenchRow> rows;
  auto timed = [&](std::string figure, double measured, std::string baselineWhat, double baseline, double goal) {
    const double ratio = measured / baseline;
    rows.push_back({std::move(figure) + rounds, benchMilliseconds(measured),
                    std::move(baselineWhat) + ": " + benchMilliseconds(baseline), ratio, ratioGoal(goal),
                    ratio <= goal});
  };
  timed("1. Icon storm: " + icons + " misses through ImageLoader", benchMedian(missMs),
        "raw libcurl multi, " + std::to_string(NSURLSession::kMaximumConnectionsPerHost) + " at a time",
        benchMedian(rawMs), 1.3);
  timed("1. Icon storm: the same " + icons + " again, all hits", benchMedian(hitMs), "plain decode loop, one thread",
        benchMedian(decodeMs), 1.5);

  const std::string samples = " (" + std::to_string(stormDelays.size()) + " samples; idle " +
                              std::to_string(idleDelays.size()) + ")";
  auto delay = [&](const std::string& which, double storm, double idle, std::string goal, std::optional<bool> met) {
    rows.push_back({"2. Main-queue delay during the storm, " + which + (which == "p50" ? samples : ""),
                    benchMicroseconds(storm), "idle run loop: " + benchMicroseconds(idle), storm / idle,
                    std::move(goal), met});
  };
  const double p99 = benchPercentile(stormDelays, 99);
  delay("p50", benchMedian(stormDelays), benchMedian(idleDelays), "", std::nullopt);
  delay("p99", p99, benchPercentile(idleDelays, 99), "< 2 ms", p99 < 2000);
  delay("max", benchMaximum(stormDelays), benchMaximum(idleDelays), "", std::nullopt);
  rows.push_back({"2. Longest main-queue block during the storm (queue polled)",
                  benchMicroseconds(longestStormBlock), "sampler's blocks only: " + benchMicroseconds(longestIdleBlock),
                  longestStormBlock / longestIdleBlock, "<= 1 ms", longestStormBlock <= 1000});
  return rows;
}
