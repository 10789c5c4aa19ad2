// TaskQueue: the requests of one open file or directory, run one at a time
// in the order they arrived, on the mount's task manager.
//
// At most one task of a queue is posted to the manager or running at any
// time, so one busy handle cannot occupy more than one worker. The next
// request has been handed to the manager before the previous request's
// callback runs.
//
// A queue can be held: requests are still taken, in order, but none starts
// until the hold is released. A swap holds the queues of its two handles so
// that it never runs beside their requests.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "core/common/error.h"
#include "core/network/storage/backend/rio_dir/qel_task.h"
#include "core/network/storage/common/task.h"

namespace Network::Storage::Backend {

// A queue without a practical limit, that of a file.
inline constexpr uint64_t kUnlimitedTasks = 0xFFFFFFFFFFFFFFFF;

class TaskQueue : public std::enable_shared_from_this<TaskQueue> {
 public:
  // `limit` counts the queued requests, the running one included.
  static std::shared_ptr<TaskQueue> Create(std::weak_ptr<TaskManager> taskManager, uint64_t limit);

  // Queues `request`. A queue at its limit refuses it with 0x2850006 (number
  // parameter "TaskLimit"), and `request` is then released with its
  // arguments. When the task manager is gone the request stays queued.
  Common::Error Push(QelTask request);

  // Keeps every request not yet started from starting until Release; one
  // already running runs to its end. Holds do not nest.
  void Hold();
  // Lets the held requests run, in the order they arrived.
  void Release();

  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

 private:
  TaskQueue(std::weak_ptr<TaskManager> taskManager, uint64_t limit);

  void ScheduleNextLocked();
  void Process();

  std::mutex mutex_;  // guards the fields below; taken before the manager's own
  std::deque<QelTask> requests_;  // the front one is running or about to, once started_
  bool started_ = false;  // a Process for the front is posted or running
  bool held_ = false;
  std::weak_ptr<TaskManager> taskManager_;
  uint64_t limit_;
};

}  // namespace Network::Storage::Backend
