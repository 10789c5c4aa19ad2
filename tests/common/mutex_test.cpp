/*
 * Checks the mutex helpers. InitMutex must give a recursive mutex that another thread cannot take
 * while it is held. A lock that fails must throw an Error that carries kMutexLock, the name of the
 * failing function, and the system error number with its strerror text.
 */
#include "core/common/mutex.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "common/thread_probe.h"
#include "core/common/error.h"
#include "core/common/error_codes.h"

namespace Common {
namespace {

// The probe runs on a fresh thread because a recursive mutex would let its owner take it again. It
// returns 0 or EBUSY, and on success it unlocks at once so the mutex is left as it was found.
int TryLockElsewhere(pthread_mutex_t* mutex) {
  int result = -1;
  std::thread([&] {
    result = pthread_mutex_trylock(mutex);
    if (result == 0) pthread_mutex_unlock(mutex);
  }).join();
  return result;
}

TEST(MutexTest, InitMutexMakesARecursiveMutex) {
  pthread_mutex_t mutex;
  InitMutex(&mutex);
  {
    MutexLocker outer(&mutex);
    MutexLocker inner(&mutex);
    // Both nested lockers succeed on this thread, and the mutex stays held until both have left
    // the scope.
    EXPECT_EQ(TryLockElsewhere(&mutex), EBUSY);
  }
  EXPECT_EQ(TryLockElsewhere(&mutex), 0);
  DestroyMutex(&mutex);
}

TEST(MutexTest, AFailedLockThrowsWithTheErrorNumber) {
  // The system's own number for a lock that would deadlock.
  int deadlock = pthread_join(pthread_self(), nullptr);
  // A zero here would mean the join succeeded, and the expected number would then match a success.
  ASSERT_NE(deadlock, 0);

  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
  pthread_mutex_t mutex;
  pthread_mutex_init(&mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  LockMutex(&mutex);
  try {
    // The mutex is error-checking, so a second lock by its owner fails instead of blocking.
    MutexLocker again(&mutex);
    ADD_FAILURE() << "locked twice";
  } catch (const Error& error) {
    EXPECT_EQ(error.Code(), CoreError::kMutexLock);
    EXPECT_STREQ(error.Location().function, "MutexLocker");
    EXPECT_EQ(error.InnerError().GetNumberParameter("code"), static_cast<uint64_t>(deadlock));
    EXPECT_EQ(error.InnerError().GetMessage(), TestProbe::Widen(strerror(deadlock)));
  }
  // The failed locker held nothing: one unlock frees the mutex.
  UnlockMutex(&mutex);
  EXPECT_EQ(TryLockElsewhere(&mutex), 0);
  DestroyMutex(&mutex);
}

}  // namespace
}  // namespace Common
