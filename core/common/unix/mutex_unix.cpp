/*
 * Wraps pthread mutexes: each mutex set up by InitMutex is recursive, the plain calls ignore
 * errors, and only MutexLocker turns a failed lock into a thrown error.
 */
#include "core/common/mutex.h"

#include "core/common/error.h"
#include "core/common/error_codes.h"

QEL_ERROR_SOURCE_UNIT("core/common/unix/mutex_unix");

namespace Common {

void InitMutex(pthread_mutex_t* mutex) noexcept {
  *mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
}

void LockMutex(pthread_mutex_t* mutex) noexcept { pthread_mutex_lock(mutex); }

void UnlockMutex(pthread_mutex_t* mutex) noexcept { pthread_mutex_unlock(mutex); }

void DestroyMutex(pthread_mutex_t* mutex) noexcept { pthread_mutex_destroy(mutex); }

MutexLocker::MutexLocker(pthread_mutex_t* mutex) : mutex_(mutex) {
  ThrowIfPthreadError(pthread_mutex_lock(mutex), CoreError::kMutexLock, QEL_LOCATION);
}

}  // namespace Common
