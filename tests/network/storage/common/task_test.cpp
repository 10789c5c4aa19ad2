#include "core/network/storage/common/task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/common/error.h"
#include "core/common/event.h"
#include "core/common/semaphore.h"
#include "core/common/trace_sink.h"
#include "core/network/storage/common/task_id.h"
#include "common/trace_capture.h"

QEL_ERROR_SOURCE_UNIT("tests/network/storage/common/task_test");

// The trace level is read once per process, so it is set before anything runs.
static const int kTraceLevelSet = setenv("ZAV_TRACE_LEVEL", "info", 1);

namespace Network::Storage {
namespace {

constexpr int kWorkers = 32;
constexpr int64_t kTenMinutes = 600000;

// The message part of each line, after "file:line: ".
std::vector<std::string> Messages(const std::vector<std::string>& lines) {
  std::vector<std::string> messages;
  for (const std::string& line : lines) {
    size_t separator = line.find(": ");
    messages.push_back(separator == std::string::npos ? line : line.substr(separator + 2));
  }
  return messages;
}

// Records the order in which tasks run.
class Journal {
 public:
  void Add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(entry);
  }
  std::vector<std::string> Entries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

// A manager with all but `free` workers held by blocking tasks, so that what
// is posted next runs on the free workers in ready-queue order.
class HeldManager {
 public:
  explicit HeldManager(int free) : manager_(CreateTaskManager()), release_(true, false), started_(0) {
    for (int i = 0; i < kWorkers - free; ++i) {
      manager_->Post([this] {
        started_.Signal();
        release_.Wait();
      });
    }
    for (int i = 0; i < kWorkers - free; ++i) started_.Wait();
  }
  ~HeldManager() {
    release_.Set();
    manager_.reset();
  }
  TaskManager& operator*() { return *manager_; }
  TaskManager* operator->() { return manager_.get(); }
  std::shared_ptr<TaskManager>& Pointer() { return manager_; }
  void Release() { release_.Set(); }

 private:
  std::shared_ptr<TaskManager> manager_;
  Common::Event release_;
  Common::Semaphore started_;
};

TEST(TaskIdTest, CountsUpFromOneAndSkipsZeroOnWrap) {
  EXPECT_EQ(NextTaskId(0), 1u);
  EXPECT_EQ(NextTaskId(41), 42u);
  EXPECT_EQ(NextTaskId(UINT64_MAX - 1), UINT64_MAX);
  EXPECT_EQ(NextTaskId(UINT64_MAX), 1u);
}

TEST(TaskManagerTest, TasksStartInDueOrderThenInsertionOrder) {
  HeldManager manager(/*free=*/1);
  Journal journal;
  Common::Event last(true, false);
  struct Case {
    const char* name;
    int64_t delayMs;
  };
  // Immediate tasks go straight to the ready queue; the delayed ones reach
  // it through RunAllNow, ordered by due time and, among equal due times, by
  // the order they were scheduled in.
  const Case cases[] = {{"late-1", kTenMinutes}, {"soon-1", kTenMinutes / 2}, {"late-2", kTenMinutes},
                        {"now-0", 0},            {"soon-2", kTenMinutes / 2}, {"now-minus-5", -5}};
  TaskIdSet ids;
  for (const Case& each : cases) {
    std::string name = each.name;
    TaskIdSet before = ids;
    uint64_t id = manager->Schedule([&journal, name] { journal.Add(name); }, each.delayMs, &ids);
    if (each.delayMs < 1) {
      EXPECT_EQ(id, 0u) << name;
      EXPECT_EQ(ids, before) << name;
    } else {
      EXPECT_NE(id, 0u) << name;
      EXPECT_TRUE(ids.contains(id)) << name;
    }
  }
  EXPECT_EQ(ids.size(), 4u);
  manager->RunAllNow();
  manager->Schedule([&] { last.Set(); }, kTenMinutes, nullptr);
  last.Wait();
  EXPECT_EQ(journal.Entries(),
            (std::vector<std::string>{"now-0", "now-minus-5", "soon-1", "soon-2", "late-1", "late-2"}));
}

TEST(TaskManagerTest, EmptyTasksAreIgnored) {
  auto manager = CreateTaskManager();
  TaskIdSet ids{7};
  manager->Post(Task());
  EXPECT_EQ(manager->Schedule(Task(), 5, &ids), 0u);
  EXPECT_EQ(ids, TaskIdSet{7});
  // The ignored tasks must not reach a worker as a stop marker: the manager
  // still runs tasks.
  std::atomic<int> ran{0};
  for (int i = 0; i < kWorkers + 1; ++i) manager->Post([&] { ++ran; });
  manager.reset();
  EXPECT_EQ(ran.load(), kWorkers + 1);
}

TEST(TaskManagerTest, ScheduleKeepsOnlyPendingIdsAndCancelCountsWhatItRemoved) {
  auto manager = CreateTaskManager();
  Common::Event ran(true, false);
  TaskIdSet ids;
  uint64_t first = manager->Schedule([&] { ran.Set(); }, 1, &ids);
  ASSERT_TRUE(ran.Wait());
  std::atomic<int> cancelledRuns{0};
  uint64_t second = manager->Schedule([&] { ++cancelledRuns; }, kTenMinutes, &ids);
  uint64_t third = manager->Schedule([&] { ++cancelledRuns; }, kTenMinutes, &ids);
  EXPECT_NE(first, second);
  EXPECT_EQ(ids, (TaskIdSet{second, third}));

  EXPECT_EQ(manager->Cancel(ids), 2u);
  EXPECT_EQ(ids, (TaskIdSet{second, third}));
  EXPECT_EQ(manager->Cancel(ids), 0u);
  EXPECT_EQ(manager->Cancel(TaskIdSet{first, 999999}), 0u);

  // Cancelled tasks stay cancelled even when everything becomes due.
  manager->RunAllNow();
  manager.reset();
  EXPECT_EQ(cancelledRuns.load(), 0);
}

TEST(TaskManagerTest, ReleaseRunsWhatIsReadyAndNeverWhatIsDelayed) {
  HeldManager manager(/*free=*/0);
  std::atomic<int> readyRuns{0};
  std::atomic<bool> delayedRan{false};
  for (int i = 0; i < 10; ++i) manager->Post([&] { ++readyRuns; });
  // A task that posts while the manager drains is run as well.
  TaskManager* raw = &*manager;
  manager->Post([&readyRuns, raw] { raw->Post([&readyRuns] { ++readyRuns; }); });
  manager->Schedule([&] { delayedRan = true; }, kTenMinutes, nullptr);

  std::thread releaser([&] { manager.Release(); });
  manager.Pointer().reset();  // returns once every thread has been joined
  releaser.join();
  EXPECT_EQ(readyRuns.load(), 11);
  EXPECT_FALSE(delayedRan.load());
}

// Sets an event when the last copy of the task holding it is destroyed.
struct DestroyedSignal {
  explicit DestroyedSignal(Common::Event& event) : event(event) {}
  ~DestroyedSignal() { event.Set(); }
  Common::Event& event;
};

TEST(TaskManagerTest, LastReferenceDroppedByItsOwnTaskStopsOnAnotherThread) {
  auto manager = CreateTaskManager();
  Common::Event destroyed(true, false);
  auto signal = std::make_shared<DestroyedSignal>(destroyed);
  // Held only by the manager: destroyed with it, once it has stopped.
  manager->Schedule([signal] {}, kTenMinutes, nullptr);
  signal.reset();
  TaskManager* raw = manager.get();
  raw->Post([owner = std::move(manager)]() mutable { owner.reset(); });
  EXPECT_TRUE(destroyed.Wait());
}

TEST(TaskManagerTest, RaisedLimitStartsMoreWorkers) {
  auto manager = CreateTaskManager();
  constexpr int kMore = kWorkers + 8;
  manager->SetMaxThreads(kMore);
  manager->SetMaxThreads(1);  // a lower limit stops nobody
  // Every task blocks until all have started: only kMore workers at once
  // let them all start.
  Common::Event release(true, false);
  Common::Semaphore started(0);
  for (int i = 0; i < kMore; ++i) {
    manager->Post([&] {
      started.Signal();
      release.Wait();
    });
  }
  for (int i = 0; i < kMore; ++i) started.Wait();
  release.Set();
  manager.reset();
}

class TaskTraceTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kTraceLevelSet, 0);
    previous_ = Common::SetTraceSink(&sink_);
  }
  void TearDown() override { Common::SetTraceSink(previous_); }
  TestTrace::CapturingSink sink_;
  Common::TraceSink* previous_ = nullptr;
};

TEST_F(TaskTraceTest, SafeExecuteContainsErrorsAndStandardExceptionsAndRethrowsTheRest) {
  SafeExecute([] { throw Common::Error(0x40003, QEL_LOCATION); });
  SafeExecute([] { throw std::runtime_error("boom"); });
  SafeExecute(Task());
  EXPECT_THROW(SafeExecute([] { throw 42; }), int);

  auto messages = Messages(sink_.Lines());
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0].rfind("Unexpected: 'Error: 0x00040003", 0), 0u) << messages[0];
  EXPECT_EQ(messages[1], "Unexpected std::exception: 'boom'");
  EXPECT_EQ(messages[2].rfind("Unexpected std::exception: '", 0), 0u) << messages[2];
  EXPECT_EQ(messages[3], "Unknown exception, rethrowing");
  for (const std::string& line : sink_.Lines()) {
    EXPECT_EQ(line.rfind("core/network/storage/common/task:", 0), 0u) << line;
  }
}

TEST_F(TaskTraceTest, ThrowingTasksLeaveEveryWorkerServing) {
  auto manager = CreateTaskManager();
  // More throwing tasks than workers: a worker lost to any of them would
  // leave the last task unrun.
  for (int i = 0; i < kWorkers; ++i) manager->Post([] { throw 42; });
  for (int i = 0; i < kWorkers; ++i) manager->Post([] { throw Common::Error(0x40003, QEL_LOCATION); });
  std::atomic<int> after{0};
  for (int i = 0; i < kWorkers; ++i) manager->Post([&] { ++after; });
  manager.reset();
  EXPECT_EQ(after.load(), kWorkers);
}

// The pooled threads are not joined: the test waits for the trace line of the
// throwing one, so that no line of it reaches a later test's sink.
TEST_F(TaskTraceTest, RunOnNewThreadRunsOnAnotherThreadAndContainsWhatItThrows) {
  Common::Event ran(true, false);
  std::atomic<bool> otherThread{false};
  pthread_t caller = pthread_self();
  RunOnNewThread([] { throw 42; });
  RunOnNewThread([&] {
    otherThread = !pthread_equal(pthread_self(), caller);
    ran.Set();
  });
  ASSERT_TRUE(ran.Wait());
  EXPECT_TRUE(otherThread.load());
  EXPECT_TRUE(sink_.AwaitLineContaining("Unknown exception, rethrowing"));
}

TEST(TickCountTest, IsTheWallClockInMilliseconds) {
  // Not time(): it reads a coarser clock, which may still show the previous
  // second when the tick count already shows the next.
  auto wallMs = [] {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  };
  int64_t before = wallMs();
  int64_t tick = GetTickCount();
  int64_t after = wallMs();
  EXPECT_GE(tick, before);
  EXPECT_LE(tick, after);
}

}  // namespace
}  // namespace Network::Storage
