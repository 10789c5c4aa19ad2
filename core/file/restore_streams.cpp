// The data copiers of a restore: chunk 4 as it is, and the data and sparse
// records of chunk 2.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/common/error_codes.h"
#include "core/file/restore.h"

QEL_ERROR_SOURCE_UNIT("core/file/restore_streams");

using Common::Error;
using Common::MakeError;
namespace FileError = Common::FileError;

namespace RestoreHelpers {

namespace {

constexpr uint64_t kPieceSize = 16384;

bool IsCanceled(BackupProgress* progress) { return progress && progress->IsCanceled(); }

NtStreamHeader DecodeNtStreamHeader(const uint8_t* bytes) {
  NtStreamHeader header;
  std::memcpy(&header.id, bytes, 4);
  std::memcpy(&header.attributes, bytes + 4, 4);
  std::memcpy(&header.size, bytes + 8, 8);
  std::memcpy(&header.nameSize, bytes + 16, 4);
  return header;
}

// Reads exactly `length` bytes of the chunk and writes them to `file`, or
// drops them when there is no file.
Error CopyBlock(i_file& chunk, ro_file* file, uint64_t length, std::vector<uint8_t>& piece,
                BackupProgress* progress) {
  while (length > 0) {
    const uint64_t size = std::min<uint64_t>(length, piece.size());
    length -= size;
    if (IsCanceled(progress)) return MakeError(FileError::kCanceled, QEL_LOCATION);
    Read(chunk, piece.data(), size);
    if (chunk.HasError()) return chunk.TakeError();
    if (!file) continue;
    if (IsCanceled(progress)) return MakeError(FileError::kCanceled, QEL_LOCATION);
    Write(*file, piece.data(), size);
    if (file->HasError()) return file->TakeError();
    if (progress) progress->Progress(size);
  }
  return Common::kNoError;
}

}  // namespace

Error RestorePlainStream(i_file& chunk, ro_file& file, uint64_t limit, BackupProgress* progress) {
  std::vector<uint8_t> piece(kPieceSize);
  uint64_t copied = 0;
  while (copied < limit) {
    if (IsCanceled(progress)) return MakeError(FileError::kCanceled, QEL_LOCATION);
    uint64_t done = 0;
    chunk.Read(piece.data(), std::min<uint64_t>(piece.size(), limit - copied), &done);
    if (chunk.HasError()) return chunk.TakeError();
    if (done == 0) return Common::kNoError;
    if (IsCanceled(progress)) return MakeError(FileError::kCanceled, QEL_LOCATION);
    Write(file, piece.data(), done);
    if (file.HasError()) return file.TakeError();
    copied += done;
    if (progress) progress->Progress(done);
  }
  return Common::kNoError;
}

Error RestoreWindowsStream(CommonRestoreChunkProcessor& processor, i_file& chunk, ro_file& file,
                           BackupProgress* progress) {
  std::vector<uint8_t> piece(kPieceSize);
  uint64_t position = 0;  // where the file stands, counted from the first block
  uint64_t end = 0;       // the end of the last block
  for (;;) {
    uint8_t raw[kNtStreamHeaderSize];
    uint64_t done = 0;
    chunk.Read(raw, sizeof raw, &done);
    if (chunk.HasError()) return chunk.TakeError();
    if (done == 0) break;
    if (done < sizeof raw) return MakeError(FileError::kEndOfFile, QEL_LOCATION);
    const NtStreamHeader header = DecodeNtStreamHeader(raw);

    Error offered = processor.ProcessWinntStream(chunk, header, progress);
    if (offered.Succeeded()) continue;
    if (offered.Code() != FileError::kNotSupported.code) return offered;

    const bool data = header.id == kNtStreamData && header.nameSize == 0;
    const bool sparse = header.id == kNtStreamSparseBlock && header.nameSize == 0;
    if (!data && !sparse) {
      if (header.size > UINT64_MAX - header.nameSize) {
        return MakeError(FileError::kCorrupted, QEL_LOCATION);
      }
      Error error = CopyBlock(chunk, nullptr, header.nameSize + header.size, piece, progress);
      if (error.Failed()) return error;
      continue;
    }
    uint64_t offset = 0;
    uint64_t length = header.size;
    if (sparse) {
      if (header.size < 8) return MakeError(FileError::kCorrupted, QEL_LOCATION);
      Read(chunk, &offset, sizeof offset);
      if (chunk.HasError()) return chunk.TakeError();
      length = header.size - 8;
    }
    // Blocks come in ascending order, and every end must stay a file offset.
    if (offset < end || length > INT64_MAX || offset > INT64_MAX - length) {
      return MakeError(FileError::kCorrupted, QEL_LOCATION);
    }
    end = offset + length;
    if (length == 0) continue;
    if (position < offset) {
      // Moving past the end leaves a hole.
      file.SeekRelative(static_cast<int64_t>(offset - position));
      if (file.HasError()) return file.TakeError();
    }
    Error error = CopyBlock(chunk, &file, length, piece, progress);
    if (error.Failed()) return error;
    position = end;
  }
  if (position < end) {
    // The last block lay beyond the data: one byte at its end gives the file
    // its full length.
    file.SeekRelative(static_cast<int64_t>(end - 1 - position));
    if (file.HasError()) return file.TakeError();
    const uint8_t zero = 0;
    Write(file, &zero, 1);
    if (file.HasError()) return file.TakeError();
  }
  return Common::kNoError;
}

}  // namespace RestoreHelpers
