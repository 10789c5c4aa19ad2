// The library's two exported entry points.
#include "core/common/error_codes.h"
#include "core/network/storage/backend/rio_dir/host_status.h"
#include "core/network/storage/common/task.h"
#include "include/qelfs.h"

#define QELFS_EXPORT extern "C" __attribute__((visibility("default")))

QEL_ERROR_SOURCE_UNIT("core/network/storage/backend/rio_dir/qelfs_exports");

namespace {

using Network::Storage::Backend::ToHostStatus;

// A callback never runs inside the host's call: answer from a thread of our
// own. Nothing here may throw into the host.
void AnswerLater(qelfs_callback_t callback, void* context, int status) noexcept {
  if (!callback) return;
  try {
    Network::Storage::RunOnNewThread([callback, context, status] { callback(context, status); });
  } catch (...) {
    // No thread could be started; the host cannot be answered from elsewhere.
  }
}

int Refusal(const qelfs_mount_t* mount, const void* params) {
  if (!mount || !params) return ToHostStatus(Common::MakeError(Common::FileError::kInvalidUsage, QEL_LOCATION));
  return ToHostStatus(Common::MakeError(Common::FileError::kNotSupported, QEL_LOCATION));
}

}  // namespace

QELFS_EXPORT void qelfs_mount(const qelfs_params_t* params, qelfs_mount_t* mount,
                              qelfs_callback_t callback, void* context) {
  AnswerLater(callback, context, Refusal(mount, params));
}

QELFS_EXPORT void qelfs_umount(const qelfs_mount_t* mount, qelfs_callback_t callback, void* context) {
  AnswerLater(callback, context, Refusal(mount, mount));
}
