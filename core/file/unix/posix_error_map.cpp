/*
 * Builds the local file layer's error from a system error number. Classify picks the code, with
 * `fallback` for numbers that have no code of their own. MapErrno adds the paths as parameters and
 * attaches the number as the inner error.
 */
#include "core/file/unix/posix_error_map.h"

#include <cerrno>

#include "core/common/error_parameters.h"

using Common::CodedMessage;
namespace FileError = Common::FileError;

namespace {

CodedMessage Classify(int errorNumber, CodedMessage fallback) {
  switch (errorNumber) {
    case EEXIST:
      return FileError::kExists;
    case ENOMEM:
      return FileError::kOutOfMemory;
    case ENOENT:
      return FileError::kNotFound;
    case ENOSPC:
      return FileError::kDiskFull;
    case EOPNOTSUPP:
      return FileError::kNotSupported;
    case EROFS:
      return FileError::kReadOnly;
    case EBUSY:
    case ENODEV:
    case ENOMEDIUM:
      return FileError::kDriveNotReady;
    case EPERM:
    case EACCES:
    case ETXTBSY:
      // A refused lock, with fallback kLock, stays a lock error. For example, EACCES from fcntl
      // locking keeps kLock instead of becoming kAccessDenied.
      return fallback.code == FileError::kLock.code ? fallback : FileError::kAccessDenied;
    default:
      return fallback;
  }
}

}  // namespace

Common::Error MapErrno(int errorNumber, CodedMessage fallback, const char* path1,
                       const char* path2, Common::ErrorLocation location) {
  using Common::ErrorParameter;
  CodedMessage mapped = Classify(errorNumber, fallback);
  // The text comes from the mapped code, not from the caller's fallback, so it always matches the
  // code.
  const char16_t* text = Common::GetMessageText(mapped.message);
  Common::Error error;
  // The parameter names show the caller whether one path or two are involved; without any path the
  // error carries none.
  if (path1 && path2) {
    error = Common::MakeParameterError(
        mapped.code, text, location,
        {ErrorParameter::Narrow("path1", path1), ErrorParameter::Narrow("path2", path2)});
  } else if (path1) {
    error = Common::MakeParameterError(mapped.code, text, location,
                                       {ErrorParameter::Narrow("path", path1)});
  } else {
    error = Common::Error(mapped.code, text, location);
  }
  // The number is attached even when it has a code of its own, so the original errno stays
  // readable from the chain.
  return Common::AddPosixError(error, errorNumber);
}
