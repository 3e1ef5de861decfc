// Memory pressure: the platform's signal that memory is running short. Caches drop their
// entries and view controllers hear of it through observers registered here.
#pragma once

#include <cstdint>
#include <functional>

using NSMemoryPressureObserverToken = std::uint64_t;

// Registers observer to be called on every NSPostMemoryPressure, on the thread that posts it
// (an observer that must run on the main thread hands itself over there). Gives a token for
// NSRemoveMemoryPressureObserver; never 0.
NSMemoryPressureObserverToken NSAddMemoryPressureObserver(std::function<void()> observer);

// Unregisters an observer. When it returns, the observer is not running on another thread and
// will not be called again, so an object may unregister itself in its destructor. An unknown
// token (0 included) is ignored. An observer may remove itself, or others, while it runs.
void NSRemoveMemoryPressureObserver(NSMemoryPressureObserverToken token);

// Reports memory pressure: calls every registered observer once, on the calling thread, in
// the order they were registered. Safe from any thread; observers added during the call are
// not called by it.
void NSPostMemoryPressure();
