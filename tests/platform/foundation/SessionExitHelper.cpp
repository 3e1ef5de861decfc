// A small program for the URL session tests: it starts transfers that will not finish (to the
// first address given), waits until the server has them all (the second address answers with
// the number it has), then ends while they run.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/foundation/NSURLSession.h"

namespace {

// The body of one fetch of url, or "" on an error; waits for it at most a few seconds.
std::string fetchText(const std::shared_ptr<NSURL>& url) {
  std::mutex mutex;
  std::condition_variable arrived;
  bool done = false;
  std::string text;
  NSURLSession::sharedSession()
      ->dataTaskWithURLCompletionHandler(url,
                                         [&](std::shared_ptr<NSData> data, auto, std::shared_ptr<NSError> error) {
                                           std::lock_guard lock(mutex);
                                           if (data && !error) text = data->view();
                                           done = true;
                                           arrived.notify_all();
                                         })
      ->resume();
  std::unique_lock lock(mutex);
  arrived.wait_for(lock, std::chrono::seconds(5), [&] { return done; });
  return done ? text : "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: session_exit_helper SILENT-URL COUNT-URL\n");
    return 2;
  }
  constexpr int kTransfers = 8;
  static std::atomic<int> completed{0};
  auto silent = NSURL::initWithString(argv[1]);
  for (int i = 0; i < kTransfers; ++i) {
    NSURLSession::sharedSession()->dataTaskWithURLCompletionHandler(silent, [](auto, auto, auto) { ++completed; })->resume();
  }
  auto count = NSURL::initWithString(argv[2]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool allRunning = false;
  while (!allRunning && std::chrono::steady_clock::now() < deadline) {
    allRunning = fetchText(count) == std::to_string(kTransfers);
  }
  std::printf("%s, %d completed\n", allRunning ? "running" : "not running", completed.load());
  std::fflush(stdout);
  return 0;
}
