/*
 * Blocks reach a thread by one of two routes: main-queue blocks wait in an io_context that the
 * main thread pumps, while global and serial queues post to one shared thread pool. The public
 * functions check the queue and block, then call the queue's virtual async or after. Each pumping
 * function first asserts the main thread and restarts the context, then runs one block at a time
 * so that the turn observer gets its call between blocks.
 */
#include "platform/dispatch/dispatch.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

class DispatchQueue {
 public:
  explicit DispatchQueue(std::string label) : label_(std::move(label)) {}
  virtual ~DispatchQueue() = default;
  virtual void async(dispatch_block_t block) = 0;
  virtual void after(std::chrono::steady_clock::duration delay, dispatch_block_t block) = 0;
  const std::string& label() const { return label_; }

 private:
  std::string label_;
};

namespace {

[[noreturn]] void fail(const char* message) {
  std::fprintf(stderr, "dispatch: %s\n", message);
  std::abort();
}

// Destroying a steady_timer cancels its wait, so the handler holds a shared_ptr to its own timer
// and keeps it alive until it fires. The block runs through the given executor, so on a strand it
// still never overlaps the queue's other blocks.
template <class Executor>
void runAfter(const Executor& executor, std::chrono::steady_clock::duration delay, dispatch_block_t block) {
  auto timer = std::make_shared<asio::steady_timer>(executor, delay);
  timer->async_wait([timer, block = std::move(block)](const asio::error_code& ec) {
    if (!ec) block();
  });
}

// The main thread's queue. Its context is only ever run by the main thread.
class MainQueue final : public DispatchQueue {
 public:
  MainQueue() : DispatchQueue("main"), guard_(asio::make_work_guard(context_)) {}
  void async(dispatch_block_t block) override { asio::post(context_, std::move(block)); }
  void after(std::chrono::steady_clock::duration delay, dispatch_block_t block) override {
    runAfter(context_.get_executor(), delay, std::move(block));
  }
  asio::io_context& context() { return context_; }

 private:
  asio::io_context context_;
  // Counts as outstanding work, so run_one waits on an empty queue. Without it the context would
  // stop as soon as it ran dry and the run loop would spin.
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
};

// The worker pool behind every global and serial queue. Made once and never destroyed; at
// process exit it is stopped and joined, so no worker runs while static objects go away.
asio::thread_pool& workerPool() {
  static asio::thread_pool* pool = [] {
    // hardware_concurrency may give 0 when the count is unknown; 0 and 2 both become 4 workers, 16
    // stays 16.
    unsigned n = std::max(4u, std::thread::hardware_concurrency());
    auto* p = new asio::thread_pool(n);
    std::atexit([] {
      // Stopping first drops blocks that have not started, so join waits only for those already
      // running.
      workerPool().stop();
      workerPool().join();
    });
    return p;
  }();
  return *pool;
}

// All global queues share the one pool, so the priority a caller picks changes the label and not
// the scheduling.
class GlobalQueue final : public DispatchQueue {
 public:
  explicit GlobalQueue(std::string label) : DispatchQueue(std::move(label)) {}
  void async(dispatch_block_t block) override { asio::post(workerPool(), std::move(block)); }
  void after(std::chrono::steady_clock::duration delay, dispatch_block_t block) override {
    runAfter(workerPool().get_executor(), delay, std::move(block));
  }
};

class SerialQueue final : public DispatchQueue {
 public:
  explicit SerialQueue(std::string label)
      : DispatchQueue(std::move(label)), strand_(asio::make_strand(workerPool())) {}
  void async(dispatch_block_t block) override { asio::post(strand_, std::move(block)); }
  void after(std::chrono::steady_clock::duration delay, dispatch_block_t block) override {
    runAfter(strand_, delay, std::move(block));
  }

 private:
  // The pool has several threads; the strand is what keeps this queue's blocks in posting order
  // and one at a time.
  asio::strand<asio::thread_pool::executor_type> strand_;
};

MainQueue& mainQueue() {
  static MainQueue* queue = new MainQueue();
  return *queue;
}

std::atomic<bool> stopRequested{false};
// Has no lock: it is set and called on the main thread only.
std::function<void()>& turnObserver() {
  static std::function<void()> observer;
  return observer;
}

void afterTurn() {
  if (auto& observer = turnObserver()) observer();
}

}  // namespace

// The queue handles below are made once and never destroyed: worker threads may still ask
// for them while the process exits.
dispatch_queue_t dispatch_get_main_queue() {
  // The deleter does nothing because the queue is not owned by its handles; dropping the last copy
  // must not free it.
  static const auto* queue = new dispatch_queue_t(&mainQueue(), [](DispatchQueue*) {});
  return *queue;
}

dispatch_queue_t dispatch_get_global_queue(long priority, unsigned long flags) {
  if (flags != 0) return nullptr;
  static const auto* high = new dispatch_queue_t(std::make_shared<GlobalQueue>("global.high"));
  static const auto* normal = new dispatch_queue_t(std::make_shared<GlobalQueue>("global.default"));
  static const auto* low = new dispatch_queue_t(std::make_shared<GlobalQueue>("global.low"));
  static const auto* background = new dispatch_queue_t(std::make_shared<GlobalQueue>("global.background"));
  switch (priority) {
    case DISPATCH_QUEUE_PRIORITY_HIGH: return *high;
    case DISPATCH_QUEUE_PRIORITY_DEFAULT: return *normal;
    case DISPATCH_QUEUE_PRIORITY_LOW: return *low;
    case DISPATCH_QUEUE_PRIORITY_BACKGROUND: return *background;
    default: return nullptr;
  }
}

dispatch_queue_t dispatch_queue_create(const char* label) {
  // Building a std::string from a null pointer is undefined, so a null label becomes an empty one.
  return std::make_shared<SerialQueue>(label ? label : "");
}

void dispatch_async(const dispatch_queue_t& queue, dispatch_block_t block) {
  if (!queue) fail("dispatch_async on a null queue");
  if (!block) fail("dispatch_async with an empty block");
  queue->async(std::move(block));
}

void dispatch_after(std::chrono::steady_clock::duration delay, const dispatch_queue_t& queue,
                    dispatch_block_t block) {
  if (!queue) fail("dispatch_after on a null queue");
  if (!block) fail("dispatch_after with an empty block");
  queue->after(delay, std::move(block));
}

// The pointer belongs to the queue's own string, so it is valid only while the queue lives.
const char* dispatch_queue_get_label(const dispatch_queue_t& queue) {
  return queue ? queue->label().c_str() : "";
}

namespace {
// Counts the forks: in a forked child the thread that forked is the main thread, so each
// thread's remembered answer holds only within the generation it was found in.
std::atomic<unsigned> forkGeneration{1};
}  // namespace

bool isMainThread() {
  // Every view operation asks, so the answer (two system calls) is found once per thread.
  static const bool watchingForks = [] {
    ::pthread_atfork(nullptr, nullptr, [] { forkGeneration.fetch_add(1, std::memory_order_relaxed); });
    return true;
  }();
  (void)watchingForks;
  struct Known {
    // The counter starts at 1, so 0 makes a thread's first call look the answer up. If a worker
    // that remembered false at generation 1 forks, the child sees 2 and asks again, now getting
    // true.
    unsigned generation = 0;
    bool main = false;
  };
  thread_local Known known;
  const unsigned generation = forkGeneration.load(std::memory_order_relaxed);
  if (known.generation != generation) {
    // On Linux the main thread's id equals the process id.
    known.main = ::syscall(SYS_gettid) == ::getpid();
    known.generation = generation;
  }
  return known.main;
}

void assertMainThread(const char* where) {
  if (!isMainThread()) {
    std::fprintf(stderr, "main-thread check failed: %s called off the main thread\n", where);
    std::abort();
  }
}

void runMainRunLoop() {
  assertMainThread("runMainRunLoop");
  auto& context = mainQueue().context();
  // A stop block may have run earlier under runMainQueueUntil or drainMainQueue and left the flag
  // set, which would end this loop before its first block.
  stopRequested = false;
  context.restart();
  while (!stopRequested.load()) {
    // Waits until a block is ready. The block posted by stopMainRunLoop is a turn too, so the
    // observer is called once more before the loop ends.
    if (context.run_one() > 0) afterTurn();
  }
  // A loop nested inside a block uses up the stop here, so the outer loop carries on.
  stopRequested = false;
}

void stopMainRunLoop() {
  // Posted, so the loop wakes even when it is waiting for work.
  asio::post(mainQueue().context(), [] { stopRequested = true; });
}

bool runMainQueueUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
  assertMainThread("runMainQueueUntil");
  auto& context = mainQueue().context();
  context.restart();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The predicate comes before the deadline check, so one that is already true succeeds even with
  // a zero timeout.
  while (!predicate()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // Short waits let the predicate notice changes made by other threads that post nothing here.
    // On an idle queue a 25 ms timeout waits about 10, 10 and 5 ms, then gives false.
    auto slice = std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(10));
    if (context.run_one_for(slice) > 0) afterTurn();
  }
  return true;
}

// poll_one never waits, so delayed blocks that are not yet due stay queued. Blocks that keep
// queuing others keep this from returning.
void drainMainQueue() {
  assertMainThread("drainMainQueue");
  auto& context = mainQueue().context();
  context.restart();
  while (context.poll_one() > 0) afterTurn();
}

void setMainQueueTurnObserver(std::function<void()> observer) {
  assertMainThread("setMainQueueTurnObserver");
  turnObserver() = std::move(observer);
}
