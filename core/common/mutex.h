// Mutex helpers over POSIX mutexes.
//
// Every mutex the system creates is recursive: a thread that already holds
// one may lock it again, so a locked section may call back into its own
// object. InitMutex uses the static initialiser, so it cannot fail; the plain
// helpers ignore results, while MutexLocker reports a failed lock.
#pragma once

#include <pthread.h>

namespace Common {

// Initialises `mutex` in place as a recursive mutex.
void InitMutex(pthread_mutex_t* mutex) noexcept;
void LockMutex(pthread_mutex_t* mutex) noexcept;
void UnlockMutex(pthread_mutex_t* mutex) noexcept;
void DestroyMutex(pthread_mutex_t* mutex) noexcept;

// Holds `mutex` for its scope. A failing lock throws Common::Error 0x13 with
// the error number attached; nothing is held then.
class MutexLocker {
 public:
  explicit MutexLocker(pthread_mutex_t* mutex);
  ~MutexLocker() { UnlockMutex(mutex_); }

  MutexLocker(const MutexLocker&) = delete;
  MutexLocker& operator=(const MutexLocker&) = delete;

 private:
  pthread_mutex_t* mutex_;
};

}  // namespace Common
