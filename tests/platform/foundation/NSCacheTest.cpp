/*
 * Checks the cache and the memory-pressure notices that empty it. The first tests fix the
 * single-threaded rules: exact keys, replacing, removing, and dropping the least recently used
 * entry at a limit. Later ones run the same calls from many threads and destroy caches while
 * pressure is being reported. The last two look at the observer list itself, above all at what a
 * removal promises when it meets a call in progress. That list is shared by the whole process, so
 * a test that adds an observer has to remove it again.
 */
#include "platform/foundation/NSCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSMemoryPressure.h"

using namespace std::chrono_literals;

namespace {

using ByteCache = NSCache<std::string, NSData>;

// Makes a new object on each call, so comparing pointers tells the stored object from an equal
// copy.
std::shared_ptr<NSData> bytes(const std::string& text) { return std::make_shared<NSData>(text); }

// Gives a miss its own text, so that it cannot be confused with stored empty bytes, which come
// back as "".
std::string text(const std::shared_ptr<NSData>& data) { return data ? std::string(data->view()) : "<none>"; }

TEST(NSCache, StoresReplacesAndRemovesByKey) {
  ByteCache cache;
  EXPECT_EQ(cache.objectForKey("http://a.example/1.png"), nullptr) << "a miss is none";
  EXPECT_EQ(cache.countLimit(), 0u) << "no count limit by default";
  EXPECT_EQ(cache.totalCostLimit(), 0u) << "no cost limit by default";

  auto first = bytes("first");
  cache.setObjectForKey(first, "http://a.example/1.png");
  EXPECT_EQ(cache.objectForKey("http://a.example/1.png"), first) << "the very object stored";
  cache.setObjectForKey(bytes("second"), "http://a.example/1.png");
  EXPECT_EQ(text(cache.objectForKey("http://a.example/1.png")), "second") << "a store replaces";
  cache.setObjectForKey(bytes(""), "http://a.example/empty");
  EXPECT_EQ(text(cache.objectForKey("http://a.example/empty")), "") << "empty bytes are a hit, not a miss";

  cache.removeObjectForKey("http://a.example/1.png");
  EXPECT_EQ(cache.objectForKey("http://a.example/1.png"), nullptr);
  cache.removeObjectForKey("never stored");  // nothing to do
  // Removing an unknown key must leave the other entries alone.
  EXPECT_EQ(text(cache.objectForKey("http://a.example/empty")), "");
  cache.setObjectForKey(nullptr, "http://a.example/empty");
  EXPECT_EQ(cache.objectForKey("http://a.example/empty"), nullptr) << "storing none removes";

  cache.setObjectForKey(bytes("a"), "a");
  cache.setObjectForKey(bytes("b"), "b");
  cache.removeAllObjects();
  EXPECT_EQ(cache.objectForKey("a"), nullptr);
  EXPECT_EQ(cache.objectForKey("b"), nullptr);
}

TEST(NSCache, KeysMatchOnlyCharacterForCharacter) {
  ByteCache cache;
  const std::string stored = "http://a.example/Icon.png";
  cache.setObjectForKey(bytes("icon"), stored);
  // The keys look like URLs, and some of these would lead to the same resource, but the cache
  // compares plain text. Callers who want such spellings to match have to settle on one before
  // they store.
  const std::string others[] = {
      "http://a.example/icon.png",    // letter case
      "HTTP://a.example/Icon.png",    // letter case of the scheme
      "http://a.example/%49con.png",  // an escape in place of the letter
      "http://a.example/Icon.png/",   // a trailing slash
      "http://a.example/Icon.png ",   // a trailing space
      "http://a.example:80/Icon.png", // the default port spelt out
      "",
  };
  for (const auto& key : others) EXPECT_EQ(cache.objectForKey(key), nullptr) << "'" << key << "'";
  EXPECT_EQ(text(cache.objectForKey(stored)), "icon");
}

TEST(NSCache, LimitsDropTheLeastRecentlyUsedEntries) {
  ByteCache cache;
  cache.setCountLimit(2);
  cache.setObjectForKey(bytes("1"), "one");
  cache.setObjectForKey(bytes("2"), "two");
  ASSERT_TRUE(cache.objectForKey("one"));  // "two" is now the least recently used
  cache.setObjectForKey(bytes("3"), "three");
  EXPECT_EQ(cache.objectForKey("two"), nullptr);
  // Look-ups count as uses, so the order of these two checks matters: after them "one" is the
  // older entry, which is why the lower limit below drops it and keeps "three".
  EXPECT_TRUE(cache.objectForKey("one"));
  EXPECT_TRUE(cache.objectForKey("three"));
  cache.setCountLimit(1);  // a lower limit takes effect at once
  EXPECT_EQ(cache.objectForKey("one"), nullptr);
  EXPECT_TRUE(cache.objectForKey("three"));

  ByteCache costly;
  costly.setTotalCostLimit(10);
  costly.setObjectForKeyCost(bytes("a"), "a", 4);
  costly.setObjectForKeyCost(bytes("b"), "b", 4);
  costly.setObjectForKeyCost(bytes("c"), "c", 4);  // 12 > 10: "a" goes
  EXPECT_EQ(costly.objectForKey("a"), nullptr);
  EXPECT_TRUE(costly.objectForKey("b"));
  costly.setObjectForKeyCost(bytes("b2"), "b", 1);  // replacing gives back the old cost
  costly.setObjectForKeyCost(bytes("d"), "d", 5);   // 1 + 4 + 5 = 10 fits
  // A total equal to the limit still fits. Had b's old cost of 4 stayed in the sum, it would be 14
  // and an entry would have been dropped.
  EXPECT_TRUE(costly.objectForKey("b"));
  EXPECT_TRUE(costly.objectForKey("c"));
  EXPECT_TRUE(costly.objectForKey("d"));
  costly.setObjectForKeyCost(bytes("huge"), "huge", 11);  // alone past the limit: not kept
  EXPECT_EQ(costly.objectForKey("huge"), nullptr);

  ByteCache unlimited;
  for (int i = 0; i < 5000; ++i) unlimited.setObjectForKey(bytes(std::to_string(i)), std::to_string(i));
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(text(unlimited.objectForKey(std::to_string(i))), std::to_string(i));
}

TEST(NSCache, ManyThreadsStoreLookUpAndRemoveAtOnce) {
  ByteCache cache;
  constexpr int kThreads = 8, kRounds = 3000, kKeys = 64;
  std::atomic<int> wrong{0}, hits{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kRounds; ++i) {
        // 7 and 64 have no common factor, so each thread goes through all 64 keys before it
        // repeats one: thread 0 takes 0, 7, 14 and so on.
        std::string key = "http://a.example/" + std::to_string((i * 7 + t) % kKeys);
        // Half the rounds store, a quarter look up and a quarter remove. Together with the key
        // formula this makes hits cross threads: even-numbered threads look up keys 2, 6, 10 and
        // so on, which only odd-numbered threads store, and the other way round for keys 0, 4, 8.
        switch ((i + t) % 4) {
          case 0:
          case 1:
            cache.setObjectForKey(bytes(key), key);  // every value names its own key
            break;
          case 2:
            if (auto found = cache.objectForKey(key)) {
              ++hits;
              // found shares ownership, so the bytes stay valid even if another thread removes the
              // entry before this comparison.
              if (found->view() != key) ++wrong;
            }
            break;
          case 3:
            // Kept rare so that entries live long enough to be found: thread 0 empties the cache
            // at rounds 3, 103, 203 and so on.
            if (i % 50 == 3) cache.removeAllObjects();
            else cache.removeObjectForKey(key);
            break;
        }
      }
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0) << "a look-up gave another key's bytes";
  // Without a single hit, the zero in wrong would prove nothing.
  EXPECT_GT(hits.load(), 0);
  for (int k = 0; k < kKeys; ++k) {
    std::string key = "http://a.example/" + std::to_string(k);
    auto found = cache.objectForKey(key);
    if (found) {
      EXPECT_EQ(found->view(), key);
    }
  }
}

TEST(NSCache, MemoryPressureEmptiesEveryLiveCache) {
  ByteCache first, second;
  // A different value type, to show that the notice reaches every kind of cache and not just one
  // instantiation.
  NSCache<std::string, std::string> texts;
  first.setObjectForKey(bytes("1"), "k");
  second.setObjectForKey(bytes("2"), "k");
  texts.setObjectForKey(std::make_shared<std::string>("t"), "k");
  {
    ByteCache gone;  // a cache that no longer exists is not called
    gone.setObjectForKey(bytes("x"), "k");
  }
  // The caches are already empty when this returns, so the checks below need no waiting.
  NSPostMemoryPressure();
  EXPECT_EQ(first.objectForKey("k"), nullptr);
  EXPECT_EQ(second.objectForKey("k"), nullptr);
  EXPECT_EQ(texts.objectForKey("k"), nullptr);
  first.setObjectForKey(bytes("again"), "k");
  EXPECT_EQ(text(first.objectForKey("k")), "again") << "the cache works on after being emptied";
}

TEST(NSCache, CachesComeAndGoWhileMemoryPressureIsReported) {
  std::atomic<bool> done{false};
  std::thread reporter([&] {
    while (!done) NSPostMemoryPressure();
  });
  for (int i = 0; i < 2000; ++i) {
    auto cache = std::make_shared<ByteCache>();
    cache->setObjectForKey(bytes("v"), "k");
    // Pressure may strike between the store and this look-up, so a miss is as right as a hit. What
    // counts is that creating and destroying caches neither crashes nor locks up against the
    // reporter.
    auto found = cache->objectForKey("k");
    if (found) {
      EXPECT_EQ(text(found), "v");
    }
  }
  done = true;
  reporter.join();
}

TEST(NSMemoryPressure, ObserversAreCalledInOrderUntilRemoved) {
  std::vector<int> calls;
  auto a = NSAddMemoryPressureObserver([&] { calls.push_back(1); });
  // Declared before the observer is added because the block captures it by reference and reads it
  // when called, by which time the real token has been assigned.
  NSMemoryPressureObserverToken b = 0;
  b = NSAddMemoryPressureObserver([&] {
    calls.push_back(2);
    NSRemoveMemoryPressureObserver(b);  // an observer may remove itself while it runs
  });
  auto c = NSAddMemoryPressureObserver([&] { calls.push_back(3); });
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  NSPostMemoryPressure();
  NSPostMemoryPressure();
  // The second observer removes itself during the first round, and the third is still called in
  // that round: 1, 2, 3. The next round gives 1, 3.
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 3, 1, 3}));
  NSRemoveMemoryPressureObserver(a);
  NSRemoveMemoryPressureObserver(a);  // twice: ignored
  NSRemoveMemoryPressureObserver(0);  // unknown: ignored
  calls.clear();
  NSPostMemoryPressure();
  EXPECT_EQ(calls, std::vector<int>{3});
  // The observer refers to calls, a local, so it must be off the list before the test returns.
  NSRemoveMemoryPressureObserver(c);
}

TEST(NSMemoryPressure, RemovalWaitsForACallInProgressOnAnotherThread) {
  std::atomic<bool> entered{false}, release{false}, finished{false}, removed{false};
  std::atomic<bool> finishedBeforeRemoved{false};
  auto token = NSAddMemoryPressureObserver([&] {
    entered = true;
    // The limit lets the observer end by itself if release is never set, so a failure does not
    // hang the test.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!release && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    finished = true;
  });
  std::thread poster([] { NSPostMemoryPressure(); });
  while (!entered) std::this_thread::yield();
  std::thread remover([&] {
    // A removal from another thread has to wait, unlike the self-removal in the test before, which
    // would wait for itself. Once it returns, the caller may destroy whatever the observer refers
    // to.
    NSRemoveMemoryPressureObserver(token);
    // Read straight after the removal returns, so it is true only if the observer had already
    // finished by then.
    finishedBeforeRemoved = finished.load();
    removed = true;
  });
  // While the observer runs, the removal does not return.
  const auto until = std::chrono::steady_clock::now() + 100ms;
  while (std::chrono::steady_clock::now() < until && !removed) std::this_thread::yield();
  EXPECT_FALSE(removed);
  // Only now can the observer finish, and with it the poster and the remover, so both joins have
  // to come after this.
  release = true;
  poster.join();
  remover.join();
  EXPECT_TRUE(finishedBeforeRemoved);
}

}  // namespace
