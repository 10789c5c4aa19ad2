/*
 * Serves a directory listing to the host as packed records, filling the host's buffer from the
 * iterator on each ReadDir call. The end of the listing is written as a short record whose name
 * length is zero. The object owns the iterator and the directory it reads from, and drops both
 * once the listing ends or fails; after that, each call answers end-of-directory.
 */
#include "core/network/storage/backend/rio_dir/qel_directory.h"

#include <cstring>
#include <string>
#include <utility>

#include "core/common/error_codes.h"
#include "core/common/text_conversion.h"
#include "core/network/storage/backend/rio_dir/host_status.h"
#include "include/qelfs.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/backend/rio_dir/qel_directory");

namespace Network::Storage::Backend {
namespace {

constexpr uint64_t kRecordHeader = 11;  // ino, name_len, type
constexpr uint64_t kEndRecord = 10;     // ino, name_len
// name_len counts the NUL in 16 bits.
constexpr uint64_t kLongestName = 0xFFFE;

// Regular files and directories get their own host codes; any other entry type becomes
// QELFS_DT_OTHER.
uint8_t HostType(uint32_t type) {
  switch (type) {
    case kEntryRegularFile: return QELFS_DT_REG;
    case kEntryDirectory: return QELFS_DT_DIR;
    default: return QELFS_DT_OTHER;
  }
}

class QelDirectory final : public FileObject {
 public:
  QelDirectory(std::unique_ptr<i_dir::iterator> iterator, std::unique_ptr<rio_dir> directory,
               std::weak_ptr<TaskManager> taskManager)
      : FileObject(std::move(taskManager), 1), directory_(std::move(directory)), iterator_(std::move(iterator)) {}

  // The iterator goes before the directory it reads from.
  ~QelDirectory() override { EndListing(); }

  bool IsDirectory() override { return true; }
  Common::Error ReadDir(qelfs_readdir_status_t* status) override;

 private:
  void EndListing() {
    iterator_.reset();
    directory_.reset();
  }

  std::unique_ptr<rio_dir> directory_;
  std::unique_ptr<i_dir::iterator> iterator_;  // empty once the listing ended or failed
};

// Packs only whole records of 11 header bytes plus the name and its NUL. A name "ab" takes 14
// bytes, so with a capacity of 30, two such names fill 28 bytes and a third waits for the next
// call.
Common::Error QelDirectory::ReadDir(qelfs_readdir_status_t* status) {
  const uint64_t capacity = status->size;
  if (capacity < QELFS_READDIR_MIN_BUFFER) return Common::Error(HostError::kBufferTooSmall, QEL_LOCATION);
  if (!iterator_) return Common::Error(HostError::kEndOfDir, QEL_LOCATION);
  auto* buffer = static_cast<unsigned char*>(status->buffer);
  uint64_t pos = 0;
  std::string name;
  Common::Error failure;
  // The iterator signals the end of the listing as an error, so the loop stops at the end or at a
  // real failure.
  while (!iterator_->HasError()) {
    Common::Utf16ToUtf8(name, iterator_->GetName());
    const uint64_t n = name.size();
    if (n > kLongestName) {
      // The record cannot say how long the name is.
      failure = Common::Error(HostError::kBufferTooSmall, QEL_LOCATION);
      break;
    }
    if (pos + kRecordHeader + 1 + n > capacity) break;
    uint64_t ino = iterator_->GetFileId();
    auto nameLength = static_cast<uint16_t>(n + 1);
    uint8_t type = HostType(iterator_->GetType());
    std::memcpy(buffer + pos, &ino, 8);
    std::memcpy(buffer + pos + 8, &nameLength, 2);
    buffer[pos + 10] = type;
    std::memcpy(buffer + pos + 11, name.data(), n);
    buffer[pos + 11 + n] = 0;
    pos += kRecordHeader + 1 + n;
    iterator_->Next();
    if (pos >= capacity) break;
  }
  status->size = pos;
  if (failure.Succeeded()) {
    // If the buffer is full or has no room for the 10-byte end record, succeed with what was
    // written and finish on a later call.
    if (!iterator_->HasError() || pos + kEndRecord > capacity) return Common::kNoError;
    failure = iterator_->TakeError();
  }
  EndListing();
  // Only end-of-file becomes the end record; any other error is returned, with status->size still
  // counting the records already written.
  if (failure.Code() != Common::FileError::kEndOfFile.code) return failure;
  const uint16_t end = 0;
  std::memcpy(buffer + pos + 8, &end, 2);
  status->size = pos + kEndRecord;
  return Common::kNoError;
}

}  // namespace

std::shared_ptr<FileObject> MakeQelDirectory(std::unique_ptr<i_dir::iterator> iterator,
                                             std::unique_ptr<rio_dir> directory,
                                             std::weak_ptr<TaskManager> taskManager) {
  return std::make_shared<QelDirectory>(std::move(iterator), std::move(directory), std::move(taskManager));
}

}  // namespace Network::Storage::Backend
