#include "core/file/unix/posix_backup.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/common/error_codes.h"
#include "core/common/text_conversion.h"
#include "core/file/backup.h"
#include "core/file/unix/posix_xattr.h"
#include "core/file/xattr_record.h"

QEL_ERROR_SOURCE_UNIT("core/file/unix/posix_backup");

using Common::Error;
using Common::MakeError;
namespace FileError = Common::FileError;

namespace {

// One record of chunk 7. The value is read twice, its length first: the
// record carries what the second read returned, which a change in between
// may have made shorter.
Error WriteXattrRecord(BackupChunkWriter& chunk, const std::string& path, const std::string& name) {
  size_t valueLength = 0;
  Error error = GetXattr(path, name.c_str(), nullptr, 0, valueLength);
  if (error.Failed()) return error;
  const uint64_t nameLength = name.size() + 1;
  std::unique_ptr<BackupBuffer> buffer =
      AllocateBackupBuffer(chunk, kXattrRecordHeaderSize + nameLength + valueLength);
  if (!buffer) return MakeError(FileError::kOutOfMemory, QEL_LOCATION);
  uint8_t* record = buffer->Usable();
  std::memcpy(record + kXattrRecordHeaderSize, name.c_str(), nameLength);
  size_t readLength = 0;
  if (valueLength != 0) {
    error = GetXattr(path, name.c_str(), record + kXattrRecordHeaderSize + nameLength, valueLength,
                     readLength);
    if (error.Failed()) return error;
  }
  PutXattrRecordHeader(record, static_cast<uint16_t>(nameLength), readLength);
  buffer->length = kXattrRecordHeaderSize + nameLength + readLength;
  return WriteBackupBuffer(chunk, std::move(buffer));
}

// Chunk 7; attributes that cannot be listed are left out.
Error WriteXattrs(BackupStreamWriter& writer, const std::string& path) {
  std::unique_ptr<BackupChunkWriter> chunk;
  Error error = BeginBackupChunk(writer, kChunkXattrs, chunk);
  if (error.Failed()) return error;
  std::vector<std::string> names;
  if (!GetXAttrNameList(path, names)) return Common::kNoError;
  for (const std::string& name : names) {
    error = WriteXattrRecord(*chunk, path, name);
    if (error.Failed()) return error;
  }
  return Common::kNoError;
}

}  // namespace

Error PosixBackupEntry(posix_dir& directory, const BkupRequest& request) {
  Error error = CommonBackupFile(directory, request.entry, request);
  if (error.Failed()) return error;

  std::unique_ptr<i_dir::iterator> listing(request.entry ? directory.GetIterator(request.entry)
                                                         : directory.GetSelfIterator());
  if (!listing) return directory.TakeError();
  // The directory itself by its path without the trailing '/', which would
  // lead through a link to its target.
  std::string path = directory.Path();
  if (request.entry) {
    path = Common::ToSystemCodePage(
        (std::u16string(directory.GetFullPath()) + listing->GetName()).c_str());
  }
  error = WriteXattrs(*request.writer, path);
  if (error.Failed()) return error;

  const uint32_t type = listing->GetType();
  if (type != kEntryRegularFile && type != kEntryDirectory) return Common::kNoError;
  uint32_t flags = 0;
  // The directory itself is "." to itself: its own name would be looked up
  // inside it.
  if (GetFileFlags(directory, request.entry ? listing->GetName() : u".", flags).Failed() ||
      flags == 0) {
    return Common::kNoError;
  }
  return WriteBackupChunk(*request.writer, kChunkInodeFlags, &flags, sizeof flags);
}
