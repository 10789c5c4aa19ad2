// MountHandler: the object behind a mount handle. It owns the bucket's root
// directory and the registry of open handles, and carries out the requests
// of the mount route.
//
//   std::unique_ptr<MountHandler> handler = CreateMountHandler(std::move(root), taskManager);
//   uint64_t fh;
//   handler->OpenFile("dir/a", QELFS_O_RDWR | QELFS_O_CREATE, &fh);
//   handler->CloseFile(fh);  // syncs, then closes
//
// Paths are the host's UTF-8 strings relative to the root, '/' between
// components. Open handles are counted by the path the store resolves each
// string to, so that renames and removals refuse while a path they name has
// an open handle under any spelling ("f", "./f", "f/", "/f"). A handle is a number that no
// other object of the process is given: a closed handle stays invalid.
//
// Threads: GetFileObject, GetTaskManager and HasOpenFileObjects may be
// called from any thread; every other operation runs on a worker of the
// mount's task manager, several at a time. No lock of the handler is held
// while the store or a host callback is called.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/common/error.h"
#include "core/include/file/dir.h"
#include "core/network/storage/backend/rio_dir/file_object.h"
#include "core/network/storage/common/task.h"
#include "include/qelfs.h"

namespace Network::Storage::Backend {

class MountHandler {
 public:
  // Stops the mount's task manager (what is already queued still runs
  // against the intact handler), then releases the maps, then the root.
  virtual ~MountHandler() = default;

  // The object open under `handle`, or an InvalidFileObject carrying 0x40025.
  virtual std::shared_ptr<FileObject> GetFileObject(uint64_t handle) = 0;
  virtual TaskManager* GetTaskManager() = 0;
  virtual bool HasOpenFileObjects() = 0;
  // The open-handle check of unmount: 0x2850004 while a handle is open or an
  // open or opendir is under way; otherwise nothing can be opened from now
  // on: opens that run later answer 0x2850004 before the store is touched.
  virtual Common::Error BeginUnmount() = 0;

  // Opens or creates a file as `flags` say (QELFS_O_*); `handle` is written
  // only on success.
  virtual Common::Error OpenFile(const char* path, uint32_t flags, uint64_t* handle) = 0;
  // Syncs the file, then closes the handle. A failed sync still closes it
  // and is the result; a handle still held by a request stays open (0x2850003).
  // Waits for a swap of the handle under way.
  virtual Common::Error CloseFile(uint64_t handle) = 0;
  // Both refuse with 0x2850008 while a path they name has an open handle.
  virtual Common::Error Rename(const char* source, const char* destination) = 0;
  virtual Common::Error Unlink(const char* path) = 0;
  // Wait for, and are waited for by, the other calls that change their
  // path; RemoveDir also for creations, mkdirs and renames into the folder.
  virtual Common::Error RemoveDir(const char* path) = 0;
  virtual Common::Error MakeDir(const char* path) = 0;
  // Attributes by path; "" and "/" give the root's own entry.
  virtual Common::Error Stat(const char* path, qelfs_stat_t* record) = 0;
  // Attributes of the path the handle is recorded under.
  virtual Common::Error Stat(uint64_t handle, qelfs_stat_t* record) = 0;
  virtual Common::Error GetDirIterator(const char* path, uint64_t* handle) = 0;
  virtual Common::Error CloseDirectory(uint64_t handle) = 0;
  // Always 0x4000e.
  virtual Common::Error Clone(const char* source, const char* destination) = 0;
  // A rename that refuses an existing destination with 0x2850011.
  virtual Common::Error RenameSafe(const char* source, const char* destination) = 0;
  // Copies the source file's contents over the destination's and exchanges
  // the paths the two handles are recorded under. Succeeds exactly when the
  // destination holds the copy; a failure leaves it as it was and the paths
  // unexchanged. A handle that cannot be opened again at its path after
  // that fails every request until it is closed. Refused with 0x2850003
  // while a request or a close holds either handle; once it has begun,
  // requests and closes posted on either wait for it, then act on the path
  // the handle names after it.
  virtual Common::Error Swap(uint64_t source, uint64_t destination) = 0;
};

// A handler that takes `root` over and shares `taskManager`.
std::unique_ptr<MountHandler> CreateMountHandler(std::unique_ptr<rio_dir> root,
                                                 std::shared_ptr<TaskManager> taskManager);

// The work of a queued fstat on a file handle: the handle's Stat with the
// open file's own size, which counts appends the store does not show yet.
Common::Error FstatFile(MountHandler& handler, uint64_t handle, FileObject& object, qelfs_stat_t* record);

// The UTF-16 form of a host path; false for text that is not valid
// shortest-form UTF-8.
bool HostPathToUtf16(const char* path, std::u16string& out);

}  // namespace Network::Storage::Backend
