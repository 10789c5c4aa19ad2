/*
 * Forwards every File operation unchanged to the wrapped stored file, and on destruction asks that
 * file to abort what is still incomplete.
 */
#include "core/network/storage/common/file_delegate.h"

#include "core/common/error.h"
#include "core/common/trace.h"
#include "core/network/storage/common/rest/file.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/common/file_delegate");

namespace Network::Storage {

FileDelegate::FileDelegate(std::shared_ptr<RestFile> file) : file_(std::move(file)) {}

FileDelegate::~FileDelegate() {
  // The failure must not leave the destructor, so both the storage error type and standard
  // exceptions are caught and traced; the shared reference to the stored file is released
  // afterwards with the member.
  try {
    file_->AbortIncompleteOperations();
  } catch (const Common::Error& error) {
    QEL_TRACE("Giving up a stored file failed: %s", Common::FormatError(error).c_str());
  } catch (const std::exception& error) {
    QEL_TRACE("Giving up a stored file failed: %s", error.what());
  }
}

// The forwarders add no locking or error handling of their own: results, out-parameters and thrown
// errors are the wrapped file's.
uint64_t FileDelegate::GetSize() { return file_->GetSize(); }

void FileDelegate::ChangeLock(LockLevel oldLevel, LockLevel newLevel) {
  file_->ChangeLock(oldLevel, newLevel);
}

void FileDelegate::Unlock(LockLevel oldLevel) { file_->Unlock(oldLevel); }

void FileDelegate::RenewLock(LockLevel level) { file_->RenewLock(level); }

void FileDelegate::StartSequentialRead(uint64_t offset, uint64_t length) {
  file_->StartSequentialRead(offset, length);
}

void FileDelegate::Read(uint64_t offset, void* buffer, uint64_t length, uint64_t& done,
                        uint32_t flag) {
  file_->Read(offset, buffer, length, done, flag);
}

void FileDelegate::Append(const void* data, uint64_t length) { file_->Append(data, length); }

void FileDelegate::Flush() { file_->Flush(); }

void FileDelegate::ApplySparse(const std::vector<SparseRange>& ranges) {
  file_->ApplySparse(ranges);
}

void FileDelegate::GetAllocInfo(uint64_t offset, uint64_t& block, uint64_t& unit,
                                std::vector<uint64_t>& values) {
  file_->GetAllocInfo(offset, block, unit, values);
}

std::string FileDelegate::GetSwapContentContext() { return file_->GetSwapContentContext(); }

void FileDelegate::SwapContent(const std::string& context) { file_->SwapContent(context); }

}  // namespace Network::Storage
