/*
 * Carries out one host file handle's requests on an raccess_file. GetRIFileLocked and
 * GetROFileLocked pick the readable (ri_file) or writable (ro_file) view, refusing by the open
 * flags or when the file lacks that interface. Each request holds mutex_ for its whole run, and
 * DropFile, FailFile and ReplaceFile swap file_ and lostFile_ under the same mutex; while file_ is
 * empty, requests that need the file return lostFile_. committedSize_ is read at open and reopen
 * and moves forward only when Append flushes.
 */
#include "core/network/storage/backend/rio_dir/qel_file.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "core/common/error_codes.h"
#include "core/network/storage/backend/rio_dir/file_requests.h"
#include "core/network/storage/backend/rio_dir/host_status.h"
#include "core/network/storage/common/file_open.h"
#include "include/qelfs.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/backend/rio_dir/qel_file");

namespace Network::Storage::Backend {
namespace {

using Common::MakeError;
using Common::FileError::kDiskFull;
using Common::FileError::kInvalidUsage;
using Common::FileError::kReadOnly;

// Sparse clamps every range end to this, the largest signed 64-bit value, so an end of
// 0xFFFFFFFFFFFFFFFF becomes this value.
constexpr uint64_t kLargestSparseEnd = 0x7FFFFFFFFFFFFFFF;
// Allocation values are merged until one covers at least this many blocks.
constexpr uint64_t kBlocksPerUnit = 16;
// Used only by ReplaceFile; every other flag bit passes through unchanged.
constexpr uint32_t kReopenFlagsMask = ~(QELFS_O_CREATE | QELFS_O_TRUNCATE | QELFS_O_EXCLUSIVE);

// Both compare the whole access field, so a read-write handle passes both the read and the write
// checks.
bool IsReadOnly(uint32_t flags) { return (flags & QELFS_O_ACCESS_MASK) == QELFS_O_READ; }
bool IsWriteOnly(uint32_t flags) { return (flags & QELFS_O_ACCESS_MASK) == QELFS_O_WRITE; }

// Merges `values` so that each covers `factor` of them; the last sums the
// rest.
std::vector<uint64_t> MergeValues(const std::vector<uint64_t>& values, uint64_t factor) {
  std::vector<uint64_t> merged;
  // One slot per started group of `factor` values: 40 values with factor 16 give sums of 16, 16
  // and 8 values, three slots, matching the reserved 40/16+1.
  merged.reserve(values.size() / factor + 1);
  for (size_t i = 0; i < values.size(); ++i) {
    // A new sum starts at every multiple of factor, so the first value always creates the slot
    // that back() then reads.
    if (i % factor == 0) merged.push_back(0);
    merged.back() += values[i];
  }
  return merged;
}

}  // namespace

QelFile::QelFile(std::unique_ptr<raccess_file> file, uint32_t flags, std::weak_ptr<TaskManager> taskManager)
    : FileObject(std::move(taskManager), kUnlimitedTasks), file_(std::move(file)), flags_(flags) {
  // The size at open is the first committed size; ClearError drops whatever GetSize left pending,
  // so the first request's TakeError reports only its own error.
  committedSize_ = file_->GetSize();
  file_->ClearError();
}

QelFile::~QelFile() = default;

Common::Error QelFile::GetRIFileLocked(ri_file*& file) {
  file = nullptr;
  if (!file_) return lostFile_;
  // A file without the ri_file interface is refused just as a write-only handle is.
  file = dynamic_cast<ri_file*>(file_.get());
  if (IsWriteOnly(flags_) || !file) {
    file = nullptr;
    return Common::Error(HostError::kWriteOnly, QEL_LOCATION);
  }
  return Common::kNoError;
}

Common::Error QelFile::GetROFileLocked(ro_file*& file) {
  file = nullptr;
  if (!file_) return lostFile_;
  // A file without the ro_file interface is refused just as a read-only handle is.
  file = dynamic_cast<ro_file*>(file_.get());
  if (IsReadOnly(flags_) || !file) {
    file = nullptr;
    return MakeError(kReadOnly, QEL_LOCATION);
  }
  return Common::kNoError;
}

Common::Error QelFile::TakeFileErrorLocked() { return file_ ? file_->TakeError() : lostFile_; }

Common::Error QelFile::Read(void* buffer, uint64_t size, uint64_t offset, uint64_t* done) {
  std::lock_guard<std::mutex> lock(mutex_);
  ri_file* file;
  if (Common::Error error = GetRIFileLocked(file); error.Failed()) return error;
  *done = 0;
  // The seek's error is not checked here; it stays pending and comes back through the TakeError
  // below along with the read's.
  file->Seek(offset);
  file->Read(buffer, size, done);
  return file->TakeError();
}

Common::Error QelFile::Write(const void* bytes, uint64_t size, uint64_t offset, uint64_t* done) {
  std::lock_guard<std::mutex> lock(mutex_);
  ro_file* file;
  if (Common::Error error = GetROFileLocked(file); error.Failed()) return error;
  *done = 0;
  file->Seek(offset);
  file->Write(bytes, size, done);
  return file->TakeError();
}

// The uint8_t flag is not used.
Common::Error QelFile::Append(const void* bytes, uint64_t size, uint8_t, qelfs_append_status_t* status) {
  std::lock_guard<std::mutex> lock(mutex_);
  ro_file* file;
  if (Common::Error error = GetROFileLocked(file); error.Failed()) return error;
  // The end is found by seeking there; an error at this step returns before anything is written.
  uint64_t position = file->SeekEnd(0);
  if (file->HasError()) return file->TakeError();
  uint64_t written = 0;
  if (!bytes) {
    // With a null buffer the file grows by size bytes through Truncate; success counts all size
    // bytes as written, failure counts none.
    file->Truncate(position + size);
    written = file->HasError() ? 0 : size;
  } else {
    file->Write(bytes, size, &written);
  }
  status->written = written;
  // The host sees the committed size from before this append unless the flush below moves it.
  status->committed_size = committedSize_;
  if (file->HasError()) return file->TakeError();
  // A short write that left no error is reported as a full disk.
  if (written != size) return MakeError(kDiskFull, QEL_LOCATION);
  uint64_t fileSize = file->GetSize();
  // Example: with committedSize_ at 0, appends that bring the size to 0x800000 trigger a Flush;
  // committedSize_ becomes 0x800000, and the next flush waits for another 0x800000 bytes.
  if (!file->HasError() && fileSize > committedSize_ && fileSize - committedSize_ >= kAppendFlushThreshold) {
    file->Flush();
    committedSize_ = file->GetSize();
    status->committed_size = committedSize_;
  }
  return file->TakeError();
}

Common::Error QelFile::Pad(uint64_t* value) {
  std::lock_guard<std::mutex> lock(mutex_);
  *value = 0;
  if (!file_) return lostFile_;
  pad_request request;
  file_->IOCTL(request.header);
  Common::Error error = file_->TakeError();
  if (error.Code() == Common::FileError::kNotSupported.code) *value = request.value;
  return error;
}

Common::Error QelFile::Sync() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns before any file check, so a read-only handle's sync succeeds even after its file was
  // dropped.
  if (IsReadOnly(flags_)) return Common::kNoError;
  ro_file* file;
  if (Common::Error error = GetROFileLocked(file); error.Failed()) return error;
  file->Flush();
  return file->TakeError();
}

Common::Error QelFile::Size(uint64_t* size) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Size needs no access check; any handle with a file may ask.
  if (!file_) return lostFile_;
  *size = file_->GetSize();
  return file_->TakeError();
}

Common::Error QelFile::Truncate(uint64_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  ro_file* file;
  if (Common::Error error = GetROFileLocked(file); error.Failed()) return error;
  file->Truncate(size);
  return file->TakeError();
}

Common::Error QelFile::Lock(uint32_t mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Every mode acts on the one-byte range at offset 0: shared needs read access, exclusive needs
  // write access, and unlocking needs only a file.
  switch (mode) {
    case QELFS_LOCK_NONE:
      if (!file_) return lostFile_;
      file_->Unlock(0, 1);
      break;
    case QELFS_LOCK_SHARED: {
      ri_file* file;
      if (Common::Error error = GetRIFileLocked(file); error.Failed()) return error;
      file->LockShared(0, 1, true);
      break;
    }
    case QELFS_LOCK_EXCLUSIVE: {
      ro_file* file;
      if (Common::Error error = GetROFileLocked(file); error.Failed()) return error;
      file->LockExclusive(0, 1, true);
      break;
    }
    default:
      return MakeError(kInvalidUsage, QEL_LOCATION);
  }
  return TakeFileErrorLocked();
}

Common::Error QelFile::Sparse(const uint64_t* values, uint64_t count) {
  // An odd count, or a null array with values to read, is refused; a count of 0 sends no request.
  if (count % 2 != 0 || (count != 0 && !values)) return MakeError(kInvalidUsage, QEL_LOCATION);
  // Every pair is checked before the first is sent, so a bad pair changes
  // nothing.
  std::vector<sparse_range_request> requests(count / 2);
  for (uint64_t i = 0; i < count / 2; ++i) {
    uint64_t start = values[2 * i];
    // Example: the pair (0x1000, 0xFFFFFFFFFFFFFFFF) becomes offset 0x1000 and length
    // 0x7FFFFFFFFFFFEFFF.
    uint64_t end = std::min(values[2 * i + 1], kLargestSparseEnd);
    // An empty or reversed range is refused, including any whose start is at or past the clamp.
    if (end <= start) return MakeError(kInvalidUsage, QEL_LOCATION);
    requests[i].offset = start;
    requests[i].length = end - start;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_) return lostFile_;
  for (sparse_range_request& request : requests) {
    file_->IOCTL(request.header);
    // The first failing range stops the rest; ranges already sent are not undone here.
    if (file_->HasError()) break;
  }
  return file_->TakeError();
}

Common::Error QelFile::GetAllocInfo(qelfs_alloc_status_t* status) {
  alloc_info_request request;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_) return lostFile_;
    // The host's offset is where the query starts; below, the request's offset is read back as
    // where the answer ended.
    request.offset = static_cast<int64_t>(status->offset);
    file_->IOCTL(request.header);
    if (Common::Error error = file_->TakeError(); error.Failed()) return error;
  }
  uint64_t unit = request.unit;
  std::vector<uint64_t> values = std::move(request.values);
  // The count before merging, needed below to find where the answer began.
  const uint64_t answered = values.size();
  // Values are merged only when the arithmetic is sound: a unit of 0 or a
  // block too large to multiply leaves the answer as it came.
  if (unit > 0 && request.block <= std::numeric_limits<uint64_t>::max() / kBlocksPerUnit) {
    uint64_t wanted = kBlocksPerUnit * request.block;
    if (static_cast<int64_t>(unit) < static_cast<int64_t>(wanted)) {
      // Rounds up: unit 4096 with block 4096 gives wanted 65536 and factor 16; unit 3000 gives
      // factor 22 and a merged unit of 66000.
      uint64_t factor = wanted / unit + (wanted % unit != 0 ? 1 : 0);
      // Merging is skipped when the merged unit would overflow.
      if (factor <= std::numeric_limits<uint64_t>::max() / unit) {
        unit *= factor;
        values = MergeValues(values, factor);
      }
    }
  }
  // On entry, status->count is the room the host gave; it is overwritten with the number copied.
  uint64_t copied = std::min<uint64_t>(status->count, values.size());
  std::copy_n(values.begin(), copied, status->entries);
  status->count = copied;
  status->unit_size = unit;
  status->block_size = request.block;
  if (copied == values.size()) {
    status->offset = static_cast<uint64_t>(request.offset);
  } else {
    // Only what was copied counts: the next call continues after it.
    uint64_t start = static_cast<uint64_t>(request.offset) - answered * request.unit;
    // Example: start 0 and 40 values of 4096, merged into three of 65536, with room for two: the
    // next offset is 2 × 65536 = 131072, so the third group is asked for again.
    status->offset = start + copied * unit;
  }
  return Common::kNoError;
}

void QelFile::DropFile() { FailFile(MakeError(kInvalidUsage, QEL_LOCATION)); }

void QelFile::FailFile(const Common::Error& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The file is destroyed while the mutex is held, so no request is using it.
  file_.reset();
  lostFile_ = error;
}

Common::Error QelFile::ReplaceFile(const FileOpener& open) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The old file goes first: it may hold the share lock the new open needs.
  file_.reset();
  std::unique_ptr<raccess_file> file;
  Common::Error error = open(flags_ & kReopenFlagsMask, file);
  if (error.Failed()) {
    lostFile_ = error;
    return error;
  }
  file_ = std::move(file);
  lostFile_ = Common::kNoError;
  // The reopened file's size restarts the committed size.
  committedSize_ = file_->GetSize();
  file_->ClearError();
  return Common::kNoError;
}

std::shared_ptr<QelFile> MakeQelFile(std::unique_ptr<raccess_file> file, uint32_t flags,
                                     std::weak_ptr<TaskManager> taskManager) {
  return std::make_shared<QelFile>(std::move(file), flags, std::move(taskManager));
}

}  // namespace Network::Storage::Backend
