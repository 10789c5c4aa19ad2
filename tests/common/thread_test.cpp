/*
 * Exercises Common::Thread through bodies that block on an Event until the test sets it, so a
 * running thread can be inspected before it returns. The helpers in thread_probe.h read the
 * kernel's view of signal masks and live threads. The exit code reads -1 while a body runs or
 * after Terminate ended it, and otherwise holds the body's u32 result. Further tests cover a start
 * that fails, a thread ending itself or another, destruction while running, priorities and Sleep
 * under signals.
 */
#include "core/common/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "common/thread_probe.h"
#include "core/common/error.h"
#include "core/common/error_codes.h"
#include "core/common/event.h"
#include "core/common/mutex.h"

namespace Common {
namespace {

using TestProbe::AwaitThreadCount;
using TestProbe::BlockedSignals;
using TestProbe::CountThreads;

// A body that records what it sees, then waits for `go`.
struct Probe {
  Event go{true, false};
  std::atomic<uint64_t> blocked{0};
  uint32_t result = 0;
};

uint32_t RunProbe(void* argument) {
  auto* probe = static_cast<Probe*>(argument);
  probe->blocked = BlockedSignals();
  probe->go.Wait();
  return probe->result;
}

// What the kernel reports for a thread that blocked everything it could.
uint64_t FullyBlockedMask() {
  // SIGKILL and SIGSTOP can never be blocked, and the C library may keep some signals of its own
  // out of a mask. The reference is therefore what a real thread reads after blocking everything,
  // not a mask of all ones.
  uint64_t mask = 0;
  std::thread([&] {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, nullptr);
    mask = BlockedSignals();
  }).join();
  return mask;
}

TEST(ThreadTest, RunsTheBodyWithEverySignalBlockedAndKeepsItsResult) {
  uint64_t callerMask = BlockedSignals();
  Probe probe;
  probe.result = 42;
  Thread thread(RunProbe, &probe);
  EXPECT_EQ(BlockedSignals(), callerMask);
  EXPECT_NE(thread.GetHandle(), pthread_t{0});
  EXPECT_FALSE(thread.Wait(0));
  EXPECT_EQ(thread.GetExitCode(), -1);

  probe.go.Set();
  while (!thread.Wait(0)) Sleep(1);
  EXPECT_EQ(thread.GetHandle(), pthread_t{0});
  thread.Join();
  EXPECT_EQ(thread.GetExitCode(), 42);
  EXPECT_EQ(probe.blocked.load(), FullyBlockedMask());
  // SigBlk holds signal n at bit n-1, so SIGTERM (15 on Linux) is bit 14. This shows the reference
  // really blocks ordinary signals, so the equality above cannot pass on an empty mask.
  EXPECT_NE(probe.blocked.load() & (1ull << (SIGTERM - 1)), 0u);
}

TEST(ThreadTest, TimedWaitSeesTheEndOfABodyThatFinishesMeanwhile) {
  Probe probe;
  // All bits set reads back as -1, the same code a running thread reports. The end is therefore
  // shown by Wait's result and the cleared handle, not by the code.
  probe.result = 0xFFFFFFFF;
  Thread thread(RunProbe, &probe);
  probe.go.Set();
  EXPECT_TRUE(thread.Wait(600000));
  EXPECT_EQ(thread.GetExitCode(), -1);  // the body's u32 result, read as i32
  EXPECT_EQ(thread.GetHandle(), pthread_t{0});
}

TEST(ThreadTest, AFailedStartThrowsAndLeavesNothingBehind) {
  int threads = TestProbe::BaselineThreadCount();
  uint64_t callerMask = BlockedSignals();

  Probe probe;
  Error caught;
  {
    // Only for this scope: the default stack size is restored before the checks below, which is
    // why the Error is copied out.
    TestProbe::UnstartableThreads unstartable;
    ASSERT_TRUE(unstartable.Ok());
    try {
      Thread thread(RunProbe, &probe);
      ADD_FAILURE() << "the thread started";
    } catch (const Error& error) {
      caught = error;
    }
  }

  // The outer error names the creation failure and where it was raised. The inner one carries the
  // errno of the start, EAGAIN because the huge default stack cannot be mapped.
  EXPECT_EQ(caught.Code(), CoreError::kThreadCreate);
  EXPECT_STREQ(caught.Location().function, "Thread");
  EXPECT_STREQ(caught.Location().file, "core/common/unix/thread_unix");
  Error cause = caught.InnerError();
  EXPECT_EQ(cause.Code(), CoreError::kErrno);
  int number = static_cast<int>(cause.GetNumberParameter("code"));
  EXPECT_EQ(number, EAGAIN);
  EXPECT_EQ(cause.GetMessage(), TestProbe::Widen(strerror(number)));
  EXPECT_EQ(BlockedSignals(), callerMask);
  EXPECT_EQ(CountThreads(), threads);
}

struct SelfEnding {
  Event go{true, false};
  std::atomic<Thread*> self{nullptr};
  std::atomic<bool> pastTerminate{false};
};

uint32_t EndItself(void* argument) {
  auto* body = static_cast<SelfEnding*>(argument);
  body->go.Wait();
  // Ends the calling thread from inside its own body: nothing after this call runs, so
  // pastTerminate stays false and 7 is never returned.
  body->self.load()->Terminate();
  body->pastTerminate = true;
  return 7;
}

TEST(ThreadTest, AThreadThatEndsItselfLeavesItsStateUsable) {
  SelfEnding body;
  auto thread = std::make_unique<Thread>(EndItself, &body);
  body.self = thread.get();
  body.go.Set();
  EXPECT_TRUE(thread->Wait(600000));
  EXPECT_FALSE(body.pastTerminate.load());
  EXPECT_EQ(thread->GetExitCode(), -1);
  thread.reset();
}

struct Blocked {
  pthread_mutex_t mutex;
  Event never{false, false};
  Event holding{true, false};
  std::atomic<bool> woke{false};
};

uint32_t HoldAndBlock(void* argument) {
  auto* body = static_cast<Blocked*>(argument);
  MutexLocker lock(&body->mutex);
  body->holding.Set();
  body->never.Wait();
  body->woke = true;
  return 1;
}

TEST(ThreadTest, TerminatingAnotherThreadUnwindsItsStack) {
  Blocked body;
  InitMutex(&body.mutex);
  Thread thread(HoldAndBlock, &body);
  body.holding.Wait();
  // By the time Terminate returns the target is over: the handle reads zero at once and a
  // zero-timeout Wait succeeds.
  thread.Terminate();

  EXPECT_EQ(thread.GetHandle(), pthread_t{0});
  EXPECT_TRUE(thread.Wait(0));
  EXPECT_EQ(thread.GetExitCode(), -1);
  EXPECT_FALSE(body.woke.load());
  // The lock the body held was released by unwinding.
  EXPECT_EQ(pthread_mutex_trylock(&body.mutex), 0);
  UnlockMutex(&body.mutex);
  // Its wait left the event: a Set now stays for the next waiter.
  body.never.Set();
  EXPECT_TRUE(body.never.Wait(0));
  thread.Terminate();  // already over: nothing happens
  DestroyMutex(&body.mutex);
}

TEST(ThreadTest, ObjectDestroyedWhileTheThreadRunsLetsItFinishAlone) {
  int threads = TestProbe::BaselineThreadCount();
  // Outlives the detached thread, which nobody joins.
  static Probe& probe = *new Probe;
  { Thread thread(RunProbe, &probe); }
  probe.go.Set();
  EXPECT_EQ(AwaitThreadCount(threads), threads);
}

uint32_t WaitForGo(void* argument) {
  static_cast<Event*>(argument)->Wait();
  return 0;
}

// Under the default policy (SCHED_OTHER on Linux) the minimum and maximum priority are both 0, so
// every level maps to the same value and reads back as the lowest.
TEST(ThreadTest, PrioritiesUnderASinglePriorityPolicyReadBackAsLowest) {
  Event go(true, false);
  Thread thread(WaitForGo, &go);
  for (uint32_t level : {kPriorityHighest, kPriorityBelowNormal, kPriorityNormal, kPriorityLowest}) {
    thread.SetPriority(level);
    EXPECT_EQ(thread.GetPriority(), kPriorityLowest) << level;
  }
  go.Set();
  thread.Join();
  EXPECT_EQ(thread.GetPriority(), kPriorityNormal);  // finished
}

TEST(ThreadTest, PrioritiesMapOntoTheRangeOfARealTimePolicy) {
  Event go(true, false);
  Thread thread(WaitForGo, &go);
  sched_param parameters{};
  parameters.sched_priority = sched_get_priority_min(SCHED_RR);
  if (pthread_setschedparam(thread.GetHandle(), SCHED_RR, &parameters) != 0) {
    go.Set();
    GTEST_SKIP() << "no permission for SCHED_RR";
  }
  // On Linux SCHED_RR spans 1 to 99, so the levels expect 99, 1, (1 + 99) / 2 = 50 and 49.
  int minimum = sched_get_priority_min(SCHED_RR);
  int maximum = sched_get_priority_max(SCHED_RR);
  struct Case {
    uint32_t level;
    int priority;
  } cases[] = {{kPriorityHighest, maximum},
               {kPriorityLowest, minimum},
               {kPriorityNormal, (minimum + maximum) / 2},
               {kPriorityBelowNormal, (minimum + maximum) / 2 - 1}};
  for (const Case& c : cases) {
    thread.SetPriority(c.level);
    int policy = 0;
    ASSERT_EQ(pthread_getschedparam(thread.GetHandle(), &policy, &parameters), 0);
    EXPECT_EQ(policy, SCHED_RR);
    EXPECT_EQ(parameters.sched_priority, c.priority) << c.level;
    EXPECT_EQ(thread.GetPriority(), c.level);
  }
  thread.SetPriority(9);  // unknown level: unchanged
  EXPECT_EQ(thread.GetPriority(), kPriorityBelowNormal);
  go.Set();
  thread.Join();
}

// SIGUSR1 arrives about every 3 ms without SA_RESTART, so the sleep is cut short again and again
// and must resume to last 200 ms in all. The delivery count shows that signals really arrived.
TEST(ThreadTest, SleepOutlastsInterruptingSignals) {
  auto start = std::chrono::steady_clock::now();
  {
    TestProbe::SignalPoker poker(pthread_self());
    Sleep(200);
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_GT(TestProbe::SignalPoker::Deliveries().load(), 0);
  EXPECT_TRUE(pthread_equal(GetCurrentThreadId(), pthread_self()));
}

}  // namespace
}  // namespace Common
