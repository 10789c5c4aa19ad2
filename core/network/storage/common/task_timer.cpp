#include "core/network/storage/common/task_timer.h"

#include <utility>

namespace Network::Storage {
namespace {

// The token's deleter: the last reference that goes, the timer's own or a
// running task's, releases Stop.
void SignalStopped(Common::Event* stopped) noexcept {
  try {
    stopped->Set();
  } catch (...) {
    // Setting an event fails only when its mutex cannot be locked.
  }
}

void RunIfAlive(const std::weak_ptr<Common::Event>& token, const Task& task) {
  std::shared_ptr<Common::Event> alive = token.lock();
  if (!alive) return;
  task();
}

}  // namespace

TaskTimer::TaskTimer(std::shared_ptr<TaskManager> taskManager)
    : taskManager_(std::move(taskManager)),
      stopped_(/*manualReset=*/true, /*initialState=*/false),
      token_(&stopped_, SignalStopped) {}

TaskTimer::~TaskTimer() {
  std::lock_guard<std::mutex> lock(mutex_);
  ids_.clear();
  token_.reset();
}

void TaskTimer::Schedule(Task task, int64_t delayMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!token_ || !task) return;
  std::weak_ptr<Common::Event> token = token_;
  taskManager_->Schedule([token, task = std::move(task)] { RunIfAlive(token, task); }, delayMs, &ids_);
}

void TaskTimer::Stop() {
  std::shared_ptr<Common::Event> token;
  TaskIdSet ids;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    token = std::move(token_);
    ids.swap(ids_);
  }
  if (!ids.empty()) taskManager_->Cancel(ids);
  token.reset();
  stopped_.Wait();
}

}  // namespace Network::Storage
