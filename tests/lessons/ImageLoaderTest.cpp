// The image loader against a real lesson server on loopback: look-up by address text,
// download on a miss, storing of whatever bytes arrive, hand-over on the main queue.
#include "lessons/ImageLoader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSURLSession.h"
#include "tests/lessons/LessonsTestSupport.h"

using namespace std::chrono_literals;

namespace {

// What one request handed over. Written and read on the main thread only.
struct HandOver {
  int calls = 0;
  bool onMainThread = true;
  std::shared_ptr<UIImage> image;
  std::string urlString;
};

ImageLoader::Completion recordInto(const std::shared_ptr<HandOver>& handOver) {
  return [handOver](std::shared_ptr<UIImage> image, const std::string& urlString) {
    handOver->onMainThread = handOver->onMainThread && isMainThread();
    ++handOver->calls;
    handOver->image = std::move(image);
    handOver->urlString = urlString;
  };
}

std::string storedBytes(const std::string& urlString) {
  auto stored = ImageLoader::sharedImageLoader()->cache()->objectForKey(urlString);
  return stored ? std::string(stored->view()) : "<nothing stored>";
}

class ImageLoaderTest : public ::testing::Test {
 protected:
  void TearDown() override {
    server_.stop();
    drainMainQueue();
  }

  // Asks the shared loader for urlString and waits for the hand-over on the main queue.
  HandOver load(const std::string& urlString) {
    auto handOver = std::make_shared<HandOver>();
    ImageLoader::sharedImageLoader()->loadImage(urlString, recordInto(handOver));
    EXPECT_EQ(handOver->calls, 0) << "the hand-over never runs inside loadImage";
    EXPECT_TRUE(runMainQueueUntil([&] { return handOver->calls > 0; }, 10s)) << "nothing handed over for " << urlString;
    drainMainQueue();
    EXPECT_EQ(handOver->calls, 1) << urlString;
    EXPECT_TRUE(handOver->onMainThread) << "hand-overs run on the main queue";
    EXPECT_EQ(handOver->urlString, urlString) << "the text handed back is the text asked for";
    return *handOver;
  }

  LessonServer server_;
};

// Keeps every worker of the global queues busy until released, so that nothing queued on a
// global queue after it can run before then. Blocks are run first in, first out.
class GlobalQueuesHeld {
 public:
  GlobalQueuesHeld() {
    auto queue = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0);
    // More blocks than the pool has workers: those that cannot start wait in line.
    const int blocks = 4 * static_cast<int>(std::max(4u, std::thread::hardware_concurrency()));
    for (int i = 0; i < blocks; ++i) {
      dispatch_async(queue, [state = state_] {
        std::unique_lock lock(state->mutex);
        ++state->started;
        state->changed.notify_all();
        state->changed.wait(lock, [&] { return state->released; });
      });
    }
    std::unique_lock lock(state_->mutex);
    EXPECT_TRUE(state_->changed.wait_for(lock, 10s, [&] { return state_->started > 0; }));
  }
  ~GlobalQueuesHeld() { release(); }
  void release() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    bool released = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST_F(ImageLoaderTest, LoadImageReturnsBeforeTheLookUpIsMade) {
  // While the background queue cannot run, loadImage is asked for an address; bytes stored
  // for it after the call has returned are the ones handed over. A loader that looked the
  // address up inside the call would have missed and downloaded the server's icon instead.
  server_.route("/icons/later.png", TestResponse(200, "image/png", pngBytes(3, 3)));
  const auto cache = ImageLoader::sharedImageLoader()->cache();
  const std::string fresh = LessonServer::address("/icons/later.png");
  const std::string cached = LessonServer::address("/icons/cached.png");
  cache->setObjectForKey(std::make_shared<NSData>(pngBytes(4, 4)), cached);

  auto freshHandOver = std::make_shared<HandOver>();
  auto cachedHandOver = std::make_shared<HandOver>();
  {
    GlobalQueuesHeld held;
    ImageLoader::sharedImageLoader()->loadImage(fresh, recordInto(freshHandOver));
    ImageLoader::sharedImageLoader()->loadImage(cached, recordInto(cachedHandOver));
    cache->setObjectForKey(std::make_shared<NSData>(pngBytes(9, 2)), fresh);
    cache->setObjectForKey(std::make_shared<NSData>(pngBytes(8, 2)), cached);
    drainMainQueue();
    EXPECT_EQ(freshHandOver->calls + cachedHandOver->calls, 0);
  }
  ASSERT_TRUE(runMainQueueUntil([&] { return freshHandOver->calls > 0 && cachedHandOver->calls > 0; }, 10s));
  ASSERT_TRUE(freshHandOver->image && cachedHandOver->image);
  EXPECT_EQ(freshHandOver->image->width(), 9);
  EXPECT_EQ(cachedHandOver->image->width(), 8);
  EXPECT_EQ(server_.totalRequestCount(), 0);
}

TEST_F(ImageLoaderTest, AFirstRequestDownloadsAndStoresAndLaterOnesAreAnsweredFromTheCache) {
  // The status is not looked at: an image body is the icon, also on an error status.
  for (int status : {200, 404, 500}) {
    SCOPED_TRACE(status);
    const std::string path = "/icons/first" + std::to_string(status) + ".png";
    const std::string icon = pngBytes(7, 5);
    server_.route(path, TestResponse(status, "image/png", icon));
    const std::string address = LessonServer::address(path);

    HandOver first = load(address);
    ASSERT_TRUE(first.image);
    EXPECT_EQ(first.image->width(), 7);
    EXPECT_EQ(first.image->height(), 5);
    EXPECT_EQ(server_.requestCount(path), 1);
    EXPECT_EQ(storedBytes(address), icon) << "the bytes as they arrived are stored, not a decoded image";

    // Answered from the cache: no new download, even once the server would answer otherwise.
    server_.route(path, TestResponse(200, "image/png", pngBytes(9, 9)));
    for (int i = 0; i < 3; ++i) {
      HandOver again = load(address);
      ASSERT_TRUE(again.image);
      EXPECT_EQ(again.image->width(), 7);
      EXPECT_NE(again.image, first.image) << "every hit decodes the stored bytes anew";
    }
    EXPECT_EQ(server_.requestCount(path), 1);
  }
}

TEST_F(ImageLoaderTest, TwoRequestsMadeBeforeEitherDownloadEndsBothDownload) {
  // The server answers only once both requests have arrived (or after a time-out), so the
  // first download cannot have stored its bytes before the second looks them up.
  server_.route("/icons/pair.png", [&](const httplib::Request&, httplib::Response& response) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (server_.requestCount("/icons/pair.png") < 2 && std::chrono::steady_clock::now() < deadline) {
      server_.wait(2ms);
    }
    response.set_content(pngBytes(4, 4), "image/png");
  });
  const std::string address = LessonServer::address("/icons/pair.png");
  auto a = std::make_shared<HandOver>();
  auto b = std::make_shared<HandOver>();
  ImageLoader::sharedImageLoader()->loadImage(address, recordInto(a));
  ImageLoader::sharedImageLoader()->loadImage(address, recordInto(b));
  ASSERT_TRUE(runMainQueueUntil([&] { return a->calls > 0 && b->calls > 0; }, 15s));
  EXPECT_EQ(server_.requestCount("/icons/pair.png"), 2) << "requests for one address are not merged";
  ASSERT_TRUE(a->image && b->image);
  EXPECT_NE(a->image, b->image) << "each request hands over its own image";
  EXPECT_EQ(storedBytes(address), pngBytes(4, 4));
}

TEST_F(ImageLoaderTest, AFailedDownloadHandsOverNoneAndStoresNothing) {
  // The body is cut off mid-way: the transfer fails with an error after some bytes came.
  const std::string icon = pngBytes(16, 16);
  server_.route("/icons/cut.png", TestResponse(200, "image/png", icon).cutAfterBytes(icon.size() / 2));
  const std::string address = LessonServer::address("/icons/cut.png");

  HandOver failed = load(address);
  EXPECT_EQ(failed.image, nullptr);
  EXPECT_EQ(storedBytes(address), "<nothing stored>");

  // Nothing was stored, so the next request downloads again; this time it comes whole.
  server_.route("/icons/cut.png", TestResponse(200, "image/png", icon));
  HandOver retried = load(address);
  EXPECT_EQ(server_.requestCount("/icons/cut.png"), 2);
  ASSERT_TRUE(retried.image);
  EXPECT_EQ(retried.image->width(), 16);
}

TEST_F(ImageLoaderTest, AnAddressWhoseHostRefusesConnectionsHandsOverNone) {
  NSURLSession::setHostMap("refused.example", 80, "127.0.0.1", unusedLoopbackPort());
  const std::string address = "http://refused.example/icons/1.png";
  HandOver refused = load(address);
  EXPECT_EQ(refused.image, nullptr);
  EXPECT_EQ(storedBytes(address), "<nothing stored>");
}

TEST_F(ImageLoaderTest, BytesThatAreNoImageAreStoredAndHandedOverAsNoneWithoutANewDownload) {
  struct Case {
    const char* path;
    TestResponse response;
  };
  const std::vector<Case> cases = {
      {"/icons/page.png", TestResponse(200, "text/html", "<html><body>Not here</body></html>")},
      {"/icons/empty.png", TestResponse(200, "image/png", "")},
      {"/icons/truncated.png", TestResponse(200, "image/png", pngBytes(8, 8).substr(0, 40))},
      {"/icons/gone.png", TestResponse(404, "text/html", "<p>gone</p>")},
      {"/icons/broken.png", TestResponse(500, "text/plain", "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    server_.route(c.path, c.response);
    const std::string address = LessonServer::address(c.path);
    EXPECT_EQ(load(address).image, nullptr);
    EXPECT_EQ(storedBytes(address), c.response.body) << "stored whatever the status and also when no image";
    EXPECT_EQ(load(address).image, nullptr);
    EXPECT_EQ(load(address).image, nullptr);
    EXPECT_EQ(server_.requestCount(c.path), 1) << "later requests are answered from the cache";
  }
}

TEST_F(ImageLoaderTest, AddressTextsThatDifferInAnyCharacterAreSeparateEntries) {
  // One icon on the server, reached by three texts: letter case in the host and in the path,
  // and a percent-escape in place of a plain letter. Each text downloads once and has its own
  // entry; none is normalised into another.
  server_.route("/icons/Case.png", TestResponse(200, "image/png", pngBytes(2, 2)));
  server_.route("/icons/case.png", TestResponse(200, "image/png", pngBytes(5, 5)));
  const std::string plain = LessonServer::address("/icons/Case.png");
  const std::string lower = LessonServer::address("/icons/case.png");
  const std::string escaped = LessonServer::address("/icons/%43ase.png");
  std::string upperHost = plain;
  for (std::size_t i = 7; i < 7 + LessonServer::host().size(); ++i) upperHost[i] = static_cast<char>(std::toupper(upperHost[i]));
  ASSERT_NE(upperHost, plain);

  for (const std::string& address : {plain, lower, escaped, upperHost}) {
    SCOPED_TRACE(address);
    EXPECT_TRUE(load(address).image);
  }
  EXPECT_EQ(server_.totalRequestCount(), 4) << "each text is a download of its own";
  EXPECT_EQ(storedBytes(plain), pngBytes(2, 2));
  EXPECT_EQ(storedBytes(lower), pngBytes(5, 5));
  EXPECT_EQ(storedBytes(escaped), pngBytes(2, 2));
  EXPECT_EQ(storedBytes(upperHost), pngBytes(2, 2));
  for (const std::string& address : {plain, lower, escaped, upperHost}) load(address);
  EXPECT_EQ(server_.totalRequestCount(), 4);
}

TEST_F(ImageLoaderTest, ATextOfWhichNoURLCanBeMadeHandsOverNoneAndStoresNothing) {
  const std::vector<std::string> texts = {"", "icons/1.png", "http://lessons.example/an icon.png",
                                          "http://lessons.example/\xce\xb1.png", "not a url at all"};
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(load(text).image, nullptr);
    EXPECT_EQ(storedBytes(text), "<nothing stored>");
  }
  EXPECT_EQ(server_.totalRequestCount(), 0);
}

TEST_F(ImageLoaderTest, ADownloadEndingWithNeitherBytesNorAnErrorNeverCallsTheCompletion) {
  // The URL session never ends a transfer this way; the loader's own handling of that end is
  // driven here as the session would drive it.
  auto loader = ImageLoader::sharedImageLoader();
  auto handOver = std::make_shared<HandOver>();
  std::weak_ptr<HandOver> held = handOver;
  const std::string address = LessonServer::address("/icons/nothing.png");
  {
    ImageLoader::Completion completion = recordInto(handOver);
    handOver.reset();
    loader->handleImageDownload(address, completion, nullptr, nullptr, nullptr);
  }
  drainMainQueue();
  EXPECT_TRUE(held.expired()) << "nothing was queued that holds the completion";
  EXPECT_EQ(storedBytes(address), "<nothing stored>");

  // An error wins over bytes that came with it: none is handed over and nothing is stored.
  auto withError = std::make_shared<HandOver>();
  loader->handleImageDownload(address, recordInto(withError), std::make_shared<NSData>(pngBytes(3, 3)), nullptr,
                              std::make_shared<NSError>(NSURLErrorDomain, NSURLErrorNetworkConnectionLost, "lost"));
  EXPECT_EQ(withError->calls, 0);
  drainMainQueue();
  EXPECT_EQ(withError->calls, 1);
  EXPECT_EQ(withError->image, nullptr);
  EXPECT_EQ(withError->urlString, address);
  EXPECT_EQ(storedBytes(address), "<nothing stored>");
}

TEST_F(ImageLoaderTest, ManyRequestsFromSeveralThreadsAreEachHandedOverOnTheMainQueue) {
  constexpr int kIcons = 6;
  constexpr int kThreads = 8;
  constexpr int kRequestsPerThread = 30;
  for (int i = 0; i < kIcons; ++i) {
    server_.route("/icons/many" + std::to_string(i) + ".png",
                  TestResponse(200, "image/png", pngBytes(static_cast<std::uint32_t>(i + 1), 1)).delayedBy(5ms));
  }
  // The shared loader's first use may happen on any of these threads: all get the one loader.
  std::vector<std::shared_ptr<ImageLoader>> seen(kThreads);
  std::map<std::string, int> widthOf;
  for (int i = 0; i < kIcons; ++i) widthOf[LessonServer::address("/icons/many" + std::to_string(i) + ".png")] = i + 1;

  std::vector<HandOver> handOvers;  // main thread only
  bool allOnMain = true;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      seen[t] = ImageLoader::sharedImageLoader();
      for (int r = 0; r < kRequestsPerThread; ++r) {
        const std::string address = LessonServer::address("/icons/many" + std::to_string((t + r) % kIcons) + ".png");
        seen[t]->loadImage(address, [&](std::shared_ptr<UIImage> image, const std::string& urlString) {
          allOnMain = allOnMain && isMainThread();
          handOvers.push_back({1, isMainThread(), std::move(image), urlString});
        });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const std::size_t expected = kThreads * kRequestsPerThread;
  ASSERT_TRUE(runMainQueueUntil([&] { return handOvers.size() == expected; }, 30s)) << handOvers.size();
  drainMainQueue();
  EXPECT_EQ(handOvers.size(), expected);
  EXPECT_TRUE(allOnMain);
  for (const auto& loader : seen) EXPECT_EQ(loader, ImageLoader::sharedImageLoader());
  for (const auto& h : handOvers) {
    ASSERT_TRUE(widthOf.count(h.urlString)) << h.urlString;
    ASSERT_TRUE(h.image) << h.urlString;
    EXPECT_EQ(h.image->width(), widthOf[h.urlString]) << h.urlString;
  }
  EXPECT_GE(server_.totalRequestCount(), kIcons);
  EXPECT_LE(server_.totalRequestCount(), static_cast<int>(expected));
}

}  // namespace
