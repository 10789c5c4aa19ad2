/*
 * Starts the mount and unmount procedures on pooled threads of their own, and makes sure the
 * host's callback hears the result once. StartMount wraps MountImpl in a QelTask that carries the
 * callback, and RunOnOwnThread hands that task to RunOnNewThread, so the task itself answers the
 * host. MountImpl gets a root from the factory, registers a handler over it with the mount
 * registry, and only then fills the host's record. StartUnmount queues UnregisterMount for the
 * record's handle in the same way. The code calls the callback directly only when it cannot start
 * a thread.
 */
#include "core/network/storage/backend/rio_dir/mount.h"

#include <utility>

#include "core/common/error_codes.h"
#include "core/network/storage/backend/rio_dir/host_status.h"
#include "core/network/storage/backend/rio_dir/mount_registry.h"
#include "core/network/storage/backend/rio_dir/qel_task.h"
#include "core/network/storage/backend/rio_dir/request_routing.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/backend/rio_dir/mount");

namespace Network::Storage::Backend {

namespace {

// Starts `work` on a pooled thread of its own; the error when no thread can
// be started.
template <typename Work>
Common::Error StartOnOwnThread(Work&& work) noexcept {
  try {
    RunOnNewThread(std::forward<Work>(work));
    return Common::kNoError;
  } catch (...) {
    // HandOverError turns whatever was thrown into an Error, so no exception escapes this noexcept
    // function.
    return routing_detail::HandOverError();
  }
}

}  // namespace

void RunOnOwnThread(QelTask request, qelfs_callback_t callback, void* context) noexcept {
  Common::Error failure = StartOnOwnThread(std::move(request));
  // On success the started request answers the host itself; calling the callback here as well
  // would answer twice.
  if (failure.Failed() && callback) callback(context, ToHostStatus(failure));
}

void AnswerOnOwnThread(const Common::Error& answer, qelfs_callback_t callback, void* context) noexcept {
  if (!callback) return;
  const int status = ToHostStatus(answer);
  // The answer is known: a missing thread changes only where it is given.
  if (StartOnOwnThread([callback, context, status] { callback(context, status); }).Failed()) {
    // The status was worked out before the start was tried, so the inline answer is the same one
    // the thread would have given.
    callback(context, status);
  }
}

void StartMount(const qelfs_params_t* params, qelfs_mount_t* record, RootDirFactory factory,
                qelfs_callback_t callback, void* context) noexcept {
  Common::Error failure;
  try {
    std::shared_ptr<TaskManager> taskManager = CreateTaskManager();
    QelTask request(
        [params, factory = std::move(factory), taskManager, record]() {
          return MountImpl(params, factory, taskManager, record);
        },
        callback, context);
    // The lambda keeps its own copy, so after this reset the request is what keeps the task
    // manager alive until MountImpl passes it to the handler.
    taskManager.reset();
    RunOnOwnThread(std::move(request), callback, context);
    return;
  } catch (...) {
    // RunOnOwnThread is noexcept, so this catches only failures in creating the task manager or
    // building the request.
    failure = routing_detail::HandOverError();
  }
  if (callback) callback(context, ToHostStatus(failure));
}

Common::Error MountImpl(const qelfs_params_t* params, const RootDirFactory& factory,
                        std::shared_ptr<TaskManager> taskManager, qelfs_mount_t* record) {
  // This check runs on the pooled thread, so a null record is answered through the callback
  // instead of crashing inside the host's call.
  if (!params || !record) return Common::MakeError(Common::FileError::kInvalidUsage, QEL_LOCATION);
  std::unique_ptr<rio_dir> root;
  if (Common::Error error = factory(params, root); error.Failed()) return error;
  // A factory that reports success but leaves the root null is refused in the same way as null
  // input.
  if (!root) return Common::MakeError(Common::FileError::kInvalidUsage, QEL_LOCATION);
  // Every failure above returns before this point, so the record is written only once a handler is
  // registered.
  record->handle = RegisterMount(CreateMountHandler(std::move(root), std::move(taskManager)));
  record->ops = GetOperationTable();
  record->ops_size = sizeof(qelfs_ops_t);
  return Common::kNoError;
}

void StartUnmount(const qelfs_mount_t* record, qelfs_callback_t callback, void* context) noexcept {
  Common::Error failure;
  try {
    // Only the handle is copied, so the task never reads the host's record. A null record gives a
    // null handle, and UnregisterMount is left to refuse it.
    const void* handle = record ? record->handle : nullptr;
    RunOnOwnThread(QelTask([handle] { return UnregisterMount(handle); }, callback, context), callback, context);
    return;
  } catch (...) {
    failure = routing_detail::HandOverError();
  }
  // Without a thread of our own, answering now beats never answering.
  if (callback) callback(context, ToHostStatus(failure));
}

}  // namespace Network::Storage::Backend
