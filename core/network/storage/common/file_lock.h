// The lock level of a storage file object and the lease that keeps it.
//
// A storage file object (file_open.h) holds one level for the whole file:
// LOCK_NONE when made, LOCK_SHARED once opened for reading, LOCK_NORMAL once
// opened for appending, LOCK_EXCLUSIVE when asked for or while sparse ranges
// are applied or contents swapped. Every change is announced to the stored
// file (File::ChangeLock, File::Unlock) and, while a level other than
// LOCK_NONE is held, the stored file is asked to renew it once per lease
// period (File::RenewLock) by a task on the storage task manager. The level
// is bookkeeping of this one object: two objects of one stored file do not
// see each other's levels, and nothing reaches the store.
//
//   auto file = std::make_shared<ReadOnlyFile>(environment, u"/b/f", false);
//   file->SetLockLevel(LOCK_SHARED);             // renewals start
//   {
//     std::shared_ptr<LockObj> hold = MakeLockObj(*file);  // LOCK_EXCLUSIVE
//   }                                            // back to LOCK_SHARED
//   file.reset();                                // back to LOCK_NONE
//
// Once a lock call of the stored file fails, its error stays pending in the
// object: every later level change returns it, renewals stop, and the size
// query of FileBase raises it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/common/error.h"
#include "core/common/semaphore.h"
#include "core/network/storage/common/file.h"
#include "core/network/storage/common/task_timer.h"

namespace Network::Storage {

class Environment;

// "LOCK_SHARED", "LOCK_NORMAL", "LOCK_EXCLUSIVE", or "LOCK_UNKNOWN" for
// every other value, LOCK_NONE included.
const char* GetLockLevelName(LockLevel level);

// The base of every storage file object: the environment, the host path and
// the stored file. Immutable after construction, so any thread reads it.
class NamedFile {
 public:
  // Opens the stored file through the environment's OpenFile; with `create`
  // the stored file rewrites itself from offset 0 at its first write; with
  // `toRead` it is only read, and changes nothing in the store when it
  // meets an interrupted removal or rename. The environment's errors
  // propagate.
  NamedFile(std::shared_ptr<Environment> environment, std::u16string path, bool create,
            bool toRead = false);
  virtual ~NamedFile();

  NamedFile(const NamedFile&) = delete;
  NamedFile& operator=(const NamedFile&) = delete;

  const std::shared_ptr<Environment>& GetEnvironment() const { return environment_; }
  const std::u16string& GetPath() const { return path_; }
  const std::shared_ptr<File>& GetFile() const { return file_; }

 private:
  const std::shared_ptr<Environment> environment_;
  const std::u16string path_;
  const std::shared_ptr<File> file_;
};

class LockableFile : public NamedFile {
 public:
  // The renewal timer runs on the environment's task manager; the lease
  // period is read once from its settings. Throws 0x4001f "Invalid usage."
  // when the environment has no task manager.
  LockableFile(std::shared_ptr<Environment> environment, std::u16string path, bool create,
               bool toRead = false);
  // Stops the renewals (waiting for one that runs), then returns the level
  // to LOCK_NONE; a failure to do so is traced, never thrown.
  ~LockableFile() override;

  // Changes the level and returns the previous one. Waits while another
  // change or a renewal runs. Throws the stored file's error, or the error
  // pending from an earlier failure; the level is then unchanged. Called by
  // the thread that uses the file.
  LockLevel SetLockLevel(LockLevel level);
  // Throws a copy of the pending error, if any. Any thread.
  void CheckPendingError();
  // The pending error, the level and the time of the last change or
  // renewal (GetTickCount). Any thread.
  Common::Error GetLockState(LockLevel& level, int64_t& time);
  // The path's last component, each UTF-16 unit cut to its low byte: for
  // messages only.
  std::string GetName() const;

 protected:
  // The change itself: the caller holds the semaphore (SetLockLevel and the
  // destructor do). Returns the error instead of throwing it.
  Common::Error ChangeLockLevel(LockLevel level, LockLevel& previous);

 private:
  void ScheduleRenewal(int64_t delayMs, uint32_t generation);
  // A task on the storage task manager; skips a period when a level change
  // holds the semaphore.
  void RenewLock(uint32_t generation);
  void UnlockSemaphore();
  // Gives the semaphore back when it leaves its scope, on every path.
  struct SemaphoreGiveBack {
    LockableFile* file;
    ~SemaphoreGiveBack() { file->UnlockSemaphore(); }
  };

  TaskTimer renewalTimer_;

  // Guarded by mutex_.
  std::recursive_mutex mutex_;
  Common::Error pendingError_;
  LockLevel level_ = LOCK_NONE;
  int64_t time_ = 0;
  uint32_t generation_ = 0;  // + 1 at every return to LOCK_NONE

  const uint64_t leasePeriod_;
  // One permit: held by a level change or a renewal while it calls the
  // stored file. Taken after mutex_ by callers that hold both.
  Common::Semaphore semaphore_{1};
};

// A scoped LOCK_EXCLUSIVE: releasing the last reference restores the level
// that was held before.
class LockObj {
 public:
  virtual ~LockObj() = default;
};

// Raises `file` to LOCK_EXCLUSIVE; a failure propagates and no object is
// made. The file must outlive the object. Same thread rule as SetLockLevel.
std::shared_ptr<LockObj> MakeLockObj(LockableFile& file);

}  // namespace Network::Storage
