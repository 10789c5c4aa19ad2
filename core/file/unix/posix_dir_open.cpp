// Opening local files: the one place where posix_file objects are made.
#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "core/common/error_parameters.h"
#include "core/file/unix/file_sharing.h"
#include "core/file/unix/posix_dir.h"
#include "core/file/unix/posix_file.h"

QEL_ERROR_SOURCE_UNIT("core/file/unix/posix_dir_open");

using Common::Error;
using Common::MakeError;
namespace FileError = Common::FileError;

namespace {

bool AsksForWriting(int flags) {
  int access = flags & O_ACCMODE;
  return access == O_WRONLY || access == O_RDWR;
}

// Writing past the file-size limit then fails with EFBIG instead of ending
// the process. Stays so for the life of the process.
void IgnoreFileSizeSignal() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGXFSZ, &action, nullptr);
  });
}

// The system error number somewhere in `error`'s chain, 0 when there is none.
int ErrorNumberOf(const Error& error) {
  for (Error e = error; e.Failed(); e = e.InnerError()) {
    if (e.Code() == Common::CoreError::kErrno) return static_cast<int>(e.GetNumberParameter("code"));
  }
  return 0;
}

}  // namespace

posix_file* posix_dir::Open(const char* path, int flags, bool noShareLock, uint32_t mode) {
  const bool truncates = (flags & O_TRUNC) != 0;
  const Common::CodedMessage failure = truncates ? FileError::kCreate : FileError::kOpen;
  // Emptying a file that someone else holds would destroy their data: with
  // the share lock the truncation waits until the lock is ours.
  const bool deferTruncation = truncates && !noShareLock;
  if (deferTruncation) flags &= ~O_TRUNC;
  const bool writing = AsksForWriting(flags);
  if (writing) IgnoreFileSizeSignal();

  if (!path || !*path) {
    SetError(MakeError(failure, QEL_LOCATION));
    return nullptr;
  }
  // Close-on-exec from the start: a child forked meanwhile must not inherit
  // the descriptor.
  int descriptor = SharedOpen(path, flags | O_CLOEXEC, mode);
  if (descriptor < 0) {
    int error = errno;
    SetError(MapErrorNumber(error, failure, path, nullptr, QEL_LOCATION));
    return nullptr;
  }
  // A descriptor reused from the sharing layer's cache keeps the flags it was
  // opened with, so the flag is set again here.
  if (fcntl(descriptor, F_SETFD, FD_CLOEXEC) != 0) {
    int error = errno;
    SetError(MapErrorNumber(error, failure, path, nullptr, QEL_LOCATION));
    SharedClose(descriptor);
    return nullptr;
  }
  if (!noShareLock) {
    Error lock = DoLockFileHandle(true, descriptor,
                                  writing ? FileLockType::kExclusive : FileLockType::kShared,
                                  false, 0, 0);
    if (lock.Failed()) {
      Error refused = MakeError(FileError::kAccessDenied, QEL_LOCATION);
      refused.AddInnerError(lock);
      SetError(refused);
      SharedClose(descriptor);
      return nullptr;
    }
  }
  std::unique_ptr<posix_file> file(new posix_file(descriptor, noShareLock));
  if (deferTruncation) {
    file->Truncate(0);
    if (file->HasError()) {
      Error cause = file->TakeError();
      Error error = MapErrorNumber(ErrorNumberOf(cause), failure, path, nullptr, QEL_LOCATION);
      error.AddInnerError(cause);
      SetError(error);
      return nullptr;  // closing the file releases the lock and the descriptor
    }
  }
  ClearError();
  return file.release();
}

// ---- the open operations of the interfaces ----------------------------------------

ri_file* posix_dir::OpenI(const char16_t* name, bool noShareLock) {
  std::string path;
  GetPath(name, path);
  return Open(path.c_str(), O_RDONLY, noShareLock, 0);
}

ri_file* posix_dir::OpenI(i_dir::iterator* entry, bool noShareLock) {
  std::string path;
  if (!GetPath(entry, path)) return nullptr;
  return Open(path.c_str(), O_RDONLY, noShareLock, 0);
}

ri_file* posix_dir::OpenI(file_identifier* id, bool noShareLock) {
  std::string path;
  if (!GetPath(id, path)) return nullptr;
  return Open(path.c_str(), O_RDONLY, noShareLock, 0);
}

ro_file* posix_dir::OpenO(const char16_t* name, bool noShareLock) {
  std::string path;
  GetPath(name, path);
  return Open(path.c_str(), O_WRONLY, noShareLock, 0);
}

ro_file* posix_dir::OpenO(i_dir::iterator* entry, bool noShareLock) {
  std::string path;
  if (!GetPath(entry, path)) return nullptr;
  return Open(path.c_str(), O_WRONLY, noShareLock, 0);
}

ro_file* posix_dir::OpenO(file_identifier* id, bool noShareLock) {
  std::string path;
  if (!GetPath(id, path)) return nullptr;
  return Open(path.c_str(), O_WRONLY, noShareLock, 0);
}

rio_file* posix_dir::OpenIO(const char16_t* name, bool noShareLock) {
  std::string path;
  GetPath(name, path);
  return Open(path.c_str(), O_RDWR, noShareLock, 0);
}

rio_file* posix_dir::OpenIO(i_dir::iterator* entry, bool noShareLock) {
  std::string path;
  if (!GetPath(entry, path)) return nullptr;
  return Open(path.c_str(), O_RDWR, noShareLock, 0);
}

rio_file* posix_dir::OpenIO(file_identifier* id, bool noShareLock) {
  std::string path;
  if (!GetPath(id, path)) return nullptr;
  return Open(path.c_str(), O_RDWR, noShareLock, 0);
}

rio_file* posix_dir::CreateIO(const char16_t* name, bool noShareLock,
                              const file_attributes* attributes) {
  std::string path;
  GetPath(name, path);
  return Open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, noShareLock,
              attributes ? attributes->mode : 0644);
}
