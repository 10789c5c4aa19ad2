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

// A chunk object's name: its start offset, every digit of a 64-bit value.
constexpr size_t kChunkNameDigits = 2 * sizeof(uint64_t);

[[noreturn]] void Fail(Common::CodedMessage coded, const FileLayout& file,
                       Common::ErrorLocation location) {
  const std::string path(file.objectPath);
  Common::ThrowError(Common::MakeParameterError(coded.code, Common::GetMessageText(coded.message),
                                                location,
                                                {Common::ErrorParameter::Narrow("path", path.c_str())}));
}

// Bytes from `offset` to the end of the chunk stretch that holds it. The
// stretch end itself is not formed: for the last stretch below 2^64 it is
// 2^64, which does not fit.
uint64_t LeftInStretch(uint64_t offset, uint64_t chunkSize) { return chunkSize - offset % chunkSize; }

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
  return {false, std::min(length, LeftInStretch(offset, file.chunkSize))};
}

ObjectSpan GetChunkAttributesToRead(const FileLayout& file, uint64_t offset, uint64_t length) {
  if (offset >= file.size || length == 0) return {};
  // Counted from `offset`, so that no end is formed that could pass 2^64:
  // the span never reaches past the range asked for nor past the size.
  const uint64_t wanted = std::min(length, file.size - offset);
  if (offset < file.contentLength) {
    return {std::string(file.objectPath), offset, std::min(wanted, file.contentLength - offset)};
  }
  // Bytes past the head of a file whose chunk size was never recorded: the
  // chunk objects cannot be found (a zero would divide by zero).
  if (file.chunkSize == 0) Fail(Common::FileError::kCorrupted, file, QEL_LOCATION);
  // The first chunk object starts at the content length and fills the rest
  // of that stretch; every later one starts on a chunk boundary.
  const uint64_t stretchStart = offset - offset % file.chunkSize;
  const uint64_t base = stretchStart <= file.contentLength ? file.contentLength : stretchStart;
  return {GetChunkName(file, base), offset - base,
          std::min(wanted, LeftInStretch(offset, file.chunkSize))};
}

uint64_t GetReadAheadEnd(const FileLayout& file, uint64_t offset, uint64_t window) {
  if (offset >= file.size) return file.size;
  if (window >= file.size - offset) return file.size;
  const uint64_t end = offset + window;
  if (file.chunkSize == 0 || end % file.chunkSize == 0) return end;
  // Rounded up to the boundary, which lies at most at 2^64 and so beyond
  // any size when the sum would not fit.
  const uint64_t left = LeftInStretch(end, file.chunkSize);
  return left >= file.size - end ? file.size : end + left;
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
  AppendStart start;
  if (file.contentLength == file.size && file.contentLength > chunkSize) {
    // Everything is in a head longer than a chunk: the next object is the
    // first chunk object, which ends on a chunk boundary.
    start = {file.size, 0, chunkSize - rem};
  } else if (rem == 0) {
    start = {file.size, 0, chunkSize};
  } else if (file.size - rem < file.contentLength && file.contentLength > chunkSize &&
             file.size > file.contentLength) {
    // The chunk boundary lies inside a head longer than a chunk, which can
    // only be written whole at offset 0: start at the first chunk object,
    // which holds the last byte, instead.
    start = {file.contentLength, file.size - file.contentLength,
             LeftInStretch(file.contentLength, chunkSize)};
  } else {
    start = {file.size - rem, rem, chunkSize};
  }
  // An object that would end past the largest offset cannot be placed:
  // only a size no real file has, from another client's metadata, leads
  // here.
  if (start.fill > UINT64_MAX - start.offset) Fail(Common::FileError::kCorrupted, file, QEL_LOCATION);
  return start;
}

std::string MakeChunkSetName() {
  Common::Guid guid;
  Common::MakeRandomGuid(guid, 0);
  return ToLower(Common::GuidToString(guid));
}

bool IsChunkSetName(std::string_view name) {
  const std::string text(name);
  return text.size() == Common::kGuidTextBytes - 1 && text == ToLower(text) &&
         text.find(' ') == std::string::npos && Common::IsValidGuid(text.c_str());
}

bool IsChunkSetBase(std::string_view container, std::string_view prefix) {
  if (prefix.empty()) return IsChunkSetName(container);
  const size_t slash = prefix.rfind('/');
  return IsChunkSetName(slash == std::string_view::npos ? prefix : prefix.substr(slash + 1));
}

bool IsChunkObjectName(std::string_view base, std::string_view key) {
  if (!base.empty()) {
    if (key.size() <= base.size() || !key.starts_with(base) || key[base.size()] != '/') return false;
    key.remove_prefix(base.size() + 1);
  }
  return key.size() == kChunkNameDigits && std::all_of(key.begin(), key.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
         });
}

std::string MakeChunkSetBase(std::string_view prefix, std::string_view name) {
  if (prefix.empty()) return std::string(name);
  return JoinObjectPath(prefix, name);
}

}  // namespace Network::Storage::ChunkLayout
