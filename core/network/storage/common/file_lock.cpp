/*
 * Tracks the lock level of an opened stored file and keeps its lease alive. Every level change and
 * renewal first takes the object's semaphore, so they never overlap; mutex_ guards the level, its
 * time, the pending error and the renewal generation. Leaving LOCK_NONE starts a chain of timer
 * tasks that renew once a period has passed, and returning to LOCK_NONE bumps the generation so
 * the chain ends. A failed store call becomes a pending error that later changes return.
 */
#include "core/network/storage/common/file_lock.h"

#include <functional>
#include <utility>

#include "core/common/error_codes.h"
#include "core/common/trace.h"
#include "core/network/storage/common/rest/environment.h"
#include "core/network/storage/common/task.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/common/file_lock");

namespace Network::Storage {
namespace {

std::shared_ptr<TaskManager> RenewalTaskManager(const Environment& environment) {
  std::shared_ptr<TaskManager> manager = environment.GetTaskManager();
  if (!manager) {
    // Without a task manager no lease could be renewed, so constructing a LockableFile fails here.
    Common::ThrowError(Common::MakeError(Common::FileError::kInvalidUsage, QEL_LOCATION));
  }
  return manager;
}

class LockObjImpl final : public LockObj {
 public:
  LockObjImpl(std::function<LockLevel(LockLevel)> setter, LockLevel previous)
      : setter_(std::move(setter)), previous_(previous) {}

  ~LockObjImpl() override {
    try {
      // Restores the level held before the lock object was made; a failure is traced rather than
      // thrown out of the destructor.
      setter_(previous_);
    } catch (const Common::Error& error) {
      QEL_TRACE("Unable to return to original lock level %s: %s", GetLockLevelName(previous_),
                Common::FormatError(error).c_str());
    }
  }

 private:
  const std::function<LockLevel(LockLevel)> setter_;
  const LockLevel previous_;
};

}  // namespace

const char* GetLockLevelName(LockLevel level) {
  switch (level) {
    case LOCK_SHARED:
      return "LOCK_SHARED";
    case LOCK_NORMAL:
      return "LOCK_NORMAL";
    case LOCK_EXCLUSIVE:
      return "LOCK_EXCLUSIVE";
    // LOCK_NONE also lands here.
    default:
      return "LOCK_UNKNOWN";
  }
}

NamedFile::NamedFile(std::shared_ptr<Environment> environment, std::u16string path, bool create,
                     bool toRead)
    : environment_(std::move(environment)),
      path_(std::move(path)),
      file_(environment_->OpenFile(path_, (create ? 1 : 0) | (toRead ? Environment::kOpenToRead : 0))) {}

NamedFile::~NamedFile() = default;

LockableFile::LockableFile(std::shared_ptr<Environment> environment, std::u16string path,
                           bool create, bool toRead)
    : NamedFile(std::move(environment), std::move(path), create, toRead),
      renewalTimer_(RenewalTaskManager(*GetEnvironment())),
      leasePeriod_(GetEnvironment()->GetSettings().GetLockRenewalInterval()) {}

LockableFile::~LockableFile() {
  // The timer first: a renewal that runs now finishes before the semaphore
  // is taken here, so neither waits for the other.
  renewalTimer_.Stop();
  try {
    // Waits for a running level change to finish; if the wait fails, the file is left at its level
    // with a trace.
    semaphore_.Wait();
  } catch (const Common::Error& error) {
    QEL_TRACE("Unable to unlock file '%s' : %s", GetName().c_str(),
              Common::FormatError(error).c_str());
    return;
  }
  LockLevel previous = LOCK_NONE;
  Common::Error error = ChangeLockLevel(LOCK_NONE, previous);
  if (error.Failed()) {
    QEL_TRACE("Unable to unlock file '%s' : %s", GetName().c_str(),
              Common::FormatError(error).c_str());
  }
}

LockLevel LockableFile::SetLockLevel(LockLevel level) {
  LockLevel previous = LOCK_NONE;
  Common::Error error;
  {
    semaphore_.Wait();
    // Gives the semaphore back when the block ends, before the error is thrown.
    SemaphoreGiveBack giveBack{this};
    error = ChangeLockLevel(level, previous);
  }
  if (error.Failed()) Common::ThrowError(error);
  return previous;
}

Common::Error LockableFile::ChangeLockLevel(LockLevel level, LockLevel& previous) {
  {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    if (pendingError_.Failed()) return pendingError_;
    previous = level_;
  }
  // Equal levels make no store call and leave the time of the last change as it was.
  if (level == previous) return Common::kNoError;
  try {
    if (level == LOCK_NONE) {
      GetFile()->Unlock(previous);
    } else {
      GetFile()->ChangeLock(previous, level);
    }
  } catch (const Common::Error& error) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    pendingError_ = error;
    return error;
  }
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  // Example: at generation 3, NONE to NORMAL schedules a renewal for 3; NORMAL to EXCLUSIVE keeps
  // that chain; back to NONE makes 4, and the task for 3 then returns without renewing.
  if (previous == LOCK_NONE) {
    ScheduleRenewal(static_cast<int64_t>(leasePeriod_), generation_);
  } else if (level == LOCK_NONE) {
    ++generation_;
  }
  level_ = level;
  time_ = GetTickCount();
  return Common::kNoError;
}

void LockableFile::CheckPendingError() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  if (pendingError_.Failed()) Common::ThrowError(pendingError_);
}

Common::Error LockableFile::GetLockState(LockLevel& level, int64_t& time) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  level = level_;
  time = time_;
  return pendingError_;
}

std::string LockableFile::GetName() const {
  const std::u16string& path = GetPath();
  const size_t slash = path.rfind(u'/');
  const size_t start = slash == std::u16string::npos ? 0 : slash + 1;
  std::string name;
  name.reserve(path.size() - start);
  // Keeps only the low 8 bits of each code unit, so only ASCII names come through unchanged.
  for (size_t i = start; i < path.size(); ++i) name.push_back(static_cast<char>(path[i] & 0xFF));
  return name;
}

void LockableFile::ScheduleRenewal(int64_t delayMs, uint32_t generation) {
  // The task holds `this` raw; the destructor stops the timer before the object goes away.
  renewalTimer_.Schedule([this, generation] { RenewLock(generation); }, delayMs);
}

void LockableFile::RenewLock(uint32_t generation) {
  // Wait(0) only tries the semaphore, without waiting.
  if (!semaphore_.Wait(0)) {
    // A level change runs; it reschedules nothing, so try a period later.
    ScheduleRenewal(static_cast<int64_t>(leasePeriod_), generation);
    return;
  }
  SemaphoreGiveBack giveBack{this};

  LockLevel level = LOCK_NONE;
  int64_t time = 0;
  {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    // The file went back to LOCK_NONE since this chain started.
    if (generation != generation_) return;
  }
  // A pending error ends the chain: nothing is scheduled again.
  if (GetLockState(level, time).Failed()) return;
  // Example: a period of 30000 ms, a last change at tick 1000 and now 21000 give due 31000, so the
  // next try comes in 10000 ms.
  const int64_t due = time + static_cast<int64_t>(leasePeriod_);
  const int64_t now = GetTickCount();
  if (now < due) {
    ScheduleRenewal(due - now, generation);
    return;
  }
  try {
    GetFile()->RenewLock(level);
  } catch (const Common::Error& error) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    // A failed renewal is not rescheduled; the next level change returns this error.
    pendingError_ = error;
    return;
  }
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  time_ = GetTickCount();
  ScheduleRenewal(static_cast<int64_t>(leasePeriod_), generation);
}

void LockableFile::UnlockSemaphore() {
  try {
    semaphore_.Signal();
  } catch (const Common::Error& error) {
    QEL_TRACE("Failed to signal semaphore: %s", Common::FormatError(error).c_str());
  }
}

// `file` is captured by reference and must outlive the returned object; the previous level is
// restored when its last reference goes.
std::shared_ptr<LockObj> MakeLockObj(LockableFile& file) {
  const LockLevel previous = file.SetLockLevel(LOCK_EXCLUSIVE);
  return std::make_shared<LockObjImpl>(
      [&file](LockLevel level) { return file.SetLockLevel(level); }, previous);
}

}  // namespace Network::Storage
