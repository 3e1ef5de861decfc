// A small program for the dispatch tests: it leaves work on the queues and ends, or breaks a
// rule that must fail loudly, so that the test can watch how the process ends.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/dispatch/dispatch.h"

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  if (std::strcmp(mode, "queued") == 0) {
    // Far more work than could finish before main returns, on every kind of queue, plus
    // blocks whose time never comes.
    static std::atomic<int> ran{0};
    auto serial = dispatch_queue_create("exit.serial");
    for (int i = 0; i < 2000; ++i) {
      auto work = [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ++ran;
      };
      dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0), work);
      dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), work);
      dispatch_async(serial, work);
      dispatch_async(dispatch_get_main_queue(), work);
    }
    dispatch_after(std::chrono::hours(1), serial, [] { ++ran; });
    dispatch_after(std::chrono::hours(1), dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_HIGH, 0), [] { ++ran; });
    dispatch_after(std::chrono::hours(1), dispatch_get_main_queue(), [] { ++ran; });
    // Wait until workers are busy, so that the exit meets running blocks as well as queued ones.
    while (ran.load() == 0) std::this_thread::yield();
    std::printf("queued\n");
    std::fflush(stdout);
    return 0;
  }
  if (std::strcmp(mode, "off-main") == 0) {
    std::thread([] { PLATFORM_ASSERT_MAIN_THREAD(); }).join();
    std::printf("not stopped\n");
    return 0;
  }
  if (std::strcmp(mode, "on-main") == 0) {
    PLATFORM_ASSERT_MAIN_THREAD();
    std::printf("on main\n");
    return 0;
  }
  std::fprintf(stderr, "usage: dispatch_exit_helper queued|off-main|on-main\n");
  return 2;
}
