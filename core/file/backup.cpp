/*
 * Writes one directory entry into a backup stream as a series of chunks: the DOS attributes, then
 * the data when a file is given, then the times, then the entry header. Each chunk goes through
 * BeginBackupChunk, AllocateBackupBuffer and WriteBackupBuffer, which turn a refused chunk or a
 * short buffer into an Error; WriteBackupChunk combines them for a payload that fits one buffer.
 * The directory overload opens the listing and, for an entry that carries data, the file, then
 * calls the iterator overload and wraps any failure with the directory path and entry name.
 * Cancellation is polled before and after every read of the data.
 */
#include "core/file/backup.h"

#include <cstring>
#include <vector>

#include "core/common/error_codes.h"
#include "core/common/error_parameters.h"

QEL_ERROR_SOURCE_UNIT("core/file/backup");

using Common::Error;
using Common::MakeError;
namespace FileError = Common::FileError;

namespace {

// Size asked of the chunk writer for each data buffer; with buffers of exactly this size a
// 40000-byte file goes out as writes of 16384, 16384 and 7232 bytes.
constexpr uint64_t kPieceSize = 16384;
// Compared against the DOS attributes and Unix permissions the iterator reports, to tell that they
// are unknown.
constexpr uint32_t kUnknown = 0xFFFFFFFF;
// DOS directory attribute bit, given to entries whose attributes are unknown and whose type is
// above 127.
constexpr uint32_t kDosDirectory = 0x10;

template <typename Value>
void Put(std::vector<uint8_t>& bytes, size_t offset, Value value) {
  // Copies the value's bytes in host byte order; memcpy avoids an unaligned store, and the caller
  // must already have sized `bytes` to cover offset plus sizeof value.
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

bool IsCanceled(const BkupRequest& request) {
  // Without a progress object a request is never canceled.
  return request.progress && request.progress->IsCanceled();
}

// Types whose header is written even when the mode is unknown.
bool AlwaysHasHeader(uint32_t type) {
  // Every type value from kEntryCharacterDevice through kEntrySymbolicLink counts, including any
  // lying between them.
  return type >= kEntryCharacterDevice && type <= kEntrySymbolicLink;
}

// The entry header of chunk 6.
Error MakeEntryHeader(i_dir::iterator& entry, uint32_t type, uint32_t mode,
                      std::vector<uint8_t>& header) {
  // The plain header holds size, type, owner, group and mode at offsets 0, 4, 8, 12 and 16.
  uint32_t size = kEntryHeaderSize;
  std::u16string target;
  if (type == kEntryCharacterDevice || type == kEntryBlockDevice) {
    // Device headers add the major and minor numbers at offsets 20 and 24.
    size = kDeviceHeaderSize;
  } else if (type == kEntrySymbolicLink) {
    // A null target leaves the text empty, giving a link header with zero units.
    if (const char16_t* text = entry.GetLinkTarget()) target = text;
    // The restore refuses longer targets; none of the local listings gives one.
    if (target.size() > kMaxLinkTargetUnits) return MakeError(FileError::kRead, QEL_LOCATION);
    size = LinkHeaderSize(static_cast<uint32_t>(target.size()));
  }
  // assign zero-fills, so any field or padding not written below goes out as zero.
  header.assign(size, 0);
  Put<uint32_t>(header, 0, size);
  Put<uint32_t>(header, 4, type);
  Put<uint32_t>(header, 8, entry.GetUnixOwner());
  Put<uint32_t>(header, 12, entry.GetUnixGroup());
  Put<uint32_t>(header, 16, mode);
  if (size == kDeviceHeaderSize) {
    Put<uint32_t>(header, 20, entry.GetDeviceMajor());
    Put<uint32_t>(header, 24, entry.GetDeviceMinor());
  } else if (type == kEntrySymbolicLink) {
    // The count is in UTF-16 units, not bytes, and the text follows at offset 22 with no
    // terminator.
    Put<uint16_t>(header, 20, static_cast<uint16_t>(target.size()));
    std::memcpy(header.data() + 22, target.data(), target.size() * sizeof(char16_t));
  }
  return Common::kNoError;
}

}  // namespace

// ---- writing one chunk -------------------------------------------------------

Error BeginBackupChunk(BackupStreamWriter& writer, uint8_t type,
                       std::unique_ptr<BackupChunkWriter>& chunk) {
  // The chunk writer, if any, is owned by `chunk` from here on; null means the stream refused it.
  chunk.reset(writer.BeginChunk(type));
  if (chunk) return Common::kNoError;
  Error error = writer.TakeError();
  // A refusal that left no error is reported as a write error, so the caller never sees success
  // without a chunk.
  return error.Failed() ? error : MakeError(FileError::kWrite, QEL_LOCATION);
}

std::unique_ptr<BackupBuffer> AllocateBackupBuffer(BackupChunkWriter& chunk, uint64_t size) {
  std::unique_ptr<BackupBuffer> buffer = chunk.AllocateBuffer(size);
  // A shorter buffer than asked for would cut the payload short.
  if (!buffer || buffer->length < size || (size != 0 && !buffer->data)) return nullptr;
  return buffer;
}

Error WriteBackupBuffer(BackupChunkWriter& chunk, std::unique_ptr<BackupBuffer> buffer) {
  chunk.Write(buffer);
  return chunk.TakeError();
}

Error WriteBackupChunk(BackupStreamWriter& writer, uint8_t type, const void* payload, size_t size) {
  std::unique_ptr<BackupChunkWriter> chunk;
  Error error = BeginBackupChunk(writer, type, chunk);
  if (error.Failed()) return error;
  std::unique_ptr<BackupBuffer> buffer = AllocateBackupBuffer(*chunk, size);
  if (!buffer) return MakeError(FileError::kOutOfMemory, QEL_LOCATION);
  // Copies only `size` bytes; setting length afterwards trims any extra room the writer gave.
  if (size != 0) std::memcpy(buffer->Usable(), payload, size);
  buffer->length = size;
  return WriteBackupBuffer(*chunk, std::move(buffer));
}

// ---- the data ------------------------------------------------------------------

Error BackupPlainStream(ri_file& file, BackupChunkWriter& chunk, const BkupRequest& request) {
  // Running byte count, used for progress and to tell an empty file from the end of a non-empty
  // one.
  uint64_t total = 0;
  for (;;) {
    if (IsCanceled(request)) return MakeError(FileError::kCanceled, QEL_LOCATION);
    std::unique_ptr<BackupBuffer> buffer = AllocateBackupBuffer(chunk, kPieceSize);
    if (!buffer) return MakeError(FileError::kOutOfMemory, QEL_LOCATION);
    uint64_t done = 0;
    // Reads up to the buffer's whole length, which may exceed kPieceSize.
    file.Read(buffer->Usable(), buffer->length, &done);
    if (file.HasError()) return file.TakeError();
    // Checked again because the read itself may take long.
    if (IsCanceled(request)) return MakeError(FileError::kCanceled, QEL_LOCATION);
    // A read of zero bytes is end of file: a 16384-byte file gives one full write, then this
    // branch with total 16384, which returns without writing.
    if (done == 0) {
      if (total != 0) return Common::kNoError;
      // An empty file still gives the chunk one write.
      buffer->length = 0;
      return WriteBackupBuffer(chunk, std::move(buffer));
    }
    buffer->length = done;
    Error error = WriteBackupBuffer(chunk, std::move(buffer));
    if (error.Failed()) return error;
    total += done;
    // Progress receives the cumulative total, not the size of this piece.
    if (request.progress) request.progress->Progress(total);
  }
}

// ---- one entry -----------------------------------------------------------------

Error CommonBackupFile(ri_file* file, i_dir::iterator* entry, const BkupRequest& request) {
  if (!entry) return MakeError(FileError::kOpen, QEL_LOCATION);
  if (!request.writer) return MakeError(FileError::kWrite, QEL_LOCATION);
  BackupStreamWriter& writer = *request.writer;
  // Data-only skips the attribute, time and header chunks and writes just the data.
  const bool dataOnly = (request.flags & kBackupDataOnly) != 0;
  const uint32_t type = entry->GetType();

  uint32_t attributes = entry->GetDOSAttributes();
  // Unknown attributes fall back to a guess, so the attribute chunk always carries a value.
  if (attributes == kUnknown) attributes = type > 127 ? kDosDirectory : 0;
  if (!dataOnly) {
    Error error = WriteBackupChunk(writer, kChunkDosAttributes, &attributes, sizeof attributes);
    if (error.Failed()) return error;
  }

  // No file means no data chunk at all, not an empty one.
  if (file) {
    std::unique_ptr<BackupChunkWriter> chunk;
    Error error = BeginBackupChunk(writer, kChunkData, chunk);
    if (error.Failed()) return error;
    error = BackupPlainStream(*file, *chunk, request);
    if (error.Failed()) return error;
  }

  if (dataOnly) return Common::kNoError;
  const uint64_t times[2] = {entry->GetModificationTime(), entry->GetCreationTime()};
  // Both times zero omits the chunk; the order is modification then creation, as the restore reads
  // it.
  if (times[0] != 0 || times[1] != 0) {
    Error error = WriteBackupChunk(writer, kChunkTimes, times, sizeof times);
    if (error.Failed()) return error;
  }
  const uint32_t mode = entry->GetUnixPermissions();
  // Types outside that range skip the header when the mode is unknown; those inside write kUnknown
  // as the mode.
  if (!AlwaysHasHeader(type) && mode == kUnknown) return Common::kNoError;
  std::vector<uint8_t> header;
  Error error = MakeEntryHeader(*entry, type, mode, header);
  if (error.Failed()) return error;
  return WriteBackupChunk(writer, kChunkEntryHeader, header.data(), header.size());
}

Error CommonBackupFile(ri_dir& directory, file_identifier* entry, const BkupRequest& request) {
  // A null entry lists the directory itself.
  std::unique_ptr<i_dir::iterator> listing(entry ? directory.GetIterator(entry)
                                                 : directory.GetSelfIterator());
  // This failure goes back unwrapped.
  if (!listing) return directory.TakeError();

  std::unique_ptr<ri_file> file;
  const uint32_t type = listing->GetType();
  // Entry type 6 carries data like a regular file.
  if ((type == kEntryRegularFile || type == 6) && entry && !(request.flags & kBackupWithoutData)) {
    file.reset(directory.OpenI(listing.get(), true));
    if (!file) return directory.TakeError();
  }

  Error error = CommonBackupFile(file.get(), listing.get(), request);
  // Success returns as is; every failure below is wrapped with where it happened.
  if (error.Succeeded()) return error;
  // A null path becomes an empty "path" parameter.
  const char16_t* path = directory.GetFullPath();
  std::u16string name = listing->GetName();
  Error wrapped = Common::MakeParameterError(
      FileError::kBackup.code, Common::GetMessageText(FileError::kBackup.message), QEL_LOCATION,
      {Common::ErrorParameter::Wide("path", path ? path : u""),
       Common::ErrorParameter::Wide("name", name.c_str())});
  // The wrapped error keeps the original cause as its inner error.
  wrapped.AddInnerError(error);
  return wrapped;
}
