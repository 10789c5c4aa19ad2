#include "core/network/storage/backend/rio_dir/path_locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace Network::Storage::Backend {
namespace {

TEST(PathLocksTest, FolderOfIsTheParentKeyAndNothingForTheRoot) {
  const struct {
    std::u16string key, folder;
  } cases[] = {{u"/d/f", u"/d"}, {u"/d/e/f", u"/d/e"}, {u"/f", u""}, {u"/", u""}, {u"", u""}};
  for (const auto& c : cases) EXPECT_EQ(PathLocks::FolderOf(c.key), c.folder);
}

// A removal of a folder waits for the requests that put a name into it, and
// later ones wait for the removal: what each sees is the other's whole work.
TEST(PathLocksTest, AnEmptyingAndTheFillingsOfItsFolderNeverOverlap) {
  PathLocks locks;
  std::atomic<bool> filled{true};
  std::atomic<bool> emptying{false};
  std::atomic<bool> overlapped{false};
  auto first = std::make_unique<PathLocks::Filling>(locks, u"/d");
  std::thread emptier([&] {
    PathLocks::Emptying emptyingGuard(locks, u"/d");
    if (filled) overlapped = true;
    emptying = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    emptying = false;
  });
  // Long enough for the emptier to be waiting its turn.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(emptying);
  // A filling of another folder does not wait for it.
  { PathLocks::Filling other(locks, u"/e"); }
  // A filling that asks after it waits for the emptying to end.
  std::thread filler([&] {
    PathLocks::Filling second(locks, u"/d");
    if (emptying) overlapped = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  filled = false;
  first.reset();
  emptier.join();
  filler.join();
  EXPECT_FALSE(overlapped);
}

// What the guards of a test's threads hold, by key, and whether two of them
// ever met where they must not: a change beside any other guard of its key.
class Ledger {
 public:
  void Enter(const std::vector<std::u16string>& keys, bool change) { Count(keys, change, 1); }
  void Leave(const std::vector<std::u16string>& keys, bool change) { Count(keys, change, -1); }
  bool Met() const { return met_; }

 private:
  void Count(const std::vector<std::u16string>& keys, bool change, int by) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::u16string& key : keys) {
      Held& held = held_[key];
      (change ? held.changes : held.readings) += by;
      if (held.changes > 1 || (held.changes == 1 && held.readings > 0)) met_ = true;
    }
  }

  struct Held {
    int readings = 0;
    int changes = 0;
  };
  std::mutex mutex_;
  std::map<std::u16string, Held> held_;
  std::atomic<bool> met_{false};
};

// A change of `keys` and a reading of `key`, entered in `ledger` while held.
struct LedgeredChange {
  LedgeredChange(PathLocks& locks, Ledger& ledger, std::vector<std::u16string> keys)
      : change(locks, keys), ledger(ledger), keys(std::move(keys)) {
    ledger.Enter(this->keys, true);
  }
  ~LedgeredChange() { ledger.Leave(keys, true); }
  PathLocks::Changing change;
  Ledger& ledger;
  const std::vector<std::u16string> keys;
};
struct LedgeredReading {
  LedgeredReading(PathLocks& locks, Ledger& ledger, std::u16string key)
      : reading(locks, key), ledger(ledger), keys{std::move(key)} {
    ledger.Enter(keys, false);
  }
  ~LedgeredReading() { ledger.Leave(keys, false); }
  PathLocks::Reading reading;
  Ledger& ledger;
  const std::vector<std::u16string> keys;
};

// Waits up to a minute for `done`; only says that it came while the test's
// other threads ran, never how soon.
bool CameWhileRunning(const std::atomic<bool>& done) {
  for (int waited = 0; !done && waited < 60000; waited += 5) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done;
}

// A guard waits for the guards that asked for its keys before it, and for
// no other: readings of a key share it, a change of two keys waits for the
// change ahead of it on one, and every later guard of either key, a change
// or a reading, waits for it in turn.
TEST(PathLocksTest, GuardsOfAKeyAreServedInTheOrderTheyAsked) {
  PathLocks locks;
  {
    std::atomic<bool> shared{false};
    auto reading = std::make_unique<PathLocks::Reading>(locks, u"/a");
    std::thread beside([&] {
      PathLocks::Reading second(locks, u"/a");
      shared = true;
    });
    EXPECT_TRUE(CameWhileRunning(shared)) << "two readings of a key did not share it";
    reading.reset();
    beside.join();
  }
  std::mutex orderMutex;
  std::vector<std::string> order;
  auto note = [&](const std::string& what) {
    std::lock_guard<std::mutex> lock(orderMutex);
    order.push_back(what);
  };
  auto first = std::make_unique<PathLocks::Changing>(locks, std::initializer_list<std::u16string>{u"/a"});
  std::vector<std::thread> threads;
  // Each noted while it holds its guard, and started once the one before is
  // surely waiting.
  auto start = [&](std::function<void()> take) {
    threads.emplace_back(std::move(take));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  start([&] {
    PathLocks::Reading reading(locks, u"/a");
    note("reading a");
  });
  start([&] {
    PathLocks::Changing change(locks, {u"/a", u"/b"});
    note("change a b");
  });
  start([&] {
    PathLocks::Changing change(locks, {u"/b"});
    note("change b");
  });
  start([&] {
    PathLocks::Reading reading(locks, u"/b");
    note("reading b");
  });
  { PathLocks::Changing other(locks, {u"/c"}); }  // another key does not wait
  {
    std::lock_guard<std::mutex> lock(orderMutex);
    EXPECT_EQ(order, std::vector<std::string>{}) << "a guard went before the change of a ahead of it";
  }
  first.reset();
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(order, (std::vector<std::string>{"reading a", "change a b", "change b", "reading b"}));
}

// A steady stream of guards on a key, of any kind, on several threads,
// cannot hold off a guard that asked while it ran: a change of two keys
// against changes and readings of each, a folder's emptying against
// creations in it, a creation in a folder against removals of it, and a
// rename into a folder against all of them.
TEST(PathLocksTest, AGuardIsServedWhileStreamsOfOthersRunOnItsKeys) {
  using Take = std::function<void(PathLocks&, Ledger&)>;
  auto change = [](std::vector<std::u16string> keys) -> Take {
    return [keys](PathLocks& locks, Ledger& ledger) {
      LedgeredChange held(locks, ledger, keys);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    };
  };
  auto reading = [](std::u16string key) -> Take {
    return [key](PathLocks& locks, Ledger& ledger) {
      LedgeredReading held(locks, ledger, key);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    };
  };
  auto placing = [](std::u16string key, std::u16string also) -> Take {
    return [key, also](PathLocks& locks, Ledger& ledger) {
      PathLocks::Filling filling(locks, PathLocks::FolderOf(key));
      LedgeredChange held(locks, ledger, also.empty() ? std::vector{key} : std::vector{key, also});
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    };
  };
  auto removingFolder = [](std::u16string key) -> Take {
    return [key](PathLocks& locks, Ledger& ledger) {
      PathLocks::Emptying emptying(locks, key);
      LedgeredChange held(locks, ledger, {key});
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    };
  };
  const struct {
    const char* what;
    std::vector<Take> streams;  // each on two threads
    Take posted;
  } cases[] = {
      {"a change of two keys against changes of each",
       {change({u"/a"}), change({u"/b"})},
       change({u"/a", u"/b"})},
      {"a change of two keys against changes and readings of each",
       {change({u"/a"}), reading(u"/a"), change({u"/b"}), reading(u"/b")},
       change({u"/a", u"/b"})},
      {"a change of three keys against readings of each",
       {reading(u"/a"), reading(u"/b"), reading(u"/d/t")},
       change({u"/a", u"/b", u"/d/t"})},
      {"an rmdir against creations in the folder",
       {placing(u"/d/x", u""), placing(u"/d/y", u"")},
       removingFolder(u"/d")},
      {"a creation in a folder against rmdirs of it",
       {removingFolder(u"/d")},
       placing(u"/d/f", u"")},
      {"a rename into a folder against rmdirs of it and changes of both names",
       {removingFolder(u"/d"), change({u"/a"}), change({u"/d/b"})},
       placing(u"/d/b", u"/a")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PathLocks locks;
    Ledger ledger;
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (const Take& take : c.streams) {
      for (int copy = 0; copy < 2; ++copy) {
        threads.emplace_back([&] {
          take(locks, ledger);
          ++started;
          while (!stop) take(locks, ledger);
        });
      }
    }
    while (started < static_cast<int>(threads.size())) std::this_thread::yield();
    std::atomic<bool> served{false};
    std::thread posted([&] {
      c.posted(locks, ledger);
      served = true;
    });
    EXPECT_TRUE(CameWhileRunning(served)) << "not served while the streams ran";
    stop = true;
    for (std::thread& thread : threads) thread.join();
    posted.join();
    EXPECT_FALSE(ledger.Met()) << "a key was changed beside another guard of it";
  }
}

// Renames between folders that are also the names renamed, racing removals
// of those folders, swaps through a name in a folder and reads, never wait
// on each other in a ring. With the folder taken as a path reading, a rename
// of a into x/m, one of x into q/y and one of q into a/z, each beside an
// rmdir, could.
TEST(PathLocksTest, RenamesAcrossFoldersRacingRemovalsAndReadsAllEnd) {
  PathLocks locks;
  const std::u16string names[] = {u"/a", u"/q", u"/x", u"/a/z", u"/q/y", u"/x/m"};
  Ledger ledger;
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(t);
      for (int i = 0; i < 3000; ++i) {
        const std::u16string& from = names[random() % 6];
        const std::u16string& to = names[random() % 6];
        switch (random() % 4) {
          case 0: {  // rename from -> to
            PathLocks::Filling filling(locks, PathLocks::FolderOf(to));
            LedgeredChange change(locks, ledger, from == to ? std::vector{from} : std::vector{from, to});
            std::this_thread::yield();
            break;
          }
          case 1: {  // rmdir from
            PathLocks::Emptying emptying(locks, from);
            LedgeredChange change(locks, ledger, {from});
            std::this_thread::yield();
            break;
          }
          case 2: {  // swap from and to, through a name beside to
            const std::u16string beside = to + u".swap";
            PathLocks::Filling filling(locks, PathLocks::FolderOf(to));
            LedgeredChange change(locks, ledger,
                                  from == to ? std::vector{from, beside} : std::vector{from, to, beside});
            std::this_thread::yield();
            break;
          }
          default: {  // stat from
            LedgeredReading reading(locks, ledger, from);
          }
        }
      }
      ++done;
    });
  }
  for (int waited = 0; done < 6 && waited < 120000; waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(done, 6) << "the requests wait on each other";
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(ledger.Met()) << "a key was changed twice at once, or read while changed";
}

}  // namespace
}  // namespace Network::Storage::Backend
