/*
 * Tests the Event type. An automatic-reset event lets one Wait through per Set and then clears, a
 * manual-reset event stays set until Reset, and a Set with nobody waiting is kept for the next
 * Wait. Waiter threads report through a semaphore and an atomic count, so the main thread can tell
 * how many of them woke for each Set. A failing timed wait is forced through this program's own
 * pthread_cond_clockwait, and the test checks that Wait throws an error chain that ends in the
 * errno record.
 */
#include "core/common/event.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "common/thread_probe.h"
#include "core/common/error.h"
#include "core/common/error_codes.h"
#include "core/common/semaphore.h"
#include "core/common/thread.h"

// A real condition variable cannot be made to fail on demand, so this test
// program stands in front of libc's timed condition wait: on a thread that
// asks for it, the wait fails at once with EINVAL.
namespace {
// The flag is per thread, so only the thread that sets it sees failing waits, and waiter threads
// in other tests are not affected.
thread_local bool gFailTimedWait = false;
}

extern "C" int pthread_cond_clockwait(pthread_cond_t* condition, pthread_mutex_t* mutex,
                                      clockid_t clock, const struct timespec* deadline) {
  using Real = int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*);
  // RTLD_NEXT finds the next definition after this program's, which is libc's. The function-local
  // static resolves it once, on the first call.
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "pthread_cond_clockwait"));
  // Returns before calling libc, so no waiting takes place.
  if (gFailTimedWait) return EINVAL;
  return real(condition, mutex, clock, deadline);
}

namespace Common {
namespace {

TEST(EventTest, ASetWithNobodyWaitingIsKeptAccordingToTheResetMode) {
  // Each case gives the reset mode, the initial state, whether Set comes before any wait, whether
  // Reset comes before the third wait, and the expected Wait(0) results. For example, an automatic
  // event that is set once gives true and then false, while a manual event stays true until it is
  // reset.
  struct Case {
    bool manualReset;
    bool initialState;
    bool setFirst;
    bool resetAfterTwo;
    std::vector<bool> waits;  // results of Wait(0), in order
  } cases[] = {
      {false, false, true, false, {true, false}},
      {false, true, false, false, {true, false}},
      {false, false, false, false, {false}},
      {true, false, true, true, {true, true, false}},
      {true, true, false, false, {true, true, true}},
  };
  for (const Case& c : cases) {
    Event event(c.manualReset, c.initialState);
    if (c.setFirst) event.Set();
    for (size_t i = 0; i < c.waits.size(); ++i) {
      if (i == 2 && c.resetAfterTwo) event.Reset();
      EXPECT_EQ(event.Wait(0), c.waits[i]) << "manual " << c.manualReset << " wait " << i;
    }
  }
}

TEST(EventTest, TimedWaitGivesUpAndASetAfterwardsIsNotLost) {
  Event event(false, false);
  // The 20 ms wait times out, and the Set after it must still be seen by the next Wait.
  EXPECT_FALSE(event.Wait(20));
  event.Set();
  EXPECT_TRUE(event.Wait(0));
  EXPECT_FALSE(event.Wait(0));
}

// Shared by the main thread and the waiter threads: woken is signalled once for each waiter that
// returns, count tallies them, and limit is the time passed to Wait.
struct Waiters {
  explicit Waiters(bool manualReset) : event(manualReset, false) {}
  Event event;
  Semaphore woken{0};
  std::atomic<int> count{0};
  uint32_t limit = Event::kInfinite;
};

uint32_t WaitOnce(void* argument) {
  auto* waiters = static_cast<Waiters*>(argument);
  bool fired = waiters->event.Wait(waiters->limit);
  waiters->count.fetch_add(1);
  waiters->woken.Signal();
  // Returns 1 when the Wait saw the event; that value becomes the thread's exit code.
  return fired ? 1 : 0;
}

std::vector<std::unique_ptr<Thread>> StartWaiters(Waiters* waiters, int n) {
  std::vector<std::unique_ptr<Thread>> threads;
  for (int i = 0; i < n; ++i) threads.push_back(std::make_unique<Thread>(WaitOnce, waiters));
  return threads;
}

TEST(EventTest, AnAutomaticResetEventReleasesOneWaiterPerSet) {
  Waiters waiters(false);
  // A long limit keeps any waiter that has not been released blocked through all the checks,
  // rather than letting it time out.
  waiters.limit = 600000;
  auto threads = StartWaiters(&waiters, 3);
  for (int i = 1; i <= 3; ++i) {
    waiters.event.Set();
    waiters.woken.Wait();
    // Once one waiter has reported, a 30 ms wait on the semaphore must time out, which shows that
    // the Set released only one waiter.
    EXPECT_FALSE(waiters.woken.Wait(30)) << "a second waiter woke for Set " << i;
    EXPECT_EQ(waiters.count.load(), i);
  }
  for (auto& thread : threads) {
    thread->Join();
    EXPECT_EQ(thread->GetExitCode(), 1);
  }
  // Each of the three Sets was taken by a waiter, so the event is clear.
  EXPECT_FALSE(waiters.event.Wait(0));
}

TEST(EventTest, AManualResetEventReleasesEveryWaiterAndStaysSet) {
  Waiters waiters(true);
  auto threads = StartWaiters(&waiters, 3);
  waiters.event.Set();
  for (int i = 0; i < 3; ++i) waiters.woken.Wait();
  for (auto& thread : threads) {
    thread->Join();
    EXPECT_EQ(thread->GetExitCode(), 1);
  }
  // A manual event is still set after it has released every waiter.
  EXPECT_TRUE(waiters.event.Wait(0));
}

TEST(EventTest, AFailedWaitLeavesTheEventAndReportsTheCause) {
  Event event(false, false);
  Error caught;
  // Only this thread's timed waits fail, so Wait(1000) returns at once with EINVAL from the
  // condition wait.
  gFailTimedWait = true;
  try {
    event.Wait(1000);
    ADD_FAILURE() << "the wait succeeded";
  } catch (const Error& error) {
    caught = error;
  }
  gFailTimedWait = false;

  EXPECT_EQ(caught.Code(), CoreError::kEventWait);
  EXPECT_STREQ(caught.Location().function, "Wait");
  // The chain is three deep: the event's error, the condition error raised in the Unix event
  // source, and the errno record holding EINVAL with its strerror text.
  Error condition = caught.InnerError();
  EXPECT_EQ(condition.Code(), CoreError::kCondition);
  EXPECT_STREQ(condition.Location().function, "Wait");
  EXPECT_STREQ(condition.Location().file, "core/common/unix/event_unix");
  EXPECT_EQ(condition.InnerError().GetNumberParameter("code"), static_cast<uint64_t>(EINVAL));
  EXPECT_EQ(condition.InnerError().GetMessage(), TestProbe::Widen(strerror(EINVAL)));
  // Nobody waits any more: the Set is kept for the next Wait.
  event.Set();
  EXPECT_TRUE(event.Wait(0));
}

}  // namespace
}  // namespace Common
