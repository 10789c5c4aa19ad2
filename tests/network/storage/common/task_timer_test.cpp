#include "core/network/storage/common/task_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "core/common/event.h"
#include "core/common/semaphore.h"
#include "core/network/storage/common/task.h"

namespace Network::Storage {
namespace {

constexpr int kWorkers = 32;
constexpr int64_t kTenMinutes = 600000;

TEST(TaskTimerTest, StopCancelsDelayedTasksWithoutWaitingForThem) {
  auto manager = CreateTaskManager();
  std::atomic<bool> ran{false};
  TaskTimer timer(manager);
  timer.Schedule([&] { ran = true; }, kTenMinutes);
  timer.Stop();
  timer.Stop();  // a second call returns as well
  manager->RunAllNow();
  manager.reset();
  EXPECT_FALSE(ran.load());
}

TEST(TaskTimerTest, QueuedTaskFindsTheTimerStoppedAndSkipsItsBody) {
  auto manager = CreateTaskManager();
  // Every worker busy, so the timer's task waits on the ready queue.
  Common::Event release(true, false);
  Common::Semaphore started(0);
  for (int i = 0; i < kWorkers; ++i) {
    manager->Post([&] {
      started.Signal();
      release.Wait();
    });
  }
  for (int i = 0; i < kWorkers; ++i) started.Wait();

  std::atomic<bool> ran{false};
  TaskTimer timer(manager);
  timer.Schedule([&] { ran = true; }, 0);
  timer.Stop();  // nothing runs yet, so it returns at once
  timer.Schedule([&] { ran = true; }, 0);  // ignored after Stop
  release.Set();
  manager.reset();  // runs the queued wrapper
  EXPECT_FALSE(ran.load());
}

TEST(TaskTimerTest, StopWaitsForARunningTask) {
  auto manager = CreateTaskManager();
  TaskTimer timer(manager);
  Common::Event started(true, false);
  Common::Event release(true, false);
  std::atomic<bool> finished{false};
  timer.Schedule(
      [&] {
        started.Set();
        release.Wait();
        finished = true;
      },
      0);
  ASSERT_TRUE(started.Wait());

  std::atomic<bool> finishedWhenStopReturned{false};
  std::thread stopper([&] {
    timer.Stop();
    finishedWhenStopReturned = finished.load();
  });
  release.Set();
  stopper.join();
  EXPECT_TRUE(finishedWhenStopReturned.load());
}

TEST(TaskTimerTest, TasksRunWhileTheTimerLives) {
  auto manager = CreateTaskManager();
  TaskTimer timer(manager);
  Common::Event now(true, false);
  Common::Event later(true, false);
  timer.Schedule([&] { now.Set(); }, 0);
  timer.Schedule([&] { later.Set(); }, 1);
  EXPECT_TRUE(now.Wait());
  EXPECT_TRUE(later.Wait());
  timer.Stop();
}

}  // namespace
}  // namespace Network::Storage
