#include "core/file/xattr_record.h"

#include <cstring>
#include <utility>

#include "core/common/error_codes.h"
#include "core/include/file/backup_stream.h"

QEL_ERROR_SOURCE_UNIT("core/file/xattr_record");

using Common::Error;
using Common::MakeError;
namespace FileError = Common::FileError;

namespace {

// Records are read for the restore's chunk processing, which reports their
// faults as its own.
Common::ErrorLocation At(uint32_t line) {
  return {kErrorSourceUnit.id + line, kErrorSourceUnit.name, "ProcessChunk", line};
}

}  // namespace

void PutXattrRecordHeader(uint8_t* at, uint16_t nameLength, uint64_t valueLength) {
  std::memcpy(at, &nameLength, sizeof nameLength);
  std::memcpy(at + 2, &valueLength, sizeof valueLength);
}

Error ReadXattrRecord(i_file& chunk, XattrRecord& record, bool& found) {
  found = false;
  uint8_t head[kXattrRecordHeaderSize];
  uint64_t done = 0;
  chunk.Read(head, sizeof head, &done);
  if (chunk.HasError()) return chunk.TakeError();
  if (done == 0) return Common::kNoError;
  if (done != sizeof head) return MakeError(FileError::kEndOfFile, At(__LINE__));
  uint16_t nameLength = 0;
  uint64_t valueLength = 0;
  std::memcpy(&nameLength, head, sizeof nameLength);
  std::memcpy(&valueLength, head + 2, sizeof valueLength);
  if (nameLength > kMaxXattrNameLength || valueLength > kMaxXattrValueLength) {
    return MakeError(FileError::kCorrupted, At(__LINE__));
  }
  std::string name(nameLength, '\0');
  Read(chunk, name.data(), nameLength);
  if (chunk.HasError()) return chunk.TakeError();
  // The length counts the name's NUL: a name without one within it was not
  // written by a backup, and would reach the system longer than any name may be.
  const size_t end = name.find('\0');
  if (end == std::string::npos) return MakeError(FileError::kCorrupted, At(__LINE__));
  name.resize(end);
  record.name = std::move(name);
  record.value.resize(valueLength);
  Read(chunk, record.value.data(), valueLength);
  if (chunk.HasError()) return chunk.TakeError();
  found = true;
  return Common::kNoError;
}
