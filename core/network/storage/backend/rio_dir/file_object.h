// FileObject: the object behind a host's file or directory handle, with the
// task queue that runs the handle's requests one at a time.
//
// The base answers every operation with 0x4001f "Invalid usage."; each kind
// of object overrides what it supports. InvalidFileObject stands for a handle
// that is not open: it refuses every request with the error it carries.
#pragma once

#include <cstdint>
#include <memory>

#include "core/common/error.h"
#include "core/network/storage/backend/rio_dir/qel_task.h"
#include "core/network/storage/backend/rio_dir/task_queue.h"
#include "core/network/storage/common/task.h"
#include "include/qelfs.h"

namespace Network::Storage::Backend {

// Always held through a shared pointer; the handle map holds the lasting
// one, queued requests hold more while they wait or run.
class FileObject {
 public:
  virtual ~FileObject();

  FileObject(const FileObject&) = delete;
  FileObject& operator=(const FileObject&) = delete;

  // The object's handle: a number never 0 and never given to another object
  // of the process, so that a closed handle cannot reach a later object.
  virtual uint64_t GetHandle();
  virtual bool IsDirectory();
  // Queues `task` on the object's queue; an object without one answers
  // 0x4001f. `task` is released when it is refused.
  virtual Common::Error PushTask(QelTask task);
  // Hold and release the object's queue (TaskQueue::Hold): requests pushed
  // meanwhile wait, in order. Nothing for an object without a queue.
  void HoldRequests();
  void ReleaseRequests();

  virtual Common::Error Read(void* buffer, uint64_t size, uint64_t offset, uint64_t* done);
  virtual Common::Error Append(const void* bytes, uint64_t size, uint8_t flag, qelfs_append_status_t* status);
  virtual Common::Error Pad(uint64_t* value);
  virtual Common::Error Sync();
  virtual Common::Error Size(uint64_t* size);
  virtual Common::Error Write(const void* bytes, uint64_t size, uint64_t offset, uint64_t* done);
  virtual Common::Error Truncate(uint64_t size);
  virtual Common::Error Lock(uint32_t mode);
  virtual Common::Error Sparse(const uint64_t* values, uint64_t count);
  virtual Common::Error ReadDir(qelfs_readdir_status_t* status);
  virtual Common::Error GetAllocInfo(qelfs_alloc_status_t* status);

 protected:
  // An object whose requests run on `taskManager`, at most `limit` queued.
  FileObject(std::weak_ptr<TaskManager> taskManager, uint64_t limit);
  // An object without a queue.
  FileObject();

 private:
  const uint64_t handle_;
  std::shared_ptr<TaskQueue> queue_;
};

// Stands for a handle that is not open; PushTask answers `error`.
std::shared_ptr<FileObject> MakeInvalidFileObject(const Common::Error& error);

}  // namespace Network::Storage::Backend
