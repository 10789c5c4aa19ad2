/*
 * Implements the size cache of FileBase and the reading layer ReadOnlyFile over the stored file
 * that NamedFile opened. FileBase's constructor fills the cache at once, so a missing file that is
 * not being created fails construction. Later GetSize calls answer from the cache under sizeMutex_
 * until ForgetSize clears it. MakeReadOnlyFile opens with `toRead` set and then, unless told not
 * to, raises the level to LOCK_SHARED.
 */
#include "core/network/storage/common/file_open.h"

#include <utility>

#include "core/common/error_codes.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/common/file_open");

namespace Network::Storage {

FileBase::FileBase(std::shared_ptr<Environment> environment, std::u16string path, bool create,
                   bool toRead)
    : LockableFile(std::move(environment), std::move(path), create, toRead) {
  try {
    GetSize();
  } catch (const Common::Error& error) {
    // Only a file being created may be missing.
    if (error.Code() != Common::FileError::kNotFound.code || !create) throw;
    // Nothing exists yet, so 0 is cached and the next GetSize does not ask the stored file.
    SetSize(0);
  }
}

FileBase::~FileBase() = default;

uint64_t FileBase::GetSize() {
  {
    std::lock_guard<std::mutex> hold(sizeMutex_);
    if (sizeKnown_) return size_;
  }
  // Checked only when the cache misses: a cached size is returned even while a lock error is
  // pending.
  CheckPendingError();
  const uint64_t size = GetFile()->GetSize();
  // The mutex is not held across the request, so two threads that miss at once may both ask the
  // stored file; the later SetSize wins.
  SetSize(size);
  return size;
}

void FileBase::SetSize(uint64_t size) {
  std::lock_guard<std::mutex> hold(sizeMutex_);
  size_ = size;
  sizeKnown_ = true;
}

void FileBase::ForgetSize() {
  std::lock_guard<std::mutex> hold(sizeMutex_);
  size_ = 0;
  sizeKnown_ = false;
}

ReadOnlyFile::~ReadOnlyFile() = default;

void ReadOnlyFile::Read(void* buffer, uint64_t offset, uint64_t length, uint64_t* done,
                        bool direct) {
  *done = 0;
  GetFile()->Read(offset, buffer, length, *done, direct ? 1 : 0);
}

void ReadOnlyFile::LockShared() { SetLockLevel(LOCK_SHARED); }

void ReadOnlyFile::Unlock() { SetLockLevel(LOCK_NONE); }

void ReadOnlyFile::StartSequentialRead(int64_t offset, int64_t length) {
  GetFile()->StartSequentialRead(static_cast<uint64_t>(offset), static_cast<uint64_t>(length));
}

void ReadOnlyFile::GetAllocInfo(uint64_t offset, uint64_t& block, uint64_t& unit,
                                std::vector<uint64_t>& values) {
  GetFile()->GetAllocInfo(offset, block, unit, values);
}

std::shared_ptr<ReadOnlyFile> MakeReadOnlyFile(std::shared_ptr<Environment> environment,
                                               const std::u16string& path, bool noShareLock) {
  // Only read: it leaves the store as it finds it.
  auto file = std::make_shared<ReadOnlyFile>(std::move(environment), path, false, true);
  // If LockShared throws, the only reference is dropped as the exception leaves, and the
  // destructor returns the level to LOCK_NONE.
  if (!noShareLock) file->LockShared();
  return file;
}

}  // namespace Network::Storage
