// The process-wide storage task manager: uploads, read-ahead transfers,
// size refreshes and lease renewals of every mount run on one manager.
//
//   std::shared_ptr<TaskManager> storage = GetStorageTaskManager();
//
// The process remembers the manager only through a weak reference, so it
// lives as long as some connection context holds it: mounts alive at the
// same time share it, and once the last holder lets go the manager stops
// (its threads are joined) and the next caller gets a new one.
#pragma once

#include <memory>

#include "core/network/storage/common/task.h"

namespace Network::Storage {

// The live storage task manager, or a new one (32 workers and a scheduler).
// Any thread; callers racing for a new manager get the same one. Throws
// Common::Error 7 when a thread of a new manager cannot be started.
std::shared_ptr<TaskManager> GetStorageTaskManager();

}  // namespace Network::Storage
