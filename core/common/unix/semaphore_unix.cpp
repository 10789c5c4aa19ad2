/*
 * Counts permits with a process-private POSIX semaphore. Each failing call, other than an
 * interruption or a timeout, is thrown as an error built from errno.
 */
#include "core/common/semaphore.h"

#include <cerrno>

#include "core/common/error.h"
#include "core/common/error_codes.h"
#include "core/common/unix/deadline.h"

QEL_ERROR_SOURCE_UNIT("core/common/unix/semaphore_unix");

namespace Common {

Semaphore::Semaphore(uint32_t count) {
  if (sem_init(&semaphore_, 0, count) != 0) {
    ThrowError(MakeErrnoError(CoreError::kSemaphoreCreate, QEL_LOCATION));
  }
}

Semaphore::~Semaphore() { sem_destroy(&semaphore_); }

void Semaphore::Signal() {
  if (sem_post(&semaphore_) != 0) ThrowError(MakeErrnoError(CoreError::kSemaphorePost, QEL_LOCATION));
}

void Semaphore::Signal(uint32_t n) {
  // Posts one at a time; if a post throws, the posts before it stay.
  for (uint32_t i = 0; i < n; ++i) Signal();
}

void Semaphore::Wait() {
  while (sem_wait(&semaphore_) != 0) {
    if (errno != EINTR) ThrowError(MakeErrnoError(CoreError::kSemaphoreWait, QEL_LOCATION));
  }
}

bool Semaphore::Wait(uint32_t ms) {
  // sem_timedwait measures against the time of day.
  timespec deadline = DeadlineAfter(CLOCK_REALTIME, ms);
  // The deadline is fixed once, so retries after EINTR do not lengthen the total wait. An ms of 0
  // gives a deadline that has already passed, so the call only tries once.
  while (sem_timedwait(&semaphore_, &deadline) != 0) {
    if (errno == ETIMEDOUT) return false;
    if (errno != EINTR) ThrowError(MakeErrnoError(CoreError::kSemaphoreWait, QEL_LOCATION));
  }
  return true;
}

}  // namespace Common
