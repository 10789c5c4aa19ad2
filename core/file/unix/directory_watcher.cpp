#include "core/file/unix/directory_watcher.h"

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "core/common/mutex.h"
#include "core/common/thread.h"
#include "core/common/trace.h"
#include "core/common/unix/deadline.h"
#include "core/file/unix/posix_dir.h"

QEL_ERROR_SOURCE_UNIT("core/file/unix/directory_watcher");

// The modification time last seen of a watched directory.
struct WatchedTime {
  uint64_t seconds;
  int64_t nanoseconds;

  bool operator==(const WatchedTime&) const = default;
};

// Before the first look, and for a directory that stat cannot reach.
inline constexpr WatchedTime kNeverLooked{0, -1};
inline constexpr WatchedTime kUnreachable{0, -2};

// The watch of one directory object, shared with the temporary directories
// that reports hand to the callback.
struct NotificationEntry {
  explicit NotificationEntry(const std::string& watchedPath) : path(watchedPath) {}

  const std::string path;  // of the enabling directory; never changes
  notification_callback* callback = nullptr;  // holds one reference
  WatchedTime last = kNeverLooked;
  bool queued = false;      // in the watch ring
  uint32_t references = 1;  // the directories that share it
  NotificationEntry* previous = nullptr;
  NotificationEntry* next = nullptr;
};

namespace {

// Constant-initialised and never destroyed: Stop runs among the exit
// handlers, possibly after every other static object of the library is gone.
struct WatcherState {
  pthread_mutex_t mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
  // Guarded by `mutex`:
  pthread_cond_t wakeUp = PTHREAD_COND_INITIALIZER;  // ring no longer empty, or stop
  Common::Thread* thread = nullptr;  // owned; null when none runs
  bool stop = false;                 // set once, by Stop, for good
  NotificationEntry* head = nullptr;  // next to look at; null when the ring is empty
  uint32_t queued = 0;                // entries in the ring
};

constinit WatcherState watcher;

// Appends `entry` at the end of the ring, just before the head.
void QueueLocked(NotificationEntry* entry) {
  entry->queued = true;
  ++watcher.queued;
  if (!watcher.head) {
    entry->previous = entry->next = entry;
    watcher.head = entry;
    pthread_cond_signal(&watcher.wakeUp);
    return;
  }
  NotificationEntry* tail = watcher.head->previous;
  entry->previous = tail;
  entry->next = watcher.head;
  tail->next = entry;
  watcher.head->previous = entry;
}

void UnqueueLocked(NotificationEntry* entry) {
  entry->queued = false;
  --watcher.queued;
  if (entry->next == entry) {
    watcher.head = nullptr;
  } else {
    entry->previous->next = entry->next;
    entry->next->previous = entry->previous;
    if (watcher.head == entry) watcher.head = entry->next;
  }
  entry->previous = entry->next = nullptr;
}

// Gives back one reference to `entry`; with the last one the entry is freed
// and its callback returned, for the caller to release once the mutex is
// free, since a callback's destructor may end watches of its own.
notification_callback* GiveBackLocked(NotificationEntry* entry) noexcept {
  if (--entry->references != 0) return nullptr;
  if (entry->queued) UnqueueLocked(entry);
  notification_callback* callback = entry->callback;
  delete entry;
  return callback;
}

void Release(notification_callback* callback) noexcept {
  if (callback) callback->Release();
}

WatchedTime LookAt(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return kUnreachable;
  return {static_cast<uint64_t>(status.st_mtim.tv_sec), status.st_mtim.tv_nsec};
}

}  // namespace

// Calls the callback with a temporary directory that shares `entry`, whose
// reference the caller took; both references are given back here. Runs
// without the mutex.
void DirectoryWatcher::Report(NotificationEntry* entry, notification_callback* callback) noexcept {
  bool handedOver = false;
  try {
    posix_dir changed(entry->path);
    changed.notification_ = entry;  // its destructor gives the reference back
    handedOver = true;
    callback->Notify(&changed);
  } catch (const Common::Error& error) {
    QEL_TRACE("The change callback of '%s' failed: %s", entry->path.c_str(),
              Common::FormatError(error).c_str());
  } catch (...) {
    QEL_TRACE("The change callback of '%s' failed", entry->path.c_str());
  }
  if (!handedOver) {
    notification_callback* freed;
    {
      Common::MutexLocker lock(&watcher.mutex);
      freed = GiveBackLocked(entry);
    }
    Release(freed);
  }
  callback->Release();
}

uint32_t DirectoryWatcher::Watch(void*) {
  Common::LockMutex(&watcher.mutex);
  while (!watcher.stop) {
    if (!watcher.head) {
      pthread_cond_wait(&watcher.wakeUp, &watcher.mutex);
      continue;
    }
    NotificationEntry* entry = watcher.head;
    watcher.head = entry->next;  // the next look goes to the next entry
    WatchedTime seen = LookAt(entry->path);
    if (seen != entry->last) {
      bool firstLook = entry->last == kNeverLooked;
      entry->last = seen;
      // The state found when the watch began is no change.
      if (!firstLook) {
        UnqueueLocked(entry);
        ++entry->references;
        notification_callback* callback = entry->callback;
        callback->AddRef();
        Common::UnlockMutex(&watcher.mutex);
        Report(entry, callback);
        Common::LockMutex(&watcher.mutex);
        if (watcher.stop) break;
        if (!watcher.head) continue;
      }
    }
    uint32_t interval = std::max<uint32_t>(100, 1000 / std::max<uint32_t>(watcher.queued, 1));
    Common::WaitUntil(&watcher.wakeUp, &watcher.mutex, Common::MonotonicDeadline(interval));
  }
  Common::UnlockMutex(&watcher.mutex);
  return 0;
}

Common::Error DirectoryWatcher::Enable(posix_dir& directory, notification_callback* callback) {
  notification_callback* replaced;
  {
    Common::MutexLocker lock(&watcher.mutex);
    if (!directory.notification_) {
      auto entry = std::make_unique<NotificationEntry>(directory.Path());
      if (!watcher.thread) {
        try {
          watcher.thread = new Common::Thread(Watch, nullptr);
        } catch (const Common::Error& error) {
          return error;
        }
      }
      directory.notification_ = entry.release();
    }
    NotificationEntry* entry = directory.notification_;
    // The new reference first: the callback may be the one the entry holds.
    callback->AddRef();
    replaced = entry->callback;
    entry->callback = callback;
    if (!entry->queued) QueueLocked(entry);
  }
  Release(replaced);
  return Common::kNoError;
}

void DirectoryWatcher::Disable(posix_dir& directory) noexcept {
  if (!directory.notification_) return;
  notification_callback* freed;
  {
    Common::MutexLocker lock(&watcher.mutex);
    freed = GiveBackLocked(directory.notification_);
    directory.notification_ = nullptr;
  }
  Release(freed);
}

void DirectoryWatcher::Resume(posix_dir& directory) noexcept {
  Common::MutexLocker lock(&watcher.mutex);
  NotificationEntry* entry = directory.notification_;
  if (entry && !entry->queued) QueueLocked(entry);
}

void DirectoryWatcher::Stop() noexcept {
  std::unique_ptr<Common::Thread> thread;
  {
    Common::MutexLocker lock(&watcher.mutex);
    if (!watcher.thread) return;
    watcher.stop = true;
    thread.reset(watcher.thread);
    watcher.thread = nullptr;
    pthread_cond_signal(&watcher.wakeUp);
  }
  thread->Join();
}
