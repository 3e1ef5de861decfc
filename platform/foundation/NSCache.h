// An in-memory cache of objects by key, safe to use from many threads at once.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/foundation/NSMemoryPressure.h"
#include "platform/foundation/NSObject.h"

// Holds objects (as shared_ptr<Value>) under keys. Keys are equal only when Key's operator==
// says so: a std::string key matches character for character, with no normalisation.
//
// Every operation takes the cache's own lock, so callers on any threads need none of their own.
// By default there is no count and no cost limit. With a limit set, the entries used least
// recently are dropped until the cache is within it again (an entry whose cost alone passes
// the total-cost limit is not kept). Whatever the limits, the cache drops all its entries when
// the platform reports memory pressure (NSPostMemoryPressure); a dropped entry reads as a miss.
template <class Key, class Value, class Hash = std::hash<Key>>
class NSCache : public NSObject {
 public:
  NSCache() : token_(NSAddMemoryPressureObserver([this] { removeAllObjects(); })) {}
  ~NSCache() override { NSRemoveMemoryPressureObserver(token_); }

  // The object stored under key; nullptr on a miss.
  std::shared_ptr<Value> objectForKey(const Key& key) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    order_.splice(order_.end(), order_, it->second.place);
    return it->second.object;
  }

  // Stores object under key with no cost, in place of what the key held. A null object
  // removes the entry.
  void setObjectForKey(std::shared_ptr<Value> object, const Key& key) {
    setObjectForKeyCost(std::move(object), key, 0);
  }

  // Stores object under key with a cost that counts against totalCostLimit.
  void setObjectForKeyCost(std::shared_ptr<Value> object, const Key& key, std::size_t cost) {
    if (!object) {
      removeObjectForKey(key);
      return;
    }
    std::shared_ptr<Value> replaced;  // released after the lock, in case its destructor is slow
    std::list<std::shared_ptr<Value>> evicted;
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(key);
      if (it != entries_.end()) {
        replaced = std::move(it->second.object);
        totalCost_ -= it->second.cost;
        it->second.object = std::move(object);
        it->second.cost = cost;
        order_.splice(order_.end(), order_, it->second.place);
      } else {
        order_.push_back(key);
        entries_.emplace(key, Entry{std::move(object), cost, std::prev(order_.end())});
      }
      totalCost_ += cost;
      evictOverLimits(evicted);
    }
  }

  void removeObjectForKey(const Key& key) {
    std::shared_ptr<Value> removed;
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return;
    removed = std::move(it->second.object);
    totalCost_ -= it->second.cost;
    order_.erase(it->second.place);
    entries_.erase(it);
  }

  void removeAllObjects() {
    std::unordered_map<Key, Entry, Hash> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(entries_);
    order_.clear();
    totalCost_ = 0;
  }

  // The most entries kept; 0 (the default) means no limit.
  std::size_t countLimit() const { return limit(countLimit_); }
  void setCountLimit(std::size_t limit) { setLimit(countLimit_, limit); }

  // The most total cost kept; 0 (the default) means no limit.
  std::size_t totalCostLimit() const { return limit(totalCostLimit_); }
  void setTotalCostLimit(std::size_t limit) { setLimit(totalCostLimit_, limit); }

 private:
  struct Entry {
    std::shared_ptr<Value> object;
    std::size_t cost;
    typename std::list<Key>::iterator place;  // in order_, least recently used first
  };

  std::size_t limit(const std::size_t& field) const {
    std::lock_guard lock(mutex_);
    return field;
  }
  // A new limit takes effect at once.
  void setLimit(std::size_t& field, std::size_t value) {
    std::list<std::shared_ptr<Value>> evicted;
    std::lock_guard lock(mutex_);
    field = value;
    evictOverLimits(evicted);
  }

  bool overLimits() const {
    return (countLimit_ != 0 && entries_.size() > countLimit_) ||
           (totalCostLimit_ != 0 && totalCost_ > totalCostLimit_);
  }

  // Drops least recently used entries until within the limits; the objects are handed to the
  // caller so that they are destroyed after the lock is released.
  void evictOverLimits(std::list<std::shared_ptr<Value>>& evicted) {
    while (!order_.empty() && overLimits()) {
      auto it = entries_.find(order_.front());
      evicted.push_back(std::move(it->second.object));
      totalCost_ -= it->second.cost;
      entries_.erase(it);
      order_.pop_front();
    }
  }

  mutable std::mutex mutex_;
  std::unordered_map<Key, Entry, Hash> entries_;
  mutable std::list<Key> order_;
  std::size_t totalCost_ = 0;
  std::size_t countLimit_ = 0;
  std::size_t totalCostLimit_ = 0;
  NSMemoryPressureObserverToken token_;
};
