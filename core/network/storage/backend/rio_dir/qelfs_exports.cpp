// The library's two exported entry points.
#include "core/network/storage/backend/rio_dir/mount.h"
#include "core/network/storage/backend/rio_dir/s3_root.h"
#include "include/qelfs.h"

// C linkage and default visibility keep these names exported and unmangled even when the library
// hides its other symbols.
#define QELFS_EXPORT extern "C" __attribute__((visibility("default")))

QELFS_EXPORT void qelfs_mount(const qelfs_params_t* params, qelfs_mount_t* mount, qelfs_callback_t callback,
                              void* context) {
  // The mount gets CreateRootDir as the function that makes its root directory.
  Network::Storage::Backend::StartMount(params, mount, Network::Storage::Backend::CreateRootDir, callback,
                                        context);
}

QELFS_EXPORT void qelfs_umount(const qelfs_mount_t* mount, qelfs_callback_t callback, void* context) {
  Network::Storage::Backend::StartUnmount(mount, callback, context);
}
