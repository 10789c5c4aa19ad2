/*
 * Restores one directory entry from the chunks of a backup stream. DoRestore pulls chunks from the
 * request's reader and dispatches each through ProcessChunk: attributes, times and the entry
 * header are stored or used to create the entry through RestoreTarget, data chunks fill the file
 * it created, and Finish applies attributes, times, owner and mode once the reader ends cleanly.
 * RestoreTarget holds the restore's pending error, creates the entry once and refuses a different
 * kind later, and removes a non-directory entry it created when destroyed with an error pending.
 * Any error ends the chunk loop, and a not-supported error reaches the caller wrapped as a recover
 * error.
 */
#include "core/file/restore.h"

#include <cstring>
#include <vector>

#include "core/common/error_codes.h"

QEL_ERROR_SOURCE_UNIT("core/file/restore");

using Common::Error;
using Common::MakeError;
namespace FileError = Common::FileError;

namespace RestoreHelpers {

namespace {

// Value of dosAttributes_ that means no attribute is to be set.
constexpr uint32_t kUnknown = 0xFFFFFFFF;
constexpr uint32_t kDosDirectory = 0x10;
// Set-user-ID and set-group-ID bits, in octal.
constexpr uint32_t kSetUserId = 04000;
constexpr uint32_t kSetGroupId = 02000;

// Compares only the outer code, not inner errors.
bool IsNotSupported(const Error& error) { return error.Code() == FileError::kNotSupported.code; }

// An exact read; the chunk's error, taken, when it falls short.
Error ReadExact(i_file& chunk, void* buffer, uint64_t length) {
  Read(chunk, buffer, length);
  return chunk.TakeError();
}

template <typename Value>
Value Get(const uint8_t* bytes) {
  Value value;
  // Reads in host byte order from possibly unaligned bytes.
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

}  // namespace

// ---- RestoreTarget ---------------------------------------------------------------

RestoreTarget::RestoreTarget(o_dir& directory, std::u16string name)
    : directory_(directory), name_(std::move(name)) {}

RestoreTarget::~RestoreTarget() {
  // The created file is released before any removal of its entry.
  file_.reset();
  // Directories are left in place because MayCreate may have taken over one that already existed.
  if (HasError() && kind_ != kNothing && kind_ != static_cast<int32_t>(kEntryDirectory)) {
    directory_.Remove(name_.c_str());
    // The restore's own failure is what the caller hears of.
    directory_.ClearError();
  }
}

ro_file* RestoreTarget::CreateFile() { return directory_.CreateO(name_.c_str(), false, nullptr); }

Error RestoreTarget::DirectoryError() {
  Error error = directory_.TakeError();
  // A null file with no directory error still becomes a create error, so it never passes as
  // success.
  return error.Failed() ? error : MakeError(FileError::kCreate, QEL_LOCATION);
}

bool RestoreTarget::ExistsAsDirectory() {
  // A directory that cannot be read cannot confirm the entry, so an existing name then stays an
  // exists error.
  auto* reader = dynamic_cast<i_dir*>(&directory_);
  if (!reader) return false;
  std::unique_ptr<i_dir::iterator> entry(reader->GetIterator(name_.c_str()));
  bool directory = entry && entry->GetType() == kEntryDirectory && !entry->HasError();
  // The lookup's own error is cleared so it does not linger on the directory.
  reader->ClearError();
  return directory;
}

bool RestoreTarget::MayCreate(const Creation& what) {
  // A pending error blocks all creation.
  if (HasError()) return false;
  // Asking again for the same kind succeeds without a second creation, as when the attribute chunk
  // and the entry header both ask for a directory.
  if (kind_ == what.kind) return true;
  if (kind_ != kNothing) {
    // A different kind after one was created means the stream contradicts itself.
    SetError(MakeError(FileError::kCorrupted, QEL_LOCATION));
    return false;
  }
  switch (what.kind) {
    case static_cast<int32_t>(kEntryDirectory): {
      directory_.CreateDir(name_.c_str(), nullptr);
      Error error = directory_.TakeError();
      // Only a directory may be taken over: an unrelated entry of that name
      // would otherwise get the restored owner and mode.
      if (error.Code() == FileError::kExists.code && ExistsAsDirectory()) error = Common::kNoError;
      if (error.Failed()) {
        SetError(error);
        return false;
      }
      break;
    }
    case static_cast<int32_t>(kEntryRegularFile):
      // The file stays open in file_ for the data chunks that follow.
      file_.reset(CreateFile());
      if (!file_) {
        SetError(DirectoryError());
        return false;
      }
      // Clears anything left pending on the directory after a successful create.
      directory_.ClearError();
      break;
    case static_cast<int32_t>(kEntrySymbolicLink):
      directory_.CreateSymLink(name_.c_str(), what.linkTarget ? what.linkTarget : u"");
      if (directory_.HasError()) {
        SetError(directory_.TakeError());
        return false;
      }
      break;
    default:
      // Every other kind is passed as the node type, with the mode and device numbers.
      directory_.CreateDeviceNode(name_.c_str(), static_cast<uint32_t>(what.kind), what.mode,
                                  what.major, what.minor);
      if (directory_.HasError()) {
        SetError(directory_.TakeError());
        return false;
      }
      break;
  }
  // Recorded only now: a failed creation must not make the clean-up remove
  // an entry that was there before.
  kind_ = what.kind;
  return true;
}

// ---- the processor -----------------------------------------------------------------

CommonRestoreChunkProcessor::CommonRestoreChunkProcessor(o_dir& directory, std::u16string name)
    : target_(std::make_unique<RestoreTarget>(directory, std::move(name))) {}

CommonRestoreChunkProcessor::CommonRestoreChunkProcessor(std::unique_ptr<RestoreTarget> target)
    : target_(std::move(target)) {}

CommonRestoreChunkProcessor::~CommonRestoreChunkProcessor() = default;

Error CommonRestoreChunkProcessor::ProcessWinntStream(i_file& chunk, const NtStreamHeader& header,
                                                      BackupProgress* progress) {
  // Every Windows stream is refused here; through DoRestore that ends as a recover error.
  return MakeError(FileError::kNotSupported, QEL_LOCATION);
}

Error CommonRestoreChunkProcessor::ProcessChunk(uint8_t type, i_file& chunk,
                                                const RstrRequest& request) {
  RestoreTarget& target = *target_;
  switch (type) {
    case kChunkDosAttributes: {
      uint32_t attributes = 0;
      Error error = ReadExact(chunk, &attributes, sizeof attributes);
      if (error.Failed()) return error;
      // Kept for Finish whether or not the directory bit is set.
      dosAttributes_ = attributes;
      // The directory is created at once so later chunks find it.
      if (attributes & kDosDirectory) target.MayCreate({static_cast<int32_t>(kEntryDirectory)});
      return target.GetError();
    }
    case kChunkWinntStream:
    case kChunkData:
      return ProcessDataChunk(type, chunk, request);
    case kChunkSecurity:
      // Security chunks are never read; they are refused only while nothing has been created.
      if (target.Kind() == RestoreTarget::kNothing) {
        return MakeError(FileError::kNotSupported, QEL_LOCATION);
      }
      return Common::kNoError;
    case kChunkTimes: {
      // Skips the times without reading the chunk.
      if (request.flags & kRestoreWithoutTimes) return Common::kNoError;
      uint64_t times[2] = {0, 0};
      Error error = ReadExact(chunk, times, sizeof times);
      if (error.Failed()) return error;
      modificationTime_ = times[0];
      creationTime_ = times[1];
      return Common::kNoError;
    }
    case kChunkEntryHeader:
      return ProcessEntryHeader(chunk);
    default:
      // Unknown chunk types are ignored.
      return Common::kNoError;
  }
}

Error CommonRestoreChunkProcessor::ProcessDataChunk(uint8_t type, i_file& chunk,
                                                    const RstrRequest& request) {
  RestoreTarget& target = *target_;
  // Data arriving before any header creates a regular file.
  if (target.Kind() == RestoreTarget::kNothing &&
      !target.MayCreate({static_cast<int32_t>(kEntryRegularFile)})) {
    return target.GetError();
  }
  ro_file* file = target.File();
  if (!file) return Common::kNoError;  // not a regular file: nothing to fill
  Error error = type == kChunkData ? RestorePlainStream(chunk, *file, INT64_MAX, request.progress)
                                   : RestoreWindowsStream(*this, chunk, *file, request.progress);
  if (error.Failed()) return error;
  // Flushed after each data chunk so write failures surface here rather than at close.
  file->Flush();
  return file->TakeError();
}

Error CommonRestoreChunkProcessor::ProcessEntryHeader(i_file& chunk) {
  uint8_t fixed[kEntryHeaderSize];
  // The fixed part is read first to learn the total size.
  Error error = ReadExact(chunk, fixed, sizeof fixed);
  if (error.Failed()) return error;
  const uint32_t size = Get<uint32_t>(fixed);
  // Checked before the rest is allocated; a header shorter than its own
  // fields is as broken as one too long.
  if (size < kEntryHeaderSize || size > kMaxEntryHeaderSize) {
    return MakeError(FileError::kCorrupted, QEL_LOCATION);
  }
  // Empty when the size equals the fixed part.
  std::vector<uint8_t> rest(size - kEntryHeaderSize);
  error = ReadExact(chunk, rest.data(), rest.size());
  if (error.Failed()) return error;
  // A non-zero size tells Finish that a header arrived, even if the creation below fails.
  headerSize_ = size;
  headerType_ = Get<uint32_t>(fixed + 4);
  owner_ = Get<uint32_t>(fixed + 8);
  group_ = Get<uint32_t>(fixed + 12);
  mode_ = Get<uint32_t>(fixed + 16);

  RestoreTarget& target = *target_;
  Creation what;
  what.kind = static_cast<int32_t>(headerType_);
  what.mode = mode_;
  switch (headerType_) {
    case kEntryRegularFile:
    case 6:
      what.kind = static_cast<int32_t>(kEntryRegularFile);
      break;
    case kEntryDirectory:
      break;
    case kEntryCharacterDevice:
    case kEntryBlockDevice:
      // Devices need eight bytes for the major and minor numbers.
      if (rest.size() < 8) return MakeError(FileError::kCorrupted, QEL_LOCATION);
      what.major = Get<uint32_t>(rest.data());
      what.minor = Get<uint32_t>(rest.data() + 4);
      break;
    case kEntryFifo:
    case kEntrySocket:
      break;
    case kEntrySymbolicLink: {
      if (rest.size() < 2) return MakeError(FileError::kCorrupted, QEL_LOCATION);
      const uint16_t units = Get<uint16_t>(rest.data());
      // For example 3 units need at least 8 bytes: the 2-byte count and 6 bytes of text.
      if (rest.size() < 2 + 2 * size_t{units}) {
        return MakeError(FileError::kCorrupted, QEL_LOCATION);
      }
      // Copied into a string so c_str gives a terminated target.
      std::u16string text(units, u'\0');
      std::memcpy(text.data(), rest.data() + 2, 2 * size_t{units});
      // Links are created here without a mode.
      target.MayCreate({static_cast<int32_t>(kEntrySymbolicLink), 0, 0, 0, text.c_str()});
      return target.GetError();
    }
    default:
      // An unknown type is ignored once an entry exists, otherwise restored as a regular file.
      if (target.Kind() != RestoreTarget::kNothing) return Common::kNoError;
      what.kind = static_cast<int32_t>(kEntryRegularFile);
      break;
  }
  target.MayCreate(what);
  return target.GetError();
}

Error CommonRestoreChunkProcessor::DoRestore(const RstrRequest& request) {
  RestoreTarget& target = *target_;
  // Without a reader the error is set first, so the loop never runs and the reader is never used.
  if (!request.reader) target.SetError(MakeError(FileError::kInvalidUsage, QEL_LOCATION));
  while (!target.HasError()) {
    // Cancellation is checked before each chunk.
    if (request.progress && request.progress->IsCanceled()) {
      target.SetError(MakeError(FileError::kCanceled, QEL_LOCATION));
      return target.GetError();
    }
    uint8_t type = 0;
    std::unique_ptr<i_file> chunk(request.reader->NextChunk(&type));
    if (!chunk) {
      // A reader that fails has not reached the end: the entry is not whole.
      if (request.reader->HasError()) {
        target.SetError(request.reader->TakeError());
      } else {
        // Only a clean end of the chunks applies the finishing steps.
        Finish(request);
      }
      break;
    }
    Error error = ProcessChunk(type, *chunk, request);
    // A chunk's failure becomes the pending error and ends the loop.
    if (error.Failed()) target.SetError(error);
  }
  Error result = target.GetError();
  if (!IsNotSupported(result)) return result;
  Error recovering = MakeError(FileError::kRecover, QEL_LOCATION);
  recovering.AddInnerError(result);
  return recovering;
}

void CommonRestoreChunkProcessor::Finish(const RstrRequest& request) {
  RestoreTarget& target = *target_;
  // A stream without any creating chunk still leaves an empty regular file.
  if (target.Kind() == RestoreTarget::kNothing &&
      !target.MayCreate({static_cast<int32_t>(kEntryRegularFile)})) {
    return;
  }
  if (dosAttributes_ != kUnknown) {
    target.Directory().SetDOSAttributes(target.Name(), dosAttributes_);
    Error error = target.Directory().TakeError();
    // Unsupported attributes are not a failure.
    if (error.Failed() && !IsNotSupported(error)) target.SetError(error);
  }
  if (modificationTime_ != 0 || creationTime_ != 0) {
    // RestoreTimes does nothing when an error is already pending.
    RestoreTimes(target, modificationTime_, creationTime_, 0);
  }
  // Without an entry header, owner and mode are left alone.
  if (headerSize_ == 0) return;
  if (!target.HasError()) RestoreOwnerAndMode();
  // A pending error is cleared when Ask4SecurityWriting returns 2, which it always does without a
  // progress object.
  if (target.HasError() && Ask4SecurityWriting(request) == 2) target.ClearError();
}

void CommonRestoreChunkProcessor::RestoreOwnerAndMode() {
  RestoreTarget& target = *target_;
  o_dir& directory = target.Directory();
  directory.SetUnixOwner(target.Name(), owner_, group_);
  Error ownerError = directory.TakeError();
  // An owner change the directory does not support counts as success.
  if (IsNotSupported(ownerError)) ownerError = Common::kNoError;
  // Without the owner the mode still applies, less the bits that would lend
  // the wrong owner's rights: a private file must not stay open to all.
  uint32_t mode = mode_;
  // For example mode 04755 becomes 0755 when the owner could not be set.
  if (ownerError.Failed()) mode &= ~(kSetUserId | kSetGroupId);
  directory.SetUnixPermissions(target.Name(), mode);
  Error modeError = directory.TakeError();
  if (IsNotSupported(modeError)) modeError = Common::kNoError;
  // The owner's failure takes precedence over the mode's.
  target.SetError(ownerError.Failed() ? ownerError : modeError);
}

// ---- finishing helpers ---------------------------------------------------------------

int Ask4SecurityWriting(const RstrRequest& request) {
  // No progress object gives 2, the answer that makes Finish clear the error.
  if (!request.progress) return 2;
  return request.progress->Ask(MakeError(FileError::kSecurity, QEL_LOCATION), u"");
}

void RestoreTimes(RestoreTarget& target, uint64_t modification, uint64_t creation,
                  uint64_t access) {
  if (target.HasError()) return;
  // Missing times fall back in turn: (0, 500, 0) becomes modification 500, access 500.
  if (modification == 0) modification = creation;
  if (access == 0) access = modification;
  // An open file takes the times through its own IOCTL, and any error there counts.
  if (ro_file* file = target.File()) {
    set_file_times_request times;
    times.modificationTime = static_cast<int64_t>(modification);
    // The creation time travels in the unusedTime field.
    times.unusedTime = static_cast<int64_t>(creation);
    times.accessTime = static_cast<int64_t>(access);
    file->IOCTL(times.header);
    target.SetError(file->TakeError());
    return;
  }
  set_entry_times_request times;
  times.name = target.Name();
  times.modificationTime = static_cast<int64_t>(modification);
  times.unusedTime = static_cast<int64_t>(creation);
  times.accessTime = static_cast<int64_t>(access);
  target.Directory().IOCTL(times.header);
  Error error = target.Directory().TakeError();
  // The directory path ignores not-supported, unlike the file path above.
  if (error.Failed() && !IsNotSupported(error)) target.SetError(error);
}

}  // namespace RestoreHelpers
