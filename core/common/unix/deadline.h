// Internal: deadlines and condition variables on the monotonic clock, so that
// a change of the time of day neither shortens nor stretches a timed wait.
#pragma once

#include <pthread.h>
#include <time.h>

#include <cstdint>

namespace Common {

inline timespec DeadlineAfter(clockid_t clock, uint32_t ms) {
  timespec deadline;
  clock_gettime(clock, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

inline timespec MonotonicDeadline(uint32_t ms) { return DeadlineAfter(CLOCK_MONOTONIC, ms); }

// Waits on `condition` until signalled or the monotonic `deadline` passes.
inline int WaitUntil(pthread_cond_t* condition, pthread_mutex_t* mutex, const timespec& deadline) {
  return pthread_cond_clockwait(condition, mutex, CLOCK_MONOTONIC, &deadline);
}

}  // namespace Common
