/*
 * Carries out appends, flushes, sparse ranges and content swaps on top of the stored file that
 * ReadOnlyFile opens. Append and Flush pass through the object's mutex and a sticky pending error.
 * Flush applies the collected sparse ranges only after the stored flush succeeds. Applying those
 * ranges and Swap raise the lock level to exclusive through a scoped lock object that restores the
 * earlier level.
 */
#include "core/network/storage/common/file_append.h"

#include <utility>

#include "core/common/error_codes.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/common/file_append");

namespace Network::Storage {

ReadAppendFile::ReadAppendFile(std::shared_ptr<Environment> environment, std::u16string path,
                               bool create)
    : ReadOnlyFile(std::move(environment), std::move(path), create) {
  if (create) SetSize(0);
}

ReadAppendFile::~ReadAppendFile() = default;

void ReadAppendFile::LockExclusive() { SetLockLevel(LOCK_EXCLUSIVE); }

void ReadAppendFile::Append(const void* data, uint64_t length, uint64_t* done) {
  *done = 0;
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  if (pendingError_.Failed()) Common::ThrowError(pendingError_);
  try {
    // The size is read before the stored append so that the new cached size is the old one plus
    // `length`; if the append throws, the cached size is left as it was.
    const uint64_t size = GetSize();
    GetFile()->Append(data, length);
    *done = length;
    SetSize(size + length);
  } catch (const Common::Error& error) {
    pendingError_ = error;
    throw;
  }
}

void ReadAppendFile::AddSparseRange(uint64_t start, uint64_t end) {
  if (start == end) return;
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  sparseRanges_.push_back(SparseRange{start, end});
}

void ReadAppendFile::Flush() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  if (pendingError_.Failed()) Common::ThrowError(pendingError_);
  try {
    GetFile()->Flush();
  } catch (const Common::Error& error) {
    pendingError_ = error;
    throw;
  }
  // Sparse ranges follow the flush: a failed stored flush throws above and leaves the ranges
  // collected.
  ApplySparseLocked();
}

void ReadAppendFile::ApplySparseLocked() {
  if (sparseRanges_.empty()) return;
  // Raises the level to exclusive until `exclusive` goes out of scope, which restores the earlier
  // level, also when ApplySparse throws.
  std::shared_ptr<LockObj> exclusive = MakeLockObj(*this);
  try {
    GetFile()->ApplySparse(sparseRanges_);
  } catch (const Common::Error& error) {
    // The ranges stay for the next Flush.
    Common::Error failure = Common::MakeError(Common::FileError::kWrite, QEL_LOCATION);
    failure.AddInnerError(error);
    pendingError_ = failure;
    Common::ThrowError(failure);
  }
  sparseRanges_.clear();
}

void ReadAppendFile::Swap(uint32_t mode, const std::string& context, const SwapReply& reply) {
  if ((mode != kSwapGiveContent && mode != kSwapTakeContent) ||
      (mode == kSwapGiveContent && !context.empty())) {
    Common::ThrowError(Common::MakeError(Common::FileError::kNotSupported, QEL_LOCATION));
  }
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  // Flush runs with mutex_ already held, which the recursive mutex allows; a pending error or a
  // failed flush stops the swap before any content changes.
  Flush();
  {
    std::shared_ptr<LockObj> exclusive = MakeLockObj(*this);
    if (mode == kSwapGiveContent) {
      reply(kSwapTakeContent, GetFile()->GetSwapContentContext());
    } else {
      GetFile()->SwapContent(context);
    }
  }
  // After either phase the cached size no longer describes the stored content; it is dropped only
  // after the exclusive level has been given back.
  ForgetSize();
}

std::shared_ptr<ReadAppendFile> MakeReadAppendFile(std::shared_ptr<Environment> environment,
                                                   const std::u16string& path, bool noShareLock,
                                                   bool create) {
  auto file = std::make_shared<ReadAppendFile>(std::move(environment), path, create);
  if (!noShareLock) file->SetLockLevel(LOCK_NORMAL);
  if (create) file->Flush();
  return file;
}

}  // namespace Network::Storage
