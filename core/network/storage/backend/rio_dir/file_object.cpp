/*
 * Gives every file object a handle from one process-wide atomic counter and passes queued requests
 * to its TaskQueue. Any operation a subclass does not override answers 0x4001f, and so does
 * PushTask on an object built without a queue. InvalidFileObject overrides only PushTask. A lookup
 * that finds no open handle can therefore return an object instead of null, and pushing to that
 * object returns the error the lookup put in it.
 */
#include "core/network/storage/backend/rio_dir/file_object.h"

#include <atomic>
#include <utility>

#include "core/common/error_codes.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/backend/rio_dir/file_object");

namespace Network::Storage::Backend {
namespace {

using Common::FileError::kInvalidUsage;
using Common::MakeError;

// The last handle given out. 64 bits do not run out.
std::atomic<uint64_t> lastHandle{0};

// fetch_add returns the old value, so the first handle is 1 and 0 is never given out. Relaxed
// ordering is enough because the counter only has to produce distinct values, and the atomic add
// does that in any order.
uint64_t NextHandle() { return lastHandle.fetch_add(1, std::memory_order_relaxed) + 1; }

class InvalidFileObject final : public FileObject {
 public:
  explicit InvalidFileObject(const Common::Error& error) : error_(error) {}
  ~InvalidFileObject() override = default;

  // The task is taken by value and dropped on return, so it is released without running. Every
  // other operation falls through to the base and answers 0x4001f.
  Common::Error PushTask(QelTask) override { return error_; }

 private:
  Common::Error error_;
};

}  // namespace

// The handle is taken before the queue exists. The queue keeps only a weak reference to the task
// manager.
FileObject::FileObject(std::weak_ptr<TaskManager> taskManager, uint64_t limit)
    : handle_(NextHandle()), queue_(TaskQueue::Create(std::move(taskManager), limit)) {}

FileObject::FileObject() : handle_(NextHandle()) {}

FileObject::~FileObject() = default;

uint64_t FileObject::GetHandle() { return handle_; }

bool FileObject::IsDirectory() { return false; }

Common::Error FileObject::PushTask(QelTask task) {
  // Only objects made by the default constructor reach this branch.
  if (!queue_) return MakeError(kInvalidUsage, QEL_LOCATION);
  return queue_->Push(std::move(task));
}

void FileObject::HoldRequests() {
  if (queue_) queue_->Hold();
}

void FileObject::ReleaseRequests() {
  if (queue_) queue_->Release();
}

Common::Error FileObject::Read(void*, uint64_t, uint64_t, uint64_t*) { return MakeError(kInvalidUsage, QEL_LOCATION); }

Common::Error FileObject::Append(const void*, uint64_t, uint8_t, qelfs_append_status_t*) {
  return MakeError(kInvalidUsage, QEL_LOCATION);
}

Common::Error FileObject::Pad(uint64_t*) { return MakeError(kInvalidUsage, QEL_LOCATION); }

Common::Error FileObject::Sync() { return MakeError(kInvalidUsage, QEL_LOCATION); }

Common::Error FileObject::Size(uint64_t*) { return MakeError(kInvalidUsage, QEL_LOCATION); }

Common::Error FileObject::Write(const void*, uint64_t, uint64_t, uint64_t*) {
  return MakeError(kInvalidUsage, QEL_LOCATION);
}

Common::Error FileObject::Truncate(uint64_t) { return MakeError(kInvalidUsage, QEL_LOCATION); }

Common::Error FileObject::Lock(uint32_t) { return MakeError(kInvalidUsage, QEL_LOCATION); }

Common::Error FileObject::Sparse(const uint64_t*, uint64_t) { return MakeError(kInvalidUsage, QEL_LOCATION); }

Common::Error FileObject::ReadDir(qelfs_readdir_status_t*) { return MakeError(kInvalidUsage, QEL_LOCATION); }

Common::Error FileObject::GetAllocInfo(qelfs_alloc_status_t*) { return MakeError(kInvalidUsage, QEL_LOCATION); }

// Each call builds a new object, which takes a new handle from the counter.
std::shared_ptr<FileObject> MakeInvalidFileObject(const Common::Error& error) {
  return std::make_shared<InvalidFileObject>(error);
}

}  // namespace Network::Storage::Backend
