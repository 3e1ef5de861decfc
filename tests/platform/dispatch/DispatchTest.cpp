/*
 * Checks the dispatch queues from the outside: order, thread, concurrency, delay, one-time blocks
 * and how a process ends. The tests in the fixture queue blocks that record into atomic, locked or
 * main-thread-only locals, then pump or drain the main queue, or run its loop, before they compare
 * the record. Nothing queued on the main queue runs until the test does one of these. The process
 * tests start a helper program or fork, because an abort or an exit cannot be watched from inside
 * the process it ends.
 */
#include "platform/dispatch/dispatch.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "tests/platform/support/ChildProcess.h"

using namespace std::chrono_literals;

namespace {

// Values written by blocks on other threads and read by the test.
template <class T>
class Guarded {
 public:
  void push(T value) {
    std::lock_guard lock(mutex_);
    values_.push_back(std::move(value));
  }
  // Returns a copy made under the lock, so the caller can compare or loop over it while other
  // threads still push.
  std::vector<T> values() const {
    std::lock_guard lock(mutex_);
    return values_;
  }
  // Copies nothing, which is why the wait predicates poll this rather than values().
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return values_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<T> values_;
};

// The record expected from n blocks run in order: upTo(3) gives {0, 1, 2}, and an n of 0 gives an
// empty vector.
std::vector<int> upTo(int n) {
  std::vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back(i);
  return v;
}

class Dispatch : public ::testing::Test {
 protected:
  // The main queue belongs to the whole process, so a block left on it would run during a later
  // test. The test body's locals are already gone here, so a block left for this drain must not
  // refer to them.
  void TearDown() override { drainMainQueue(); }
};

TEST_F(Dispatch, MainQueueRunsBlocksInOrderOnTheMainThreadOnlyWhenPumped) {
  Guarded<int> order;
  std::atomic<bool> offMain{false};
  // Queued from another thread: the main queue takes blocks from anywhere.
  std::thread([&] {
    for (int i = 0; i < 200; ++i) {
      // i is captured by value because the loop has moved on by the time the block runs. The
      // record is captured by reference and has to outlive the block.
      dispatch_async(dispatch_get_main_queue(), [&, i] {
        if (!isMainThread()) offMain = true;
        order.push(i);
      });
    }
  }).join();
  // The queueing thread has been joined, so all 200 blocks are already waiting. A size of 0
  // therefore means that none ran without a pump, not that none had arrived.
  EXPECT_EQ(order.size(), 0u) << "the main queue runs only when the main thread pumps it";
  ASSERT_TRUE(runMainQueueUntil([&] { return order.size() == 200; }, 5s));
  EXPECT_EQ(order.values(), upTo(200));
  EXPECT_FALSE(offMain);
  EXPECT_STREQ(dispatch_queue_get_label(dispatch_get_main_queue()), "main");
}

TEST_F(Dispatch, SerialQueueRunsBlocksInOrderOneAtATimeOffTheMainThread) {
  auto queue = dispatch_queue_create("test.serial");
  ASSERT_TRUE(queue);
  EXPECT_STREQ(dispatch_queue_get_label(queue), "test.serial");
  Guarded<int> order;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false}, onMain{false};
  for (int i = 0; i < 500; ++i) {
    dispatch_async(queue, [&, i] {
      // fetch_add returns the count before the addition, so anything but 0 means that another
      // block was still between this line and the fetch_sub.
      if (inside.fetch_add(1) != 0) overlapped = true;
      if (isMainThread()) onMain = true;
      // Gives another worker a chance to step in while this block is inside, so that a queue
      // running two blocks at once would be noticed.
      std::this_thread::yield();
      order.push(i);
      inside.fetch_sub(1);
    });
  }
  ASSERT_TRUE(runMainQueueUntil([&] { return order.size() == 500; }, 10s));
  EXPECT_EQ(order.values(), upTo(500));
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(onMain);
}

TEST_F(Dispatch, TwoSerialQueuesRunAlongsideEachOther) {
  // Each queue's block waits for the other's: they can only both finish when the queues run
  // at the same time.
  auto a = dispatch_queue_create("test.a");
  auto b = dispatch_queue_create("test.b");
  std::atomic<bool> aIn{false}, bIn{false};
  std::atomic<int> met{0};
  // Raises its own flag first and only then waits for the other one. If both sides waited first,
  // neither flag would ever go up.
  auto meet = [&](std::atomic<bool>& mine, std::atomic<bool>& other) {
    mine = true;
    // The deadline turns a failure into a count instead of a hang. Were both queues served by one
    // thread, the first block would give up after 5 s uncounted, the second would find the first
    // flag already up, and met would stop at 1.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!other && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    if (other) ++met;
  };
  dispatch_async(a, [&] { meet(aIn, bIn); });
  dispatch_async(b, [&] { meet(bIn, aIn); });
  ASSERT_TRUE(runMainQueueUntil([&] { return met == 2; }, 10s));
}

TEST_F(Dispatch, GlobalQueuesOfEveryPriorityRunBlocksConcurrentlyOffTheMainThread) {
  for (long priority : {DISPATCH_QUEUE_PRIORITY_HIGH, DISPATCH_QUEUE_PRIORITY_DEFAULT, DISPATCH_QUEUE_PRIORITY_LOW,
                        DISPATCH_QUEUE_PRIORITY_BACKGROUND}) {
    SCOPED_TRACE(priority);
    auto queue = dispatch_get_global_queue(priority, 0);
    ASSERT_TRUE(queue);
    // Asking twice must give the same queue, not an equal one made anew for each call.
    EXPECT_EQ(queue, dispatch_get_global_queue(priority, 0)) << "one queue per priority";
    // Three blocks that each wait until all three are running.
    constexpr int kBlocks = 3;
    std::atomic<int> arrived{0}, passed{0};
    std::atomic<bool> onMain{false};
    for (int i = 0; i < kBlocks; ++i) {
      dispatch_async(queue, [&] {
        if (isMainThread()) onMain = true;
        ++arrived;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (arrived < kBlocks && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        // arrived only grows, so a block may pass even after another has finished. With just two
        // workers, the first block to give up would leave uncounted, and passed could not reach 3.
        if (arrived == kBlocks) ++passed;
      });
    }
    // Incrementing passed is the last thing a block does. Once it reads 3, no block needs this
    // round's locals any more and the next priority can start with new ones.
    ASSERT_TRUE(runMainQueueUntil([&] { return passed == kBlocks; }, 10s));
    EXPECT_FALSE(onMain);
  }
  EXPECT_STREQ(dispatch_queue_get_label(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0)),
               "global.background");
}

TEST_F(Dispatch, GlobalQueueRefusesUnknownFlagsAndPriorities) {
  // A refusal is a null queue, not a quiet fall-back to the default priority, so callers have to
  // check the result when the arguments may be wrong.
  EXPECT_EQ(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 1), nullptr);
  EXPECT_EQ(dispatch_get_global_queue(7, 0), nullptr);
  EXPECT_EQ(dispatch_get_global_queue(-1, 0), nullptr);
}

TEST_F(Dispatch, DispatchAfterRunsNoEarlierThanItsDelayOnItsQueue) {
  struct Case {
    const char* name;
    dispatch_queue_t queue;
    // The answer expected from isMainThread() inside the delayed block.
    bool main;
  };
  const Case cases[] = {
      {"main", dispatch_get_main_queue(), true},
      {"serial", dispatch_queue_create("test.after"), false},
      {"global", dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before dispatch_after is called, so the measured time includes the whole delay and
    // cannot come out shorter than it.
    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> ran{false}, onMain{false};
    std::atomic<std::int64_t> after{0};
    dispatch_after(150ms, c.queue, [&] {
      // The cast to milliseconds cuts off the fraction: 149.9 ms becomes 149 and fails the check
      // for 150, while 150.9 ms becomes 150 and passes.
      after = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      onMain = isMainThread();
      // Set last, because the test waits for ran and then reads after and onMain. Set any earlier,
      // those two could still hold their starting values.
      ran = true;
    });
    // A block queued at once runs before the delayed one.
    std::atomic<bool> plainRan{false};
    dispatch_async(c.queue, [&] { plainRan = true; });
    ASSERT_TRUE(runMainQueueUntil([&] { return plainRan.load(); }, 5s));
    EXPECT_FALSE(ran) << "ran before its delay";
    ASSERT_TRUE(runMainQueueUntil([&] { return ran.load(); }, 5s));
    EXPECT_GE(after.load(), 150);
    EXPECT_EQ(onMain.load(), c.main);
  }
}

TEST_F(Dispatch, DispatchOnceFromManyThreadsMakesOneInstance) {
  // The block given to dispatch_once captures nothing, so it can only reach variables with static
  // storage. The token also has to be one object shared by all the threads.
  static dispatch_once_t once;
  static std::atomic<int> made{0};
  static int* instance = nullptr;
  constexpr int kThreads = 16;
  // A starting gate: each thread reports in and spins until go is set, which happens after all 16
  // are ready. Without it the first thread could be done before the last one exists.
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  Guarded<int*> seen;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      ++ready;
      while (!go) std::this_thread::yield();
      dispatch_once(&once, [] {
        ++made;
        std::this_thread::sleep_for(10ms);  // widens the window in which others arrive
        instance = new int(42);
      });
      // Reads instance without a lock, so it relies on dispatch_once holding back the late callers
      // until the block has finished. A caller let through during the 10 ms sleep would push a
      // null pointer.
      seen.push(instance);
    });
  }
  while (ready < kThreads) std::this_thread::yield();
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(made.load(), 1);
  ASSERT_NE(instance, nullptr);
  for (int* p : seen.values()) EXPECT_EQ(p, instance);
  delete instance;
}

TEST_F(Dispatch, RunMainQueueUntilTellsWhetherThePredicateCameTrue) {
  // True: the predicate comes true through a block that another thread queues later.
  std::atomic<bool> flag{false};
  // The detour through a global queue means the main queue may be empty when the wait begins, so
  // the wait has to notice a block that arrives later.
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [&] {
    dispatch_async(dispatch_get_main_queue(), [&] { flag = true; });
  });
  EXPECT_TRUE(runMainQueueUntil([&] { return flag.load(); }, 5s));

  // False: a predicate that never holds, after about the time-out.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(runMainQueueUntil([] { return false; }, 200ms));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 200ms);
  // The lower bound is exact, while the upper one is wide so that a busy machine does not fail the
  // test.
  EXPECT_LT(took, 2s);

  // A predicate already true returns at once, before any queued block runs.
  std::atomic<bool> ran{false};
  dispatch_async(dispatch_get_main_queue(), [&] { ran = true; });
  EXPECT_TRUE(runMainQueueUntil([] { return true; }, 1s));
  EXPECT_FALSE(ran);
  // Runs the block while ran still exists. Left to TearDown, it would write to a local that is
  // gone.
  drainMainQueue();
  EXPECT_TRUE(ran);
}

TEST_F(Dispatch, DrainRunsWhatIsQueuedAndWhatItQueuesButNotLaterWork) {
  Guarded<int> order;
  // The queue starts as two blocks. The first records 1 and puts a new block behind the second,
  // which then records 2, and the new one records 3. A drain that only took what was there at its
  // start would stop at {1, 2}.
  dispatch_async(dispatch_get_main_queue(), [&] {
    order.push(1);
    dispatch_async(dispatch_get_main_queue(), [&] { order.push(3); });
  });
  dispatch_async(dispatch_get_main_queue(), [&] { order.push(2); });
  std::atomic<bool> late{false};
  dispatch_after(1h, dispatch_get_main_queue(), [&] { late = true; });
  drainMainQueue();
  EXPECT_EQ(order.values(), (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(late);
}

TEST_F(Dispatch, StopMainRunLoopFromAnotherThreadEndsTheRunLoop) {
  std::atomic<bool> loopRunning{false};
  int turns = 0;
  setMainQueueTurnObserver([&] { ++turns; });
  // This block can only run once the loop is pumping, so the stopper thread cannot call
  // stopMainRunLoop before the loop has started.
  dispatch_async(dispatch_get_main_queue(), [&] { loopRunning = true; });
  std::thread stopper([&] {
    while (!loopRunning) std::this_thread::yield();
    stopMainRunLoop();
  });
  runMainRunLoop();  // returns only when stopped
  stopper.join();
  // The observer refers to turns, a local, so it has to be taken off before the test returns.
  setMainQueueTurnObserver(nullptr);
  EXPECT_TRUE(loopRunning);
  EXPECT_GE(turns, 1) << "the turn observer runs after each block";
}

TEST_F(Dispatch, StopMainRunLoopFromABlockOnTheMainQueue) {
  // Needs no lock: both blocks run on this thread, inside runMainRunLoop.
  std::vector<int> order;
  dispatch_async(dispatch_get_main_queue(), [&] {
    order.push_back(1);
    stopMainRunLoop();
  });
  runMainRunLoop();
  EXPECT_EQ(order, std::vector<int>{1});
  // The run loop can run again after it was stopped.
  dispatch_async(dispatch_get_main_queue(), [&] {
    order.push_back(2);
    stopMainRunLoop();
  });
  // If the first stop were still in force, this loop could return before its block ran and 2 would
  // be missing.
  runMainRunLoop();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(DispatchProcess, EndsCleanlyWhileBlocksAreQueuedAndRunning) {
  // The helper puts 2000 blocks of 5 ms on one serial queue, which alone is 10 s of work. An exit
  // that waited for them could not stay under the 10 s checked below.
  auto result = runChild(DISPATCH_EXIT_HELPER, {"queued"}, 20s);
  ASSERT_TRUE(result.finished) << "the process did not end; stderr: " << result.err;
  EXPECT_EQ(result.signal, 0) << result.err;
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "queued\n");
  // Thousands of 5 ms blocks were left: the exit does not wait for them to run.
  EXPECT_LT(result.elapsed, 10s);
}

TEST(DispatchProcess, MainThreadCheckAbortsOffTheMainThreadAndPassesOnIt) {
  auto off = runChild(DISPATCH_EXIT_HELPER, {"off-main"}, 20s);
  ASSERT_TRUE(off.finished);
  EXPECT_EQ(off.signal, SIGABRT) << off.err;
  // The helper prints a line if the check lets its thread go on, so empty output shows that the
  // process stopped at the check.
  EXPECT_EQ(off.out, "");
  EXPECT_NE(off.err.find("off the main thread"), std::string::npos) << off.err;

  auto on = runChild(DISPATCH_EXIT_HELPER, {"on-main"}, 20s);
  ASSERT_TRUE(on.finished);
  EXPECT_EQ(on.exitCode, 0) << on.err;
  EXPECT_EQ(on.out, "on main\n");
}

// The answer is remembered per thread; a fork makes the forking thread the child's main
// thread, also when that thread had been told it was not the main thread before.
TEST(DispatchProcess, TheThreadThatForksIsTheMainThreadOfTheChild) {
  // How the child's isMainThread() answers, from its exit status; what the forking thread
  // was told just before forking, in toldBefore.
  auto forkAndAsk = [](bool& toldBefore) {
    // Asked before the fork so that this thread already has a remembered answer, which the child
    // must not simply inherit.
    toldBefore = isMainThread();
    const pid_t child = ::fork();
    // _exit ends the child at once. A return or a plain exit would let this copy of the test
    // program go on with the tests or run the parent's exit handlers and flush its copied output.
    if (child == 0) ::_exit(isMainThread() ? 0 : 1);
    // Starts at a value that does not read as a normal exit with status 0, so a wait that stores
    // nothing is not taken for a yes.
    int status = -1;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  bool mainBefore = false;
  EXPECT_TRUE(forkAndAsk(mainBefore)) << "forked from the main thread";
  EXPECT_TRUE(mainBefore);
  EXPECT_TRUE(isMainThread()) << "the parent's main thread after the fork";

  // Each of these starts as the opposite of what is expected, so a value that was never written
  // fails the checks.
  bool otherBefore = true;
  bool otherChild = false;
  bool otherAfter = true;
  std::thread([&] {
    otherChild = forkAndAsk(otherBefore);
    otherAfter = isMainThread();
  }).join();
  EXPECT_FALSE(otherBefore);
  EXPECT_TRUE(otherChild) << "forked from another thread";
  EXPECT_FALSE(otherAfter) << "the parent's other thread after the fork";
}

}  // namespace
