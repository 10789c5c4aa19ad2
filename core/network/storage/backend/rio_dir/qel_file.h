// QelFile: the object behind a host's file handle, carrying out the handle's
// requests on the file that open gave it.
//
//   std::shared_ptr<QelFile> object = MakeQelFile(std::move(file), flags, taskManager);
//   object->Append(bytes, size, 0, &status);
//
// The open flags decide what the handle may do: a read-only handle refuses
// writes, appends, truncation and exclusive locks with 0x4000c (its sync
// succeeds at once); a write-only handle refuses reads and shared locks with
// 0x2850007. Every operation ends by taking the file's pending error, so the
// next request on the handle starts clean.
//
// Threads: requests run on the handle's queue, one at a time; close and swap
// call Sync, DropFile and ReplaceFile from the mount route. Every operation
// takes the object's mutex, so those never meet a queued request halfway;
// a swap also holds the queue from its first step to its last, so that no
// request runs between its DropFile and its ReplaceFile.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "core/common/error.h"
#include "core/include/file/file.h"
#include "core/network/storage/backend/rio_dir/file_object.h"

namespace Network::Storage::Backend {

// Appends flush once this many bytes or more wait beyond the committed size.
inline constexpr uint64_t kAppendFlushThreshold = 0x800000;

// Opens a file for a handle: the flags, then the file out.
using FileOpener = std::function<Common::Error(uint32_t flags, std::unique_ptr<raccess_file>& file)>;

class QelFile final : public FileObject {
 public:
  QelFile(std::unique_ptr<raccess_file> file, uint32_t flags, std::weak_ptr<TaskManager> taskManager);
  ~QelFile() override;

  Common::Error Read(void* buffer, uint64_t size, uint64_t offset, uint64_t* done) override;
  // Writes `size` bytes at the end, or extends the file by `size` bytes when
  // `bytes` is null; flushes once kAppendFlushThreshold bytes wait.
  Common::Error Append(const void* bytes, uint64_t size, uint8_t flag, qelfs_append_status_t* status) override;
  Common::Error Pad(uint64_t* value) override;
  Common::Error Sync() override;
  Common::Error Size(uint64_t* size) override;
  Common::Error Write(const void* bytes, uint64_t size, uint64_t offset, uint64_t* done) override;
  Common::Error Truncate(uint64_t size) override;
  Common::Error Lock(uint32_t mode) override;
  Common::Error Sparse(const uint64_t* values, uint64_t count) override;
  Common::Error GetAllocInfo(qelfs_alloc_status_t* status) override;

  // Closes the file; until ReplaceFile, requests answer 0x4001f.
  void DropFile();
  // Closes the file for good: every later request answers `error`.
  void FailFile(const Common::Error& error);
  // Closes the file and opens it again through `open`, with the handle's
  // flags less create, truncate and exclusive: a swap moved the handle to
  // another path. When the open fails, every later request answers its
  // error.
  Common::Error ReplaceFile(const FileOpener& open);

 private:
  // The file as readable or writable for this handle, or the refusal.
  Common::Error GetRIFileLocked(ri_file*& file);
  Common::Error GetROFileLocked(ro_file*& file);
  Common::Error TakeFileErrorLocked();

  std::mutex mutex_;  // guards the fields below
  std::unique_ptr<raccess_file> file_;
  Common::Error lostFile_;  // why file_ is gone after a failed ReplaceFile
  const uint32_t flags_;
  uint64_t committedSize_;
};

std::shared_ptr<QelFile> MakeQelFile(std::unique_ptr<raccess_file> file, uint32_t flags,
                                     std::weak_ptr<TaskManager> taskManager);

}  // namespace Network::Storage::Backend
