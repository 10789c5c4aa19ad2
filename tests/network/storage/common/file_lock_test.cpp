// Lock levels and their lease renewal, over stored files that record the
// calls they receive.
#include "core/network/storage/common/file_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "network/storage/common/storage_file_support.h"
#include "support/thrown_error.h"

namespace Network::Storage {
namespace {

using Testing::FileLog;
using Testing::RecordingEnvironment;

class TestLockableFile final : public LockableFile {
 public:
  using LockableFile::LockableFile;
};

// A gate that a stored-file call waits at until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;

  void Pass() {
    std::unique_lock<std::mutex> hold(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(hold, [&] { return open; });
  }
  void WaitEntered() {
    std::unique_lock<std::mutex> hold(mutex);
    changed.wait(hold, [&] { return entered; });
  }
  void Open() {
    std::lock_guard<std::mutex> hold(mutex);
    open = true;
    changed.notify_all();
  }
};

constexpr uint64_t kHourMs = 3600000;
constexpr uint64_t kLeaseMs = 30;

TEST(LockLevelTest, NamesInMessages) {
  EXPECT_STREQ(GetLockLevelName(LOCK_SHARED), "LOCK_SHARED");
  EXPECT_STREQ(GetLockLevelName(LOCK_NORMAL), "LOCK_NORMAL");
  EXPECT_STREQ(GetLockLevelName(LOCK_EXCLUSIVE), "LOCK_EXCLUSIVE");
  EXPECT_STREQ(GetLockLevelName(LOCK_NONE), "LOCK_UNKNOWN");
  EXPECT_STREQ(GetLockLevelName(static_cast<LockLevel>(7)), "LOCK_UNKNOWN");
}

TEST(LockableFileTest, LevelSequenceAnnouncesEachChangeOnce) {
  auto environment = std::make_shared<RecordingEnvironment>(nullptr, kHourMs);
  std::shared_ptr<FileLog> log = environment->Log(u"/b/dir/f\u00e9");
  {
    TestLockableFile file(environment, u"/b/dir/f\u00e9", false);
    EXPECT_EQ(file.GetName(), "f\xe9");
    EXPECT_EQ(file.SetLockLevel(LOCK_SHARED), LOCK_NONE);
    LockLevel level;
    int64_t time = 0;
    EXPECT_TRUE(file.GetLockState(level, time).Succeeded());
    EXPECT_EQ(level, LOCK_SHARED);
    const int64_t sharedAt = time;
    // The level already held: nothing called, the time kept.
    EXPECT_EQ(file.SetLockLevel(LOCK_SHARED), LOCK_SHARED);
    file.GetLockState(level, time);
    EXPECT_EQ(time, sharedAt);
    {
      std::shared_ptr<LockObj> exclusive = MakeLockObj(file);
      file.GetLockState(level, time);
      EXPECT_EQ(level, LOCK_EXCLUSIVE);
    }
    file.GetLockState(level, time);
    EXPECT_EQ(level, LOCK_SHARED);
    EXPECT_EQ(file.SetLockLevel(LOCK_NONE), LOCK_SHARED);
  }
  EXPECT_EQ(log->Calls(), (std::vector<std::string>{"ChangeLock(3,0)", "ChangeLock(0,2)",
                                                    "ChangeLock(2,0)", "Unlock(0)"}));
}

TEST(LockableFileTest, DestructionReturnsToNoneAnnouncedOnce) {
  auto environment = std::make_shared<RecordingEnvironment>(nullptr, kHourMs);
  std::shared_ptr<FileLog> log = environment->Log(u"/b/f");
  {
    TestLockableFile idle(environment, u"/b/f", false);
  }
  EXPECT_TRUE(log->Calls().empty());
  {
    TestLockableFile file(environment, u"/b/f", false);
    file.SetLockLevel(LOCK_NORMAL);
  }
  EXPECT_EQ(log->Calls(), (std::vector<std::string>{"ChangeLock(3,1)", "Unlock(1)"}));
}

TEST(LockableFileTest, FailedChangeStaysPendingForEveryLaterChange) {
  auto environment = std::make_shared<RecordingEnvironment>(nullptr, kHourMs);
  std::shared_ptr<FileLog> log = environment->Log(u"/b/f");
  {
    TestLockableFile file(environment, u"/b/f", false);
    file.SetLockLevel(LOCK_SHARED);
    log->faults["ChangeLock"] = Testing::TestError(0x40017);
    EXPECT_EQ(::Testing::ThrownError([&] { file.SetLockLevel(LOCK_EXCLUSIVE); }).Code(), 0x40017u);
    LockLevel level;
    int64_t time;
    EXPECT_EQ(file.GetLockState(level, time).Code(), 0x40017u);
    EXPECT_EQ(level, LOCK_SHARED);
    EXPECT_EQ(::Testing::ThrownError([&] { file.CheckPendingError(); }).Code(), 0x40017u);
    // Unlock is not faulted, yet the pending error answers first.
    EXPECT_EQ(::Testing::ThrownError([&] { file.SetLockLevel(LOCK_NONE); }).Code(), 0x40017u);
    EXPECT_EQ(::Testing::ThrownError([&] { MakeLockObj(file); }).Code(), 0x40017u);
  }
  // The destructor's change found the error too (and traced it).
  EXPECT_EQ(log->Count("Unlock"), 0u);
}

TEST(LockableFileTest, OneRenewalChainCountedFromTheLastChange) {
  auto environment = std::make_shared<RecordingEnvironment>(nullptr, kLeaseMs);
  std::shared_ptr<FileLog> log = environment->Log(u"/b/f");
  TestLockableFile file(environment, u"/b/f", false);
  // Two chains would renew twice per period; leaving LOCK_NONE twice
  // within a period must still give one.
  file.SetLockLevel(LOCK_SHARED);
  file.SetLockLevel(LOCK_NONE);
  file.SetLockLevel(LOCK_SHARED);
  const int64_t start = GetTickCount();
  {
    std::shared_ptr<LockObj> exclusive = MakeLockObj(file);
  }
  ASSERT_TRUE(log->WaitFor("RenewLock", 4));
  std::vector<int64_t> times;
  {
    std::lock_guard<std::mutex> hold(log->mutex);
    times = log->renewalTimes;
  }
  // The renewals of one chain are a full period apart (lower bounds only:
  // a slow machine makes the gaps longer, never shorter).
  EXPECT_GE(times[0], start + static_cast<int64_t>(kLeaseMs) - 1);
  for (size_t i = 1; i < times.size(); ++i)
    EXPECT_GE(times[i] - times[i - 1], static_cast<int64_t>(kLeaseMs) - 1) << i;
  for (const std::string& call : log->Calls()) {
    if (call.rfind("RenewLock", 0) == 0) {
      EXPECT_EQ(call, "RenewLock(0)");
    }
  }
}

TEST(LockableFileTest, FailedRenewalStopsTheChainAndStaysPending) {
  auto environment = std::make_shared<RecordingEnvironment>(nullptr, kLeaseMs);
  std::shared_ptr<FileLog> log = environment->Log(u"/b/f");
  log->faults["RenewLock"] = Testing::TestError(0x28001f7);
  TestLockableFile file(environment, u"/b/f", false);
  file.SetLockLevel(LOCK_SHARED);
  ASSERT_TRUE(log->WaitFor("RenewLock", 1));
  LockLevel level;
  int64_t time;
  // The error is stored by the renewal after its call returns.
  while (file.GetLockState(level, time).Succeeded()) std::this_thread::yield();
  EXPECT_EQ(file.GetLockState(level, time).Code(), 0x28001f7u);
  EXPECT_EQ(::Testing::ThrownError([&] { file.SetLockLevel(LOCK_NONE); }).Code(), 0x28001f7u);
}

TEST(LockableFileTest, RenewalDueDuringALevelChangeWaitsAPeriod) {
  auto environment = std::make_shared<RecordingEnvironment>(nullptr, kLeaseMs);
  std::shared_ptr<FileLog> log = environment->Log(u"/b/f");
  TestLockableFile file(environment, u"/b/f", false);
  file.SetLockLevel(LOCK_SHARED);
  Gate gate;
  log->changeHook = [&] { gate.Pass(); };
  std::thread change([&] { file.SetLockLevel(LOCK_EXCLUSIVE); });
  gate.WaitEntered();
  // Hold the semaphore past two renewal dates: no renewal may call the
  // stored file meanwhile (a slow start may have let one in before).
  const size_t before = log->Count("RenewLock");
  const int64_t until = GetTickCount() + 3 * static_cast<int64_t>(kLeaseMs);
  while (GetTickCount() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(log->Count("RenewLock"), before);
  gate.Open();
  change.join();
  log->changeHook = nullptr;
  ASSERT_TRUE(log->WaitFor("RenewLock", before + 1));
  EXPECT_EQ(log->Calls().back(), "RenewLock(2)");
}

TEST(LockableFileTest, DestroyedWhileARenewalRuns) {
  auto environment = std::make_shared<RecordingEnvironment>(nullptr, kLeaseMs);
  std::shared_ptr<FileLog> log = environment->Log(u"/b/f");
  Gate gate;
  log->renewHook = [&] { gate.Pass(); };
  auto file = std::make_unique<TestLockableFile>(environment, u"/b/f", false);
  file->SetLockLevel(LOCK_NORMAL);
  gate.WaitEntered();
  std::atomic<bool> destroyed{false};
  std::thread destroy([&] {
    file.reset();
    destroyed = true;
  });
  // The destructor waits for the running renewal, which then finishes.
  // (Before the destructor stops the timer, further renewals may still
  // come; none follows the final unlock.)
  gate.Open();
  destroy.join();
  EXPECT_TRUE(destroyed);
  const std::vector<std::string> calls = log->Calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls.back(), "Unlock(1)");
  EXPECT_GE(log->Count("RenewLock"), 1u);
}

TEST(LockableFileTest, DestroyedWithARenewalPending) {
  auto environment = std::make_shared<RecordingEnvironment>(nullptr, kHourMs);
  std::shared_ptr<FileLog> log = environment->Log(u"/b/f");
  {
    TestLockableFile file(environment, u"/b/f", false);
    file.SetLockLevel(LOCK_SHARED);
  }
  EXPECT_EQ(log->Calls(), (std::vector<std::string>{"ChangeLock(3,0)", "Unlock(0)"}));
}

}  // namespace
}  // namespace Network::Storage
