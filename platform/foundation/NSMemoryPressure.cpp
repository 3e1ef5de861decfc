#include "platform/foundation/NSMemoryPressure.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// One registration. Its own lock is held while the observer runs, so removal waits for a call
// in progress on another thread; it is recursive so that an observer can remove itself.
struct Registration {
  std::recursive_mutex running;
  std::function<void()> observer;
  bool removed = false;
};

struct Observers {
  std::mutex mutex;
  NSMemoryPressureObserverToken next = 1;
  std::map<NSMemoryPressureObserverToken, std::shared_ptr<Registration>> byToken;
};

Observers& observers() {
  static Observers* o = new Observers();
  return *o;
}

}  // namespace

NSMemoryPressureObserverToken NSAddMemoryPressureObserver(std::function<void()> observer) {
  auto registration = std::make_shared<Registration>();
  registration->observer = std::move(observer);
  auto& o = observers();
  std::lock_guard lock(o.mutex);
  NSMemoryPressureObserverToken token = o.next++;
  o.byToken.emplace(token, std::move(registration));
  return token;
}

void NSRemoveMemoryPressureObserver(NSMemoryPressureObserverToken token) {
  std::shared_ptr<Registration> registration;
  {
    auto& o = observers();
    std::lock_guard lock(o.mutex);
    auto it = o.byToken.find(token);
    if (it == o.byToken.end()) return;
    registration = std::move(it->second);
    o.byToken.erase(it);
  }
  std::lock_guard running(registration->running);
  registration->removed = true;
  registration->observer = nullptr;
}

void NSPostMemoryPressure() {
  std::vector<std::shared_ptr<Registration>> snapshot;
  {
    auto& o = observers();
    std::lock_guard lock(o.mutex);
    snapshot.reserve(o.byToken.size());
    for (auto& [token, registration] : o.byToken) snapshot.push_back(registration);
  }
  for (auto& registration : snapshot) {
    std::lock_guard running(registration->running);
    if (registration->removed || !registration->observer) continue;
    // A copy, so that an observer removing itself does not destroy the function it runs in.
    auto observer = registration->observer;
    observer();
  }
}
