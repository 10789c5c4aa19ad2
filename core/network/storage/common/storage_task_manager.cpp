#include "core/network/storage/common/storage_task_manager.h"

#include <mutex>

namespace Network::Storage {

std::shared_ptr<TaskManager> GetStorageTaskManager() {
  // Only a weak reference: the manager lives as long as the connections
  // that hold it, and stops when the last of them goes.
  // Never destroyed: mounts may still be made while the process exits.
  static std::mutex mutex;
  static auto* current = new std::weak_ptr<TaskManager>;
  std::lock_guard<std::mutex> lock(mutex);
  if (std::shared_ptr<TaskManager> live = current->lock()) return live;
  std::shared_ptr<TaskManager> made = CreateTaskManager();
  *current = made;
  return made;
}

}  // namespace Network::Storage
