#include "core/network/storage/backend/rio_dir/path_locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
  // Long enough for the emptier to be waiting, marked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(emptying);
  // A filling of another folder does not wait for it.
  { PathLocks::Filling other(locks, u"/e"); }
  // A filling that comes after the mark waits for the emptying to end.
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

// Renames between folders that are also the names renamed, racing removals
// of those folders and reads, never wait on each other in a ring. With the
// folder taken as a path reading, a rename of a into x/m, one of x into q/y
// and one of q into a/z, each beside an rmdir, could.
TEST(PathLocksTest, RenamesAcrossFoldersRacingRemovalsAndReadsAllEnd) {
  PathLocks locks;
  const std::u16string names[] = {u"/a", u"/q", u"/x", u"/a/z", u"/q/y", u"/x/m"};
  std::mutex heldMutex;
  std::map<std::u16string, int> changing;  // by key: changes held now
  std::atomic<bool> doubled{false};
  auto hold = [&](const std::vector<std::u16string>& keys, int by) {
    std::lock_guard<std::mutex> lock(heldMutex);
    for (const std::u16string& key : keys) {
      changing[key] += by;
      if (changing[key] > 1) doubled = true;
    }
  };
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(t);
      for (int i = 0; i < 3000; ++i) {
        const std::u16string& from = names[random() % 6];
        const std::u16string& to = names[random() % 6];
        switch (random() % 3) {
          case 0: {  // rename from -> to
            PathLocks::Filling filling(locks, PathLocks::FolderOf(to));
            PathLocks::Changing change(locks, {from, to});
            const std::vector<std::u16string> keys = from == to ? std::vector{from} : std::vector{from, to};
            hold(keys, 1);
            std::this_thread::yield();
            hold(keys, -1);
            break;
          }
          case 1: {  // rmdir from
            PathLocks::Emptying emptying(locks, from);
            PathLocks::Changing change(locks, {from});
            hold({from}, 1);
            std::this_thread::yield();
            hold({from}, -1);
            break;
          }
          default: {  // stat from
            PathLocks::Reading reading(locks, from);
            std::lock_guard<std::mutex> lock(heldMutex);
            if (changing[from] != 0) doubled = true;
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
  EXPECT_FALSE(doubled) << "a key was changed twice at once, or read while changed";
}

}  // namespace
}  // namespace Network::Storage::Backend
