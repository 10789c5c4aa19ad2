#include "core/network/storage/common/rest/chunk_layout.h"

#include <algorithm>

#include "core/common/error.h"
#include "core/common/error_codes.h"
#include "core/common/error_parameters.h"
#include "core/common/guid.h"
#include "core/common/number_format.h"
#include "core/network/storage/common/rest/object_path.h"
#include "core/network/storage/common/rest/rest_text.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/common/rest/chunk_layout");

namespace Network::Storage::ChunkLayout {
namespace {

[[noreturn]] void Fail(Common::CodedMessage coded, const FileLayout& file,
                       Common::ErrorLocation location) {
  const std::string path(file.objectPath);
  Common::ThrowError(Common::MakeParameterError(coded.code, Common::GetMessageText(coded.message),
                                                location,
                                                {Common::ErrorParameter::Narrow("path", path.c_str())}));
}

// The end of the object stretch that starts at or before `offset` on a chunk
// boundary: the next multiple of the chunk size above `offset`.
uint64_t StretchEnd(uint64_t offset, uint32_t chunkSize) {
  return offset - offset % chunkSize + chunkSize;
}

}  // namespace

std::string GetChunkName(const FileLayout& file, uint64_t start) {
  if (file.chunks.empty()) Fail(Common::FileError::kCorrupted, file, QEL_LOCATION);
  char digits[20];
  const size_t length = Common::FormatHex(digits, start, 0);
  return JoinObjectPath(file.chunks, std::string_view(digits, length));
}

WritePlacement GetChunkAttributesToWrite(const FileLayout& file, uint64_t offset, uint64_t length) {
  // Without a chunk size no object boundary is known; stop rather than
  // divide by zero or write objects that no read could find.
  if (file.chunkSize == 0) Fail(Common::FileError::kCorrupted, file, QEL_LOCATION);
  if (offset == 0) {
    if (file.contentLength > file.chunkSize) {
      Fail(Common::FileError::kNotSupported, file, QEL_LOCATION);
    }
    return {true, std::min<uint64_t>(length, file.chunkSize)};
  }
  if (file.contentLength > offset) Fail(Common::FileError::kNotSupported, file, QEL_LOCATION);
  if (offset != file.contentLength && offset % file.chunkSize != 0) {
    Fail(Common::FileError::kNotSupported, file, QEL_LOCATION);
  }
  return {false, std::min(length, StretchEnd(offset, file.chunkSize) - offset)};
}

ObjectSpan GetChunkAttributesToRead(const FileLayout& file, uint64_t offset, uint64_t length) {
  if (offset >= file.size) return {};
  const uint64_t end = length > file.size - offset ? file.size : offset + length;
  if (offset < file.contentLength) {
    return {std::string(file.objectPath), offset, std::min(end, file.contentLength) - offset};
  }
  // Bytes past the head of a file whose chunk size was never recorded: the
  // chunk objects cannot be found (a zero would divide by zero).
  if (file.chunkSize == 0) Fail(Common::FileError::kCorrupted, file, QEL_LOCATION);
  const uint64_t firstChunkEnd = StretchEnd(file.contentLength, file.chunkSize);
  const uint64_t base =
      offset >= firstChunkEnd ? offset - offset % file.chunkSize : file.contentLength;
  return {GetChunkName(file, base), offset - base,
          std::min(StretchEnd(offset, file.chunkSize), end) - offset};
}

uint32_t GetDefaultChunkSize(uint32_t fileChunkSizeSetting) {
  if (fileChunkSizeSetting == 0) return kDefaultChunkSize;
  return static_cast<uint32_t>(
      std::min<uint64_t>(NextPowerOfTwo(fileChunkSizeSetting), kMaxChunkSize));
}

uint32_t ChooseChunkSize(const FileLayout& file, uint32_t defaultChunkSize) {
  if (file.chunkSize != 0) return file.chunkSize;
  // Bytes beyond the head were laid out with a chunk size nobody recorded;
  // a guessed one would map them to objects that do not hold them.
  if (file.size > file.contentLength) Fail(Common::FileError::kCorrupted, file, QEL_LOCATION);
  // A head above 2 GiB gets the largest chunk size and stays longer than
  // one chunk; GetAppendStart starts its appends after it.
  if (file.size > kMaxChunkSize) return kMaxChunkSize;
  return static_cast<uint32_t>(std::max<uint64_t>(defaultChunkSize, NextPowerOfTwo(file.size)));
}

AppendStart GetAppendStart(const FileLayout& file) {
  if (file.chunkSize == 0) Fail(Common::FileError::kCorrupted, file, QEL_LOCATION);
  const uint64_t chunkSize = file.chunkSize;
  const uint64_t rem = file.size % chunkSize;
  if (file.contentLength == file.size && file.contentLength > chunkSize) {
    // Everything is in a head longer than a chunk: the next object is the
    // first chunk object, which ends on a chunk boundary.
    return {file.size, 0, chunkSize - rem};
  }
  if (rem == 0) return {file.size, 0, chunkSize};
  const uint64_t start = file.size - rem;
  if (start < file.contentLength && file.contentLength > chunkSize &&
      file.size > file.contentLength) {
    // The chunk boundary lies inside a head longer than a chunk, which can
    // only be written whole at offset 0: start at the first chunk object,
    // which holds the last byte, instead.
    return {file.contentLength, file.size - file.contentLength,
            StretchEnd(file.contentLength, file.chunkSize) - file.contentLength};
  }
  return {start, rem, chunkSize};
}

std::string MakeChunkSetName() {
  Common::Guid guid;
  Common::MakeRandomGuid(guid, 0);
  return ToLower(Common::GuidToString(guid));
}

std::string MakeChunkSetBase(std::string_view prefix, std::string_view name) {
  if (prefix.empty()) return std::string(name);
  return JoinObjectPath(prefix, name);
}

}  // namespace Network::Storage::ChunkLayout
