// Mounting and unmounting: what qelfs_mount and qelfs_umount start on a
// pooled thread of their own.
//
//   StartMount(params, record, CreateRootDir, callback, context);
//   ...
//   StartUnmount(record, callback, context);  // 0x2850004 while handles are open
//
// The record's handle is a number the registry of mounts (mount_registry.h)
// knows the mount by, so a handle that names no mount, or a mount already
// being unmounted, is refused with 0x4001f rather than followed.
//
// The root maker is a parameter so that a mount can stand on any rio_dir;
// the library's entry points pass CreateRootDir, which connects to the
// bucket the settings file names.
//
// Threads: Start* return at once on the host's thread; the procedures and
// the host's callback run on a pooled thread that nobody joins. Only when
// no thread can be started, as once the process has begun to exit, is the
// callback called inline, with the error.
#pragma once

#include <functional>
#include <memory>

#include "core/common/error.h"
#include "core/include/file/dir.h"
#include "core/network/storage/backend/rio_dir/mount_handler.h"
#include "core/network/storage/backend/rio_dir/qel_task.h"
#include "core/network/storage/common/task.h"
#include "include/qelfs.h"

namespace Network::Storage::Backend {

// Makes the root directory of a mount from its parameters.
using RootDirFactory = std::function<Common::Error(const qelfs_params_t* params, std::unique_ptr<rio_dir>& root)>;

void StartMount(const qelfs_params_t* params, qelfs_mount_t* record, RootDirFactory factory,
                qelfs_callback_t callback, void* context) noexcept;

// The mount procedure: the root from `factory`, a handler over it sharing
// `taskManager`, then the record filled. A failure leaves the record alone;
// null parameters or a null record answer 0x4001f.
Common::Error MountImpl(const qelfs_params_t* params, const RootDirFactory& factory,
                        std::shared_ptr<TaskManager> taskManager, qelfs_mount_t* record);

// A null record, or a handle that names no mount or one being unmounted,
// answers 0x4001f. Refuses with 0x2850004 while a handle is open; otherwise
// the handle names nothing from then on, and the handler is deleted once the
// host calls still handing requests to it have returned: its task manager
// stops first (queued requests still run), then the maps go, then the root
// with everything the connection holds.
void StartUnmount(const qelfs_mount_t* record, qelfs_callback_t callback, void* context) noexcept;

// Runs `request` on a pooled thread of its own, which answers the host. When
// no thread can be started (the process may be exiting) the host is answered
// at once, on its own thread, with that error, as a last resort.
void RunOnOwnThread(QelTask request, qelfs_callback_t callback, void* context) noexcept;

// Answers the host with the status of `answer` from a pooled thread of its
// own, or, when no thread can be started, at once on the host's thread.
void AnswerOnOwnThread(const Common::Error& answer, qelfs_callback_t callback, void* context) noexcept;

// The static table of the 23 host operations, shared by every mount.
const qelfs_ops_t* GetOperationTable();

}  // namespace Network::Storage::Backend
