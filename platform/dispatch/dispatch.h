// Dispatch queues and the main run loop.
//
// The main queue is a serial queue drained only by the main thread's run loop. The global
// queues are concurrent, backed by one pool of worker threads. Serial queues made with
// dispatch_queue_create run their blocks one at a time, in order, on the pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class DispatchQueue;
using dispatch_queue_t = std::shared_ptr<DispatchQueue>;
using dispatch_block_t = std::function<void()>;

inline constexpr long DISPATCH_QUEUE_PRIORITY_HIGH = 2;
inline constexpr long DISPATCH_QUEUE_PRIORITY_DEFAULT = 0;
inline constexpr long DISPATCH_QUEUE_PRIORITY_LOW = -2;
inline constexpr long DISPATCH_QUEUE_PRIORITY_BACKGROUND = INT16_MIN;

// The main queue.
dispatch_queue_t dispatch_get_main_queue();
// The global concurrent queue of a priority; flags must be 0 (other flags give nullptr, as
// does an unknown priority).
dispatch_queue_t dispatch_get_global_queue(long priority, unsigned long flags);
// A new serial queue that runs its blocks in order, one at a time, off the main thread.
dispatch_queue_t dispatch_queue_create(const char* label);

// Queues block on queue and returns at once. A null queue or an empty block is a programming
// error and aborts with a message.
void dispatch_async(const dispatch_queue_t& queue, dispatch_block_t block);
// Queues block on queue once delay has passed.
void dispatch_after(std::chrono::steady_clock::duration delay, const dispatch_queue_t& queue,
                    dispatch_block_t block);

// A once-guard for shared instances: block runs exactly once, however many threads arrive.
using dispatch_once_t = std::once_flag;
template <class F>
void dispatch_once(dispatch_once_t* predicate, F&& block) {
  std::call_once(*predicate, std::forward<F>(block));
}

// The label a queue was made with ("main", "global.background", ...).
const char* dispatch_queue_get_label(const dispatch_queue_t& queue);

// Whether the calling thread is the process's main thread.
bool isMainThread();
// Aborts with a message naming where when not on the main thread. Views, view controllers
// and tables call it in every operation, so a wrong hand-over fails where it happens.
void assertMainThread(const char* where);
#define PLATFORM_ASSERT_MAIN_THREAD() assertMainThread(__func__)

// Runs the main run loop on the main thread until stopMainRunLoop is called.
void runMainRunLoop();
// Asks the main run loop to return; callable from any thread.
void stopMainRunLoop();
// Pumps the main queue on the main thread until predicate is true or timeout passes; gives
// whether predicate came true. The predicate is checked before each block.
bool runMainQueueUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout);
// Runs the blocks already queued on the main queue (and those they queue) until none is ready.
void drainMainQueue();
// Called on the main thread after every block that the main run loop runs; the terminal
// device redraws from it. An empty function removes the observer.
void setMainQueueTurnObserver(std::function<void()> observer);
