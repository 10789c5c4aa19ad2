#include "core/network/storage/common/storage_task_manager.h"

#include "core/common/error.h"
#include "core/common/error_codes.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/common/storage_task_manager");

namespace Network::Storage {

std::shared_ptr<TaskManager> GetStorageTaskManager() {
  Common::ThrowError(Common::MakeError(Common::FileError::kNotSupported, QEL_LOCATION));
}

}  // namespace Network::Storage
