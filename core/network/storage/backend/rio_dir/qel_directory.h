// QelDirectory: the object behind a host's directory handle, handing one
// listing to the host in batches of packed qelfs_dirent_t records.
//
//   std::shared_ptr<FileObject> listing = MakeQelDirectory(std::move(iterator), std::move(dir), taskManager);
//   listing->ReadDir(&status);  // records, then the 10-byte end record
//
// A batch ends with the end record only when there is room for it; the
// next call then delivers just the end record. After the end record, or
// after the listing failed, every ReadDir answers 0x285000a.
//
// Threads: ReadDir runs on the handle's queue, whose limit of 1 keeps a
// second readdir out while one is queued or running.
#pragma once

#include <memory>

#include "core/include/file/dir.h"
#include "core/network/storage/backend/rio_dir/file_object.h"

namespace Network::Storage::Backend {

std::shared_ptr<FileObject> MakeQelDirectory(std::unique_ptr<i_dir::iterator> iterator,
                                             std::unique_ptr<rio_dir> directory,
                                             std::weak_ptr<TaskManager> taskManager);

}  // namespace Network::Storage::Backend
