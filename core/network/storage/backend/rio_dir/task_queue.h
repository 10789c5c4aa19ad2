// TaskQueue: the requests of one open file or directory, run one at a time
// in the order they arrived, on the mount's task manager.
//
// At most one task of a queue is posted to the manager or running at any
// time, so one busy handle cannot occupy more than one worker. The next
// request has been handed to the manager before the previous request's
// callback runs.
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

  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

 private:
  TaskQueue(std::weak_ptr<TaskManager> taskManager, uint64_t limit);

  void ScheduleNext();  // with mutex_ held
  void Process();

  std::deque<QelTask> requests_;  // the front one is running or about to
  std::mutex mutex_;              // guards requests_; taken before the manager's own
  std::weak_ptr<TaskManager> taskManager_;
  uint64_t limit_;
};

}  // namespace Network::Storage::Backend
