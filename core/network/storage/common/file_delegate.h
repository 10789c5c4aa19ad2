// Network::Storage::FileDelegate: the file that RestEnvironment::OpenFile
// hands out. It forwards every operation to the dialect's stored file and,
// when the last user lets go of it, gives that file up: running uploads are
// waited for, the periodic size refresh stops, and bytes appended since the
// last Flush are dropped with a trace line.
//
//   std::shared_ptr<File> file = environment->OpenFile(u"/bucket/log", 0);
//   file->Append(data, n);
//   file->Flush();
//   file.reset();  // gives the stored file up
//
// The threads rules are the wrapped file's (file.h); the destructor runs on
// the thread that drops the last reference and waits for the file's tasks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/network/storage/common/file.h"

namespace Network::Storage {

class RestFile;

class FileDelegate final : public File {
 public:
  explicit FileDelegate(std::shared_ptr<RestFile> file);
  // AbortIncompleteOperations of the wrapped file, then releases it. A
  // failure to give the file up is traced, never thrown.
  ~FileDelegate() override;

  FileDelegate(const FileDelegate&) = delete;
  FileDelegate& operator=(const FileDelegate&) = delete;

  uint64_t GetSize() override;
  void ChangeLock(LockLevel oldLevel, LockLevel newLevel) override;
  void Unlock(LockLevel oldLevel) override;
  void RenewLock(LockLevel level) override;
  void StartSequentialRead(uint64_t offset, uint64_t length) override;
  void Read(uint64_t offset, void* buffer, uint64_t length, uint64_t& done,
            uint32_t flag) override;
  void Append(const void* data, uint64_t length) override;
  void Flush() override;
  void ApplySparse(const std::vector<SparseRange>& ranges) override;
  void GetAllocInfo(uint64_t offset, uint64_t& block, uint64_t& unit,
                    std::vector<uint64_t>& values) override;
  std::string GetSwapContentContext() override;
  void SwapContent(const std::string& context) override;

 private:
  const std::shared_ptr<RestFile> file_;
};

}  // namespace Network::Storage
