// TaskTimer: the tasks of one object on a shared task manager, at once or
// after a delay, ended safely when the object goes.
//
// Every task is guarded by the timer's liveness token: once Stop has
// returned, no task body of this timer is running and none will start. The
// tasks of one timer still run side by side on the manager's workers; the
// timer does not serialise them.
//
//   class Upload {
//     TaskTimer timer_{manager};
//     void Later() { timer_.Schedule([this] { Refresh(); }, 600000); }
//     ~Upload() { timer_.Stop(); }
//   };
//
// Tasks may capture a raw pointer to their owner: the token, not the task,
// decides whether the body runs.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "core/common/event.h"
#include "core/network/storage/common/task.h"

namespace Network::Storage {

class TaskTimer {
 public:
  explicit TaskTimer(std::shared_ptr<TaskManager> taskManager);
  // Does not wait for running tasks: owners call Stop first.
  ~TaskTimer();

  TaskTimer(const TaskTimer&) = delete;
  TaskTimer& operator=(const TaskTimer&) = delete;

  // Runs `task` after `delayMs` milliseconds, or as soon as a worker is free
  // for a delay below 1. Ignored after Stop and for an empty task.
  void Schedule(Task task, int64_t delayMs);

  // Cancels the delayed tasks and waits until no task body of this timer
  // runs; from then on none starts. May be called again; every call returns
  // only once that holds. Never from inside one of this timer's own tasks:
  // it would wait for itself.
  void Stop();

 private:
  std::shared_ptr<TaskManager> taskManager_;
  Common::Event stopped_;  // set when the last reference to the token goes
  std::mutex mutex_;       // guards the token and the ids
  std::shared_ptr<Common::Event> token_;  // null once Stop has begun
  TaskIdSet ids_;                          // delayed tasks that may still be pending
};

}  // namespace Network::Storage
