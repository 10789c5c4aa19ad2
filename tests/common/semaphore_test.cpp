/*
 * Tests Semaphore. Posts add to the count and each wait takes one. A post from another thread
 * releases a blocked wait. A timed wait keeps waiting through signal deliveries for its full time.
 * Creating or posting beyond SEM_VALUE_MAX throws an Error whose inner kErrno error carries the
 * system number and its text.
 */
#include "core/common/semaphore.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <semaphore.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>

#include "common/thread_probe.h"
#include "core/common/error.h"
#include "core/common/error_codes.h"
#include "core/common/thread.h"

namespace Common {
namespace {

TEST(SemaphoreTest, CountsPostsAndTakesOneAtATime) {
  Semaphore semaphore(1);
  semaphore.Signal(2);
  // A starting count of 1 plus a post of 2 allows exactly three zero-timeout waits, and the fourth
  // fails.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(semaphore.Wait(0)) << i;
  EXPECT_FALSE(semaphore.Wait(0));
}

uint32_t PostOnce(void* argument) {
  static_cast<Semaphore*>(argument)->Signal();
  return 0;
}

TEST(SemaphoreTest, WaitTakesAPostFromAnotherThread) {
  Semaphore semaphore(0);
  Thread poster(PostOnce, &semaphore);
  semaphore.Wait();
  poster.Join();
  // The blocking Wait consumed the single post, so nothing is left.
  EXPECT_FALSE(semaphore.Wait(0));
}

TEST(SemaphoreTest, TimedWaitRunsItsTimeDespiteSignals) {
  Semaphore semaphore(0);
  auto start = std::chrono::steady_clock::now();
  bool taken;
  {
    // Signals keep reaching this thread during the wait. The 190 ms bound leaves timer slack below
    // 200 ms, and the delivery count shows that signals really arrived.
    TestProbe::SignalPoker poker(pthread_self());
    taken = semaphore.Wait(200);
  }
  EXPECT_FALSE(taken);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
  EXPECT_GT(TestProbe::SignalPoker::Deliveries().load(), 0);
}

TEST(SemaphoreTest, FailuresCarryTheSystemErrorNumber) {
  struct Case {
    const char* what;
    std::function<void()> act;
    uint32_t code;
    const char* function;
    int number;
  } cases[] = {
      {"count above the maximum", [] { Semaphore s(static_cast<uint32_t>(SEM_VALUE_MAX) + 1); },
       CoreError::kSemaphoreCreate, "Semaphore", EINVAL},
      {"post beyond the maximum",
       [] {
         // SEM_VALUE_MAX is the highest count, so one more post overflows.
         Semaphore s(SEM_VALUE_MAX);
         s.Signal();
       },
       CoreError::kSemaphorePost, "Signal", EOVERFLOW},
  };
  for (const Case& c : cases) {
    try {
      c.act();
      ADD_FAILURE() << c.what << ": no error";
    } catch (const Error& error) {
      EXPECT_EQ(error.Code(), c.code) << c.what;
      EXPECT_STREQ(error.Location().function, c.function) << c.what;
      // Both failures must be located in the Unix implementation file.
      EXPECT_STREQ(error.Location().file, "core/common/unix/semaphore_unix") << c.what;
      EXPECT_EQ(error.InnerError().Code(), CoreError::kErrno) << c.what;
      EXPECT_EQ(error.InnerError().GetNumberParameter("code"), static_cast<uint64_t>(c.number)) << c.what;
      EXPECT_EQ(error.InnerError().GetMessage(), TestProbe::Widen(strerror(c.number))) << c.what;
    }
  }
}

}  // namespace
}  // namespace Common
