/*
 * Out-of-line helpers for the routing templates when a request cannot be handed on: mapping the
 * exception in flight to an error, and answering the refusal on a worker.
 */
#include "core/network/storage/backend/rio_dir/request_routing.h"

#include <exception>
#include <new>

#include "core/common/error_codes.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/backend/rio_dir/request_routing");

namespace Network::Storage::Backend::routing_detail {

void AnswerRefusal(TaskManager& taskManager, const Common::Error& error, qelfs_callback_t callback,
                   void* context) noexcept {
  try {
    // A task with empty work serves only to post the answer; if posting throws, the host gets no
    // callback, since nothing may leave this noexcept function.
    QelTask(RequestWork(), callback, context).ReportError(error, taskManager);
  } catch (...) {
  }
}

Common::Error HandOverError() noexcept {
  try {
    // Rethrows the exception being handled, so this may be called only inside a catch block;
    // anywhere else std::terminate is called.
    throw;
  } catch (const Common::Error& error) {
    return error;
  } catch (const std::bad_alloc&) {
    return Common::MakeError(Common::FileError::kOutOfMemory, QEL_LOCATION);
  } catch (...) {
    return Common::MakeError(Common::FileError::kInvalidUsage, QEL_LOCATION);
  }
}

Common::Error UnusableArgumentError() {
  return Common::MakeError(Common::FileError::kInvalidUsage, QEL_LOCATION);
}

}  // namespace Network::Storage::Backend::routing_detail
