#include "core/network/storage/backend/rio_dir/task_queue.h"

#include <optional>
#include <utility>

#include "core/common/error_codes.h"
#include "core/common/error_parameters.h"
#include "core/common/trace.h"
#include "core/network/storage/backend/rio_dir/host_status.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/backend/rio_dir/task_queue");

namespace Network::Storage::Backend {

std::shared_ptr<TaskQueue> TaskQueue::Create(std::weak_ptr<TaskManager> taskManager, uint64_t limit) {
  return std::shared_ptr<TaskQueue>(new TaskQueue(std::move(taskManager), limit));
}

TaskQueue::TaskQueue(std::weak_ptr<TaskManager> taskManager, uint64_t limit)
    : taskManager_(std::move(taskManager)), limit_(limit) {}

Common::Error TaskQueue::Push(QelTask request) {
  // A request taken back goes after the lock is released: it may hold the
  // last reference to the object that owns this queue.
  std::optional<QelTask> unscheduled;
  std::lock_guard<std::mutex> lock(mutex_);
  if (requests_.size() >= limit_) {
    return Common::MakeParameterError(HostError::kQueueFull, nullptr, QEL_LOCATION,
                                      {Common::ErrorParameter::Number("TaskLimit", limit_)});
  }
  requests_.push_back(std::move(request));
  if (!started_ && !held_) {
    // Queued with nothing to run it, the request would never be answered:
    // it is refused instead.
    try {
      ScheduleNextLocked();
    } catch (const Common::Error& error) {
      unscheduled.emplace(std::move(requests_.back()));
      requests_.pop_back();
      return error;
    } catch (...) {
      unscheduled.emplace(std::move(requests_.back()));
      requests_.pop_back();
      return Common::MakeError(Common::FileError::kOutOfMemory, QEL_LOCATION);
    }
  }
  return Common::kNoError;
}

void TaskQueue::Hold() {
  std::lock_guard<std::mutex> lock(mutex_);
  held_ = true;
}

void TaskQueue::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  held_ = false;
  if (started_ || requests_.empty()) return;
  try {
    ScheduleNextLocked();
  } catch (...) {
    // Only exhausted memory stops a post; the next request pushed tries again.
    QEL_TRACE("Unexpected: the held requests could not be scheduled");
  }
}

void TaskQueue::ScheduleNextLocked() {
  std::shared_ptr<TaskManager> taskManager = taskManager_.lock();
  if (!taskManager) return;
  taskManager->Post([queue = shared_from_this()] { queue->Process(); });
  started_ = true;
}

void TaskQueue::Process() {
  // Copied, not moved: the front stays in place so that the queue counts it
  // and Push goes on while it runs.
  std::optional<QelTask> request;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (requests_.empty() || held_) {
      // Held after this was posted: Release starts the front again.
      started_ = false;
      return;
    }
    request.emplace(requests_.front());
  }
  Common::Error error = request->Call();
  std::optional<QelTask> finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished.emplace(std::move(requests_.front()));
    requests_.pop_front();
    started_ = false;
    if (!requests_.empty() && !held_) {
      try {
        ScheduleNextLocked();
      } catch (...) {
        // Only exhausted memory stops a post; this request is still answered.
        QEL_TRACE("Unexpected: the next request could not be scheduled");
      }
    }
  }
  // The queue's copy goes outside the lock, before the host is told, so a
  // close issued from the callback finds the object free.
  finished.reset();
  request->Report(error);
}

}  // namespace Network::Storage::Backend
