/*
 * Tests ThreadPoolImpl and the shared DefaultThreadPool by counting the process's threads and
 * recording which thread ran each task. Run gives a task to an idle worker or starts a new one,
 * and returns a ThreadAccessor. A worker is reused only after its task has returned and its
 * accessor is gone; after twenty tasks, sixteen workers stay parked. Further tests cover per-task
 * priority, a worker that cannot start, a pool closed or destroyed while a task runs, and calls to
 * the default pool during process exit.
 */
#include "core/common/thread_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "common/thread_probe.h"
#include "core/common/error.h"
#include "core/common/error_codes.h"
#include "core/common/event.h"
#include "core/common/semaphore.h"

namespace Common {
namespace {

using TestProbe::AwaitThreadCount;
using TestProbe::BaselineThreadCount;
using TestProbe::CountThreads;

// Tasks report where they ran; gated ones then wait for `go`.
struct Gate {
  Event go{true, false};
  // Counts the tasks that have reached the gate, so the test can wait until all of them are
  // running.
  Semaphore started{0};
};

struct TaskRecord {
  Gate* gate = nullptr;  // null: return at once
  uint32_t value = 0;
  // The kernel thread id, compared across tasks to tell which worker ran each one.
  pid_t tid = 0;
  pthread_t self{};
};

uint32_t RecordedTask(void* argument) {
  auto* record = static_cast<TaskRecord*>(argument);
  record->tid = gettid();
  // Compared with the accessor's GetHandle to check that the handle names the worker thread.
  record->self = pthread_self();
  if (record->gate) {
    record->gate->started.Signal();
    record->gate->go.Wait();
  }
  return record->value;
}

TEST(ThreadPoolTest, TwentyTasksUseTwentyWorkersAndSixteenStayParked) {
  int base = BaselineThreadCount();
  {
    ThreadPoolImpl pool;
    Gate gate;
    std::vector<TaskRecord> records(20, TaskRecord{&gate});
    std::vector<std::unique_ptr<ThreadAccessor>> tasks;
    for (TaskRecord& record : records) tasks.push_back(pool.Run(RecordedTask, &record, kPriorityNormal));
    // Waits for all twenty to start, so each one holds its own worker while the threads are
    // counted.
    for (size_t i = 0; i < records.size(); ++i) gate.started.Wait();
    EXPECT_EQ(CountThreads(), base + 20);
    std::set<pid_t> first;
    for (const TaskRecord& record : records) first.insert(record.tid);
    EXPECT_EQ(first.size(), 20u);

    gate.go.Set();
    for (auto& task : tasks) task->Join();
    // Dropping the accessors of finished tasks is what lets their workers park.
    tasks.clear();
    // Four workers end instead of parking. AwaitThreadCount waits for the count to settle on the
    // expected value.
    EXPECT_EQ(AwaitThreadCount(base + 16), base + 16);

    Gate again;
    std::vector<TaskRecord> reused(16, TaskRecord{&again});
    for (TaskRecord& record : reused) tasks.push_back(pool.Run(RecordedTask, &record, kPriorityNormal));
    for (size_t i = 0; i < reused.size(); ++i) again.started.Wait();
    EXPECT_EQ(CountThreads(), base + 16);
    // Every reused task runs on one of the first twenty workers, so no new thread is started.
    for (const TaskRecord& record : reused) EXPECT_EQ(first.count(record.tid), 1u) << record.tid;
    again.go.Set();
    for (auto& task : tasks) task->Join();
    tasks.clear();
  }
  // Destroying the pool ends the parked workers.
  EXPECT_EQ(AwaitThreadCount(base), base);
}

TEST(ThreadPoolTest, AKeptAccessorKeepsItsWorkerOutOfTheIdleStack) {
  ThreadPoolImpl pool;
  TaskRecord a{nullptr, 5}, b, c;
  auto first = pool.Run(RecordedTask, &a, kPriorityNormal);
  first->Join();
  EXPECT_EQ(first->GetExitCode(), 5);
  EXPECT_TRUE(pthread_equal(first->GetHandle(), a.self));

  auto second = pool.Run(RecordedTask, &b, kPriorityNormal);
  second->Join();
  // The accessor for a still exists, so its worker is not idle and b needs a new worker.
  EXPECT_NE(b.tid, a.tid);

  first.reset();
  auto third = pool.Run(RecordedTask, &c, kPriorityNormal);
  third->Join();
  // Once that accessor is dropped, its worker is handed out again.
  EXPECT_EQ(c.tid, a.tid);
}

TEST(ThreadPoolTest, TheAccessorReportsARunningTask) {
  ThreadPoolImpl pool;
  Gate gate;
  TaskRecord record{&gate, 77};
  auto task = pool.Run(RecordedTask, &record, kPriorityBelowNormal);
  gate.started.Wait();
  EXPECT_FALSE(task->Wait(0));
  // A task that is still running reports an exit code of -1.
  EXPECT_EQ(task->GetExitCode(), -1);
  EXPECT_EQ(task->GetPriority(), kPriorityBelowNormal);
  task->Terminate();
  task->SetPriority(kPriorityHighest);
  EXPECT_FALSE(task->Wait(0));
  // Terminate and SetPriority leave a pooled task running at its original priority.
  EXPECT_EQ(task->GetPriority(), kPriorityBelowNormal);

  gate.go.Set();
  EXPECT_TRUE(task->Wait(600000));
  EXPECT_EQ(task->GetExitCode(), 77);
  EXPECT_TRUE(pthread_equal(task->GetHandle(), record.self));
}

// Calls the std::function passed through the argument. The function must outlive the task, and run
// guarantees this by joining before body goes out of scope.
uint32_t CallFunction(void* argument) { return (*static_cast<std::function<uint32_t()>*>(argument))(); }

int OwnPriority() {
  int policy;
  sched_param parameters;
  pthread_getschedparam(pthread_self(), &policy, &parameters);
  return parameters.sched_priority;
}

TEST(ThreadPoolTest, ATaskRunsAtItsPriorityAndItsWorkerReturnsToNormal) {
  ThreadPoolImpl pool;
  pid_t worker = 0;
  auto run = [&](uint32_t priority, std::function<uint32_t()> body) {
    auto task = pool.Run(CallFunction, &body, priority);
    task->Join();
    EXPECT_EQ(task->GetPriority(), priority);
    return task->GetExitCode();
  };
  int minimum = sched_get_priority_min(SCHED_RR);
  int maximum = sched_get_priority_max(SCHED_RR);
  // Put the worker under a policy with a range of priorities; the pool
  // reuses this one worker for every task below.
  int refused = run(kPriorityNormal, [&] {
    worker = gettid();
    sched_param parameters{};
    parameters.sched_priority = minimum;
    return static_cast<uint32_t>(pthread_setschedparam(pthread_self(), SCHED_RR, &parameters));
  });
  // Without the privilege for SCHED_RR, the priority levels cannot be observed, so the test stops
  // here.
  if (refused != 0) GTEST_SKIP() << "no permission for SCHED_RR";

  struct Case {
    uint32_t level;
    int during;
  } cases[] = {{kPriorityNormal, minimum},  // left untouched
               {kPriorityHighest, maximum},
               {kPriorityNormal, (minimum + maximum) / 2},  // set back after the last task
               {kPriorityLowest, minimum}};
  for (const Case& c : cases) {
    std::atomic<pid_t> ranOn{0};
    int seen = run(c.level, [&] {
      ranOn = gettid();
      return static_cast<uint32_t>(OwnPriority());
    });
    EXPECT_EQ(ranOn.load(), worker);
    EXPECT_EQ(seen, c.during) << c.level;
  }
  // Returns the worker to SCHED_OTHER, whose only static priority is 0.
  run(kPriorityNormal, [] {
    sched_param parameters{};
    return static_cast<uint32_t>(pthread_setschedparam(pthread_self(), SCHED_OTHER, &parameters));
  });
}

TEST(ThreadPoolTest, DestroyingThePoolWhileATaskRunsEndsItsWorkerLater) {
  // A worker that ends alone may touch its task's state until its last
  // moment, which nobody joins, so that state is never destroyed.
  struct Lasting {
    Gate gate;
    TaskRecord record;
  };
  // These records are never deleted, for the reason given above. Each pass of the loop gets its
  // own slot, so the second pass does not overwrite state that the first pass's worker may still
  // touch.
  static Lasting* const lasting = new Lasting[2];
  for (bool dropAccessorFirst : {true, false}) {
    SCOPED_TRACE(dropAccessorFirst ? "accessor dropped first" : "task returned first");
    int base = BaselineThreadCount();
    auto pool = std::make_unique<ThreadPoolImpl>();
    Gate& gate = lasting[dropAccessorFirst].gate;
    TaskRecord& record = lasting[dropAccessorFirst].record;
    record = TaskRecord{&gate, 3};
    auto running = pool->Run(RecordedTask, &record, kPriorityNormal);
    gate.started.Wait();
    TaskRecord quick;
    auto parked = pool->Run(RecordedTask, &quick, kPriorityNormal);
    parked->Join();
    parked.reset();
    // Two workers now exist: one runs the gated task and one is parked.
    EXPECT_EQ(CountThreads(), base + 2);

    pool.reset();
    // Destroying the pool ends the parked worker at once, while the running one remains.
    EXPECT_EQ(AwaitThreadCount(base + 1), base + 1);
    if (dropAccessorFirst) {
      running.reset();
      gate.go.Set();
    } else {
      gate.go.Set();
      running->Join();
      EXPECT_EQ(running->GetExitCode(), 3);
      running.reset();
    }
    // In both orders, the worker ends once its task has returned and its accessor is gone.
    EXPECT_EQ(AwaitThreadCount(base), base);
  }
}

TEST(ThreadPoolTest, AWorkerThatCannotStartIsReportedAndDiscarded) {
  ThreadPoolImpl pool;
  int base = BaselineThreadCount();
  TaskRecord record;
  Error caught;
  {
    TestProbe::UnstartableThreads unstartable;
    // While this guard exists, the test expects thread creation to fail with EAGAIN.
    ASSERT_TRUE(unstartable.Ok());
    try {
      pool.Run(RecordedTask, &record, kPriorityNormal);
      ADD_FAILURE() << "a worker started";
    } catch (const Error& error) {
      caught = error;
    }
  }
  EXPECT_EQ(caught.Code(), CoreError::kThreadCreate);
  EXPECT_EQ(caught.InnerError().GetNumberParameter("code"), static_cast<uint64_t>(EAGAIN));
  // The failed worker left no thread behind.
  EXPECT_EQ(CountThreads(), base);

  auto task = pool.Run(RecordedTask, &record, kPriorityNormal);
  task->Join();
  // The pool still works afterwards and starts a fresh worker.
  EXPECT_EQ(CountThreads(), base + 1);
}

TEST(ThreadPoolTest, AClosedPoolStartsNothingAndItsRunningTaskStillEnds) {
  ThreadPoolImpl pool;
  int base = BaselineThreadCount();
  Gate gate;
  TaskRecord parked, running{&gate, 5}, late;
  pool.Run(RecordedTask, &parked, kPriorityNormal)->Join();
  auto task = pool.Run(RecordedTask, &running, kPriorityNormal);
  gate.started.Wait();
  // The first worker is busy, so this task starts a second worker, which parks after its accessor
  // is dropped.
  auto idle = pool.Run(RecordedTask, &parked, kPriorityNormal);
  idle->Join();
  idle.reset();
  EXPECT_EQ(AwaitThreadCount(base + 2), base + 2);
  pool.Close();
  // Close ends the idle worker at once.
  EXPECT_EQ(AwaitThreadCount(base + 1), base + 1) << "the idle worker ended";
  try {
    pool.Run(RecordedTask, &late, kPriorityNormal);
    ADD_FAILURE() << "a closed pool started a task";
  } catch (const Error& error) {
    EXPECT_EQ(error.Code(), CoreError::kThreadCreate);
  }
  gate.go.Set();
  task->Join();
  EXPECT_EQ(task->GetExitCode(), 5);
  task.reset();
  // A worker whose task ends after Close exits instead of parking.
  EXPECT_EQ(AwaitThreadCount(base), base) << "the running worker ended instead of parking";
  // The refused task never ran.
  EXPECT_EQ(late.tid, 0);
}

TEST(DefaultThreadPoolTest, CreateThreadRunsOnTheSharedPoolAndReusesItsWorkers) {
  EXPECT_EQ(&DefaultThreadPool::Instance(), &DefaultThreadPool::Instance());
  TaskRecord first{nullptr, 1}, second{nullptr, 2};
  auto task = CreateThread(RecordedTask, &first, kPriorityNormal);
  task->Join();
  EXPECT_EQ(task->GetExitCode(), 1);
  task.reset();
  task = CreateThread(RecordedTask, &second, kPriorityNormal);
  task->Join();
  EXPECT_EQ(task->GetExitCode(), 2);
  // Dropping the first accessor let the shared pool give its worker to the second task.
  EXPECT_EQ(second.tid, first.tid);
}

// Destroyed after the default pool when built before it.
struct AsksForThePoolAtExit {
  ~AsksForThePoolAtExit() { DefaultThreadPool::Instance(); }
};

TEST(DefaultThreadPoolDeathTest, AskingForThePoolAfterItWasDestroyedAborts) {
  // The threadsafe style runs the statement in a freshly started process. There, late is built
  // before the pool's first use, so exit destroys it after the pool.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static AsksForThePoolAtExit late;
        DefaultThreadPool::Instance();
        exit(0);
      },
      testing::KilledBySignal(SIGABRT), "");
}

// Destroyed after the default pool when built before it: a host thread
// that calls in while the process exits.
struct CreatesAThreadAtExit {
  ~CreatesAThreadAtExit() {
    TaskRecord record;
    try {
      CreateThread(RecordedTask, &record, kPriorityNormal);
      // Exit code 3 marks a call that did not throw, and 4 marks a different error.
      _exit(3);
    } catch (const Error& error) {
      _exit(error.Code() == CoreError::kThreadCreate ? 0 : 4);
    }
  }
};

TEST(DefaultThreadPoolDeathTest, CreateThreadAfterThePoolWasDestroyedThrowsInsteadOfAborting) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The first CreateThread builds the pool after late, so at exit the pool is gone before late's
  // destructor calls CreateThread, which must throw kThreadCreate.
  EXPECT_EXIT(
      {
        static CreatesAThreadAtExit late;
        static TaskRecord first;
        CreateThread(RecordedTask, &first, kPriorityNormal)->Join();
        exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace Common
