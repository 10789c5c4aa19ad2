/*
 * Runs a host request's work, turns anything it throws into an error, and passes the resulting
 * status to the host's callback. Run calls the callback directly; ReportError posts it to a task
 * manager for requests that never reached a queue.
 */
#include "core/network/storage/backend/rio_dir/qel_task.h"

#include <cxxabi.h>

#include <exception>
#include <new>
#include <utility>

#include "core/common/error_codes.h"
#include "core/common/trace.h"
#include "core/network/storage/backend/rio_dir/host_status.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/backend/rio_dir/qel_task");

namespace Network::Storage::Backend {
namespace {

// Empties the work when it leaves scope, whichever way Call ends.
class EmptyOnExit {
 public:
  explicit EmptyOnExit(RequestWork& work) : work_(work) {}
  // Assigning nullptr destroys the bound arguments, including any object reference, even when the
  // work throws.
  ~EmptyOnExit() { work_ = nullptr; }
  EmptyOnExit(const EmptyOnExit&) = delete;
  EmptyOnExit& operator=(const EmptyOnExit&) = delete;

 private:
  RequestWork& work_;
};

}  // namespace

QelTask::QelTask(RequestWork work, qelfs_callback_t callback, void* context)
    : work_(std::move(work)), callback_(callback), context_(context) {}

Common::Error QelTask::Call() {
  EmptyOnExit empty(work_);
  // A request that throws must still be answered, and its object's queue
  // must go on: the exception becomes the request's error.
  try {
    return work_();
  } catch (const Common::Error& error) {
    QEL_TRACE("Unexpected: '%s'", Common::FormatError(error).c_str());
    return error;
  } catch (const std::bad_alloc& exception) {
    QEL_TRACE("Unexpected std::exception: '%s'", exception.what());
    return Common::MakeError(Common::FileError::kOutOfMemory, QEL_LOCATION);
  } catch (const std::exception& exception) {
    QEL_TRACE("Unexpected std::exception: '%s'", exception.what());
    return Common::MakeError(Common::FileError::kInvalidUsage, QEL_LOCATION);
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    QEL_TRACE("Unknown exception");
    return Common::MakeError(Common::FileError::kInvalidUsage, QEL_LOCATION);
  }
}

void QelTask::Report(const Common::Error& error) const {
  if (callback_) callback_(context_, ToHostStatus(error));
}

void QelTask::Run() { Report(Call()); }

void QelTask::ReportError(const Common::Error& error, TaskManager& taskManager) const {
  if (!callback_) return;
  int status = ToHostStatus(error);
  // The lambda holds copies of callback, context and status, so the posted answer does not depend
  // on this task staying alive.
  taskManager.Post([callback = callback_, context = context_, status] { callback(context, status); });
}

}  // namespace Network::Storage::Backend
