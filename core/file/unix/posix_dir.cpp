/*
 * posix_dir is the local directory object. It keeps one absolute path, path_, and resolves every
 * name against it as text through ApplyName. Each operation then becomes one system call, whose
 * outcome is recorded as the object's pending error: SetError on failure, ClearError on success. A
 * failed call's errno is captured at once and translated by MapErrorNumber or MapErrno, with the
 * path or paths as error parameters. Child directories and iterators come back as new objects, and
 * IOCTL routes control requests to entry times, the file-system query, backup and restore.
 */
#include "core/file/unix/posix_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/common/error_parameters.h"
#include "core/common/text_conversion.h"
#include "core/file/unix/directory_watcher.h"
#include "core/file/unix/posix_error_map.h"
#include "core/file/unix/millisecond_time.h"
#include "core/file/unix/posix_dir_entries.h"
#include "core/file/unix/posix_backup.h"

QEL_ERROR_SOURCE_UNIT("core/file/unix/posix_dir");

using Common::CodedMessage;
using Common::Error;
using Common::ErrorParameter;
using Common::MakeError;
namespace FileError = Common::FileError;

// The control requests report their errors as raised by IOCTL.
#define QEL_IOCTL_LOCATION                                                             \
  (::Common::ErrorLocation{kErrorSourceUnit.id + __LINE__, kErrorSourceUnit.name, "IOCTL", \
                           static_cast<uint32_t>(__LINE__)})

namespace {

// Root stays "/" so that appending a name never produces "//name"; "/tmp" becomes "/tmp/".
std::string WithSlash(const std::string& path) { return path == "/" ? path : path + '/'; }

// The error of a failed call with the caller's own text.
Error MapWithText(int errorNumber, uint32_t code, const char16_t* text, const char* path1,
                  const char* path2, Common::ErrorLocation location) noexcept {
  Error error;
  // Two paths become the parameters "path1" and "path2", one path becomes "path", and none gives a
  // plain error; the saved error number is attached in every case.
  if (path1 && path2) {
    error = Common::MakeParameterError(code, text, location,
                                       {ErrorParameter::Narrow("path1", path1),
                                        ErrorParameter::Narrow("path2", path2)});
  } else if (path1) {
    error = Common::MakeParameterError(code, text, location, {ErrorParameter::Narrow("path", path1)});
  } else {
    error = Error(code, text, location);
  }
  return Common::AddPosixError(error, errorNumber);
}

// An error with the one parameter "path" and no system error.
Error WithPath(CodedMessage coded, const std::string& path, Common::ErrorLocation location) {
  return Common::MakeParameterError(coded.code, Common::GetMessageText(coded.message), location,
                                    {ErrorParameter::Narrow("path", path.c_str())});
}

// The home directory of the real user in the user database; empty when
// there is none.
std::string HomeOfRealUser() {
  // sysconf answers -1 when the size is indeterminate, so 1024 bytes is the starting guess.
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  size_t size = suggested > 0 ? static_cast<size_t>(suggested) : 1024;
  for (;;) {
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
    if (!buffer) return {};
    struct passwd entry;
    struct passwd* found = nullptr;
    int result = getpwuid_r(getuid(), &entry, buffer.get(), size, &found);
    // ERANGE means the buffer was too small, so it doubles (1024, 2048, …) up to 16 MiB; past that
    // the ERANGE result falls through to the failure check below.
    if (result == ERANGE && size < (size_t{1} << 24)) {
      size *= 2;
      continue;
    }
    // A null found with result 0 means the user database has no entry for the real user id.
    if (result != 0 || !found || !found->pw_dir) return {};
    return found->pw_dir;
  }
}

std::string HomeDirectory() {
  // HOME wins over the database whenever it is set; OpenSpecialDir rejects an empty or relative
  // answer.
  if (const char* home = getenv("HOME")) return home;
  return HomeOfRealUser();
}

}  // namespace

// Resolving against "/" makes a relative argument absolute from the root, not from the working
// directory: "a/b" becomes "/a/b".
posix_dir::posix_dir(const std::string& path) : path_(ApplyName("/", path)) {}

posix_dir::~posix_dir() {
  // A still-active watch is stopped so the watcher no longer refers to this object once it is
  // destroyed.
  if (notification_) posix_dir::EnableNotification(nullptr);
}

posix_dir* OpenWorkingDir() {
  // Read once: later changes of the working directory are not seen. Never
  // destroyed: the library's threads may open files while the process exits.
  static const auto* workingDirectory = [] {
    // If getcwd fails, for example on a path longer than the 4096-byte buffer, "/" is used
    // instead.
    char buffer[4096];
    return new std::string(getcwd(buffer, sizeof buffer) ? buffer : "/");
  }();
  return new posix_dir(*workingDirectory);
}

// ---- change notification ----------------------------------------------------------

void posix_dir::EnableNotification(notification_callback* callback) {
  // A null callback stops the watch and always clears the error; this is also what the destructor
  // relies on.
  if (!callback) {
    DirectoryWatcher::Disable(*this);
    ClearError();
    return;
  }
  // Cleared before the watch starts: from then on a callback may destroy
  // this object on the watcher's thread.
  ClearError();
  Error started = DirectoryWatcher::Enable(*this, callback);
  if (started.Failed()) {
    // A failed start is reported as an open error on this directory's path, with the watcher's
    // error kept as the inner error.
    SetError(WithPath(FileError::kOpen, path_, QEL_LOCATION).AddInnerError(started));
  }
}

void posix_dir::ResumeNotification() { DirectoryWatcher::Resume(*this); }

// ---- names ----------------------------------------------------------------------

std::string posix_dir::ApplyName(const std::string& base, const std::string& name) {
  // Purely textual: an absolute name restarts at "/", empty and "." components are skipped, and
  // ".." drops the last component without resolving links and never climbs above the root.
  // Example: base "/a/b" with name "../c//./d" yields "/a" after "..", then "/a/c", then "/a/c/d".
  std::string path = !name.empty() && name[0] == '/' ? std::string("/") : base;
  if (path.empty()) path = "/";
  size_t start = 0;
  // Using <= lets the text after the last '/' be processed; a trailing '/' yields one empty
  // component, and start then passes the end.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string_view component(name.data() + start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      path.resize(path.rfind('/'));
      if (path.empty()) path = "/";
      continue;
    }
    // Right after the root no separator is added, so "/" plus "x" is "/x".
    if (path.size() > 1) path += '/';
    path += component;
  }
  return path;
}

bool posix_dir::GetPath(const char16_t* name, std::string& path) {
  path.clear();
  if (!name) return false;
  std::string narrow = Common::ToSystemCodePage(name);
  // An empty conversion of a non-empty name means the conversion failed; an empty name itself
  // resolves to path_.
  if (narrow.empty() && name[0] != u'\0') return false;
  // Unlike the other two overloads, this one sets no error on failure, so its callers set their
  // own.
  path = ApplyName(path_, narrow);
  ClearError();
  return true;
}

bool posix_dir::GetPath(i_dir::iterator* entry, std::string& path) {
  path.clear();
  // Only this layer's stat_iterator carries a raw entry name; other iterators, or one holding an
  // error, give an open error.
  auto* local = dynamic_cast<stat_iterator*>(entry);
  const char* name = local && !local->HasError() ? local->GetEntryName() : nullptr;
  if (!name) {
    SetError(MakeError(FileError::kOpen, QEL_LOCATION));
    return false;
  }
  path = ApplyName(path_, name);
  ClearError();
  return true;
}

bool posix_dir::GetPath(file_identifier* id, std::string& path) {
  path.clear();
  auto* local = dynamic_cast<the_identifier*>(id);
  if (!local) {
    SetError(MakeError(FileError::kOpen, QEL_LOCATION));
    return false;
  }
  path = ApplyName(path_, local->GetNarrowName());
  ClearError();
  return true;
}

// ---- errors ---------------------------------------------------------------------

Error posix_dir::MapErrno(uint32_t defaultCode, const char16_t* defaultText, const char* path1,
                          const char* path2, Common::ErrorLocation location) noexcept {
  // errno is saved first, before any later call can overwrite it.
  int errorNumber = errno;
  Error mapped = ::MapErrno(errorNumber, CodedMessage{defaultCode, 0}, path1, path2, location);
  // A code other than the default means a specific mapping applied; otherwise the error is rebuilt
  // with the caller's text.
  if (mapped.Code() != defaultCode) return mapped;
  // The caller's own text for its own code.
  return MapWithText(errorNumber, defaultCode, defaultText, path1, path2, location);
}

Error posix_dir::MapErrorNumber(int errorNumber, CodedMessage fallback, const char* path1,
                                const char* path2, Common::ErrorLocation location) noexcept {
  return ::MapErrno(errorNumber, fallback, path1, path2, location);
}

// ---- directory objects ------------------------------------------------------------

rio_dir* posix_dir::OpenDir(const char16_t* name) {
  std::string path;
  // GetPath for a name sets no error itself, hence the open error here.
  if (!GetPath(name, path)) {
    SetError(MakeError(FileError::kOpen, QEL_LOCATION));
    return nullptr;
  }
  return new posix_dir(path);
}

rio_dir* posix_dir::OpenDir(i_dir::iterator* entry) {
  std::string path;
  // Here the error on failure is already set by GetPath.
  return GetPath(entry, path) ? new posix_dir(path) : nullptr;
}

rio_dir* posix_dir::OpenDir(file_identifier* id) {
  std::string path;
  return GetPath(id, path) ? new posix_dir(path) : nullptr;
}

// Splits at the last '/': for u"a/b/c.txt" it opens "a/b/" and, on success only, advances path to
// "c.txt". Without a '/', this directory is reopened and path is untouched.
rio_dir* posix_dir::OpenPathDir(const char16_t*& path) {
  const char16_t* last = nullptr;
  for (const char16_t* p = path; *p; ++p) {
    if (*p == u'/') last = p;
  }
  if (!last) return OpenDir(u".");
  std::u16string directory(path, last + 1);
  rio_dir* result = OpenDir(directory.c_str());
  if (result) path = last + 1;
  return result;
}

rio_dir* posix_dir::OpenSpecialDir(int id) {
  switch (id) {
    case 143: return new posix_dir("/var/lib");
    case 144:
    case 145: {
      std::string home = HomeDirectory();
      // Only an absolute home is accepted, since ApplyName would otherwise read it relative to the
      // root.
      if (home.empty() || home[0] != '/') {
        SetError(MakeError(FileError::kOpen, QEL_LOCATION));
        return nullptr;
      }
      return new posix_dir(home);
    }
    case 149: return new posix_dir("/tmp");
    case 156: return new posix_dir("/var/log");
    default:
      // Any id not listed is reported as not supported.
      SetError(MakeError(FileError::kNotSupported, QEL_LOCATION));
      return nullptr;
  }
}

// ---- iterators ------------------------------------------------------------------

i_dir::iterator* posix_dir::GetIterator() {
  DIR* stream = opendir(path_.c_str());
  if (!stream) {
    int error = errno;
    SetError(MapErrorNumber(error, FileError::kOpen, path_.c_str(), nullptr, QEL_LOCATION));
    return nullptr;
  }
  ClearError();
  // The iterator receives the path with a trailing '/' as the prefix of its entries and is
  // advanced to the first entry before it is returned.
  auto* listing = new iterator(WithSlash(path_), stream);
  listing->Next();
  return listing;
}

i_dir::iterator* posix_dir::HandOver(self_iterator* entry) {
  // The iterator's own error becomes this directory's pending error; an iterator that failed is
  // deleted, so the caller receives only null and the error.
  SetError(entry->TakeError());
  if (!HasError()) return entry;
  delete entry;
  return nullptr;
}

i_dir::iterator* posix_dir::GetIterator(const char16_t* name) {
  std::string path;
  if (!GetPath(name, path)) {
    SetError(MakeError(FileError::kOpen, QEL_LOCATION));
    return nullptr;
  }
  return HandOver(new self_iterator(path));
}

i_dir::iterator* posix_dir::GetIterator(file_identifier* id) {
  auto* local = dynamic_cast<the_identifier*>(id);
  if (!local) {
    SetError(MakeError(FileError::kOpen, QEL_LOCATION));
    return nullptr;
  }
  // Identifiers name entries of a listing: their names are taken as they are.
  return HandOver(new self_iterator(WithSlash(path_) + local->GetNarrowName()));
}

i_dir::iterator* posix_dir::GetSelfIterator() { return HandOver(new self_iterator(path_)); }

// ---- comparisons and properties -------------------------------------------------

const char16_t* posix_dir::GetFullPath() {
  // Built on the first call and kept; every path except the root gets a trailing '/' so that entry
  // names can be appended directly.
  if (fullPath_.empty()) {
    fullPath_ = Common::FromSystemCodePage(path_.c_str());
    if (fullPath_ != u"/") fullPath_ += u'/';
  }
  return fullPath_.c_str();
}

int posix_dir::ComparePath(i_dir* other) {
  // The results are 0 for the same path, 1 when the other lies inside this directory, and 2
  // otherwise, including a directory that is not local.
  auto* local = dynamic_cast<posix_dir*>(other);
  if (!local) return 2;
  if (local == this) return 0;
  const std::string& mine = path_;
  const std::string& theirs = local->path_;
  if (mine.size() > theirs.size()) return 2;
  // This rejects a mere string prefix: "/a" against "/ab" gives 2, but "/a" against "/a/b" and "/"
  // against "/x" pass to the prefix test and give 1.
  if (mine.size() < theirs.size() && theirs[mine.size()] != '/' && mine.back() != '/') return 2;
  if (theirs.compare(0, mine.size(), mine) != 0) return 2;
  return mine.size() == theirs.size() ? 0 : 1;
}

int posix_dir::CompareIdentifiers(file_identifier* a, file_identifier* b) {
  auto* first = dynamic_cast<the_identifier*>(a);
  auto* second = dynamic_cast<the_identifier*>(b);
  // An identifier that is not local compares as an empty name, and the result has strcmp's sign.
  return strcmp(first ? first->GetNarrowName() : "", second ? second->GetNarrowName() : "");
}

void posix_dir::GetDriveSize(uint64_t& total, uint64_t& free, uint64_t& available) {
  // Zeroed first, so every failure path leaves all three sizes at 0.
  total = free = available = 0;
  struct statfs info;
  if (statfs(path_.c_str(), &info) != 0) {
    int error = errno;
    SetError(MapErrorNumber(error, FileError::kRead, path_.c_str(), nullptr, QEL_LOCATION));
    return;
  }
  // Block counts are in fragment-size units; the preferred I/O size can be
  // far larger on network file systems.
  uint64_t unit = info.f_frsize ? static_cast<uint64_t>(info.f_frsize)
                                : static_cast<uint64_t>(info.f_bsize);
  if (unit == 0) {
    // With neither a fragment size nor a block size no byte count can be formed, so the call fails
    // as a read error.
    SetError(WithPath(FileError::kRead, path_, QEL_LOCATION));
    return;
  }
  ClearError();
  total = unit * info.f_blocks;
  free = unit * info.f_bfree;
  available = unit * info.f_bavail;
}

// ---- control requests -----------------------------------------------------------

void posix_dir::IOCTL(ioctl_request& request) {
  if (request.code == kIoctlSetEntryTimes) return SetEntryTimes(request);
  if (request.code == kIoctlGetFileSystem) return GetFileSystem(request);
  // Backup and restore take their payloads from the request, and whatever error they return
  // becomes the pending error.
  if (request.code == kIoctlBackup) {
    return SetError(PosixBackupEntry(*this, IoctlPayload<backup_request>(request).request));
  }
  if (request.code == kIoctlRestore) {
    const RstrRequest& restore = IoctlPayload<restore_request>(request).request;
    return SetError(PosixRestoreEntry(*this, restore.name, restore));
  }
  // Any code not handled here goes to the base class.
  rio_dir::IOCTL(request);
}

void posix_dir::SetEntryTimes(ioctl_request& request) {
  auto& times = IoctlPayload<set_entry_times_request>(request);
  std::string path;
  if (!GetPath(times.name, path)) {
    SetError(MakeError(FileError::kWrite, QEL_IOCTL_LOCATION));
    return;
  }
  struct stat status;
  // lstat inspects the entry itself, so a symbolic link is refused instead of having its target's
  // times changed.
  if (lstat(path.c_str(), &status) != 0) {
    int error = errno;
    SetError(MapErrorNumber(error, FileError::kRead, path.c_str(), nullptr, QEL_IOCTL_LOCATION));
    return;
  }
  if (S_ISLNK(status.st_mode)) {
    SetError(MakeError(FileError::kNotSupported, QEL_IOCTL_LOCATION));
    return;
  }
  // Not following links: a link swapped in after the lstat keeps its target.
  const struct timespec values[2] = {MillisecondsToTime(times.accessTime),
                                     MillisecondsToTime(times.modificationTime)};
  // The array order is access then modification, as utimensat requires; -1500 ms converts to -2
  // seconds plus 500,000,000 nanoseconds.
  if (utimensat(AT_FDCWD, path.c_str(), values, AT_SYMLINK_NOFOLLOW) != 0) {
    // A failure here is reported as a write error without mapping errno.
    SetError(MakeError(FileError::kWrite, QEL_IOCTL_LOCATION));
    return;
  }
  ClearError();
}

void posix_dir::GetFileSystem(ioctl_request& request) {
  auto& answer = IoctlPayload<get_file_system_request>(request);
  // The nearest ancestor that exists holds the directory, or would.
  std::string probe = WithSlash(path_);
  struct stat status;
  // Climbs one component per missing level: "/a/b/c/" becomes "/a/b/" and then "/a/"; any error
  // other than ENOENT or ENOTDIR, or a probe too short to shorten, is not supported.
  while (stat(probe.c_str(), &status) != 0) {
    int error = errno;
    if ((error != ENOENT && error != ENOTDIR) || probe.size() < 3) {
      SetError(MakeError(FileError::kNotSupported, QEL_IOCTL_LOCATION));
      return;
    }
    probe.resize(probe.rfind('/', probe.size() - 2) + 1);
  }
  // The device numbers come from the nearest existing ancestor, which is the directory itself when
  // it exists.
  answer.major = major(status.st_dev);
  answer.minor = minor(status.st_dev);
  // This points into the fullPath_ cache, so it stays valid only while this object lives.
  answer.fullPath = GetFullPath();
  ClearError();
}

// ---- directory operations -------------------------------------------------------

void posix_dir::Remove(const char16_t* name) {
  std::string path;
  if (!GetPath(name, path)) return SetError(MakeError(FileError::kDelete, QEL_LOCATION));
  // unlink removes non-directories only; directories go through RemoveDir.
  if (unlink(path.c_str()) != 0) {
    int error = errno;
    return SetError(MapErrorNumber(error, FileError::kDelete, path.c_str(), nullptr, QEL_LOCATION));
  }
  ClearError();
}

void posix_dir::Rename(const char16_t* from, const char16_t* to) {
  std::string fromPath, toPath;
  // Both names resolve against this directory, and the error carries both paths.
  if (!GetPath(from, fromPath) || !GetPath(to, toPath)) {
    return SetError(MakeError(FileError::kRename, QEL_LOCATION));
  }
  if (rename(fromPath.c_str(), toPath.c_str()) != 0) {
    int error = errno;
    return SetError(MapErrorNumber(error, FileError::kRename, fromPath.c_str(), toPath.c_str(),
                                   QEL_LOCATION));
  }
  ClearError();
}

void posix_dir::CreateDir(const char16_t* name, const file_attributes* attributes) {
  std::string path;
  if (!GetPath(name, path)) return SetError(MakeError(FileError::kCreate, QEL_LOCATION));
  // Without attributes the mode defaults to 0755; the process umask still applies.
  if (mkdir(path.c_str(), attributes ? attributes->mode : 0755) != 0) {
    int error = errno;
    return SetError(MapErrorNumber(error, FileError::kCreate, path.c_str(), nullptr, QEL_LOCATION));
  }
  ClearError();
}

void posix_dir::RemoveDir(const char16_t* name) {
  std::string path;
  if (!GetPath(name, path)) return SetError(MakeError(FileError::kDelete, QEL_LOCATION));
  if (rmdir(path.c_str()) != 0) {
    int error = errno;
    return SetError(MapErrorNumber(error, FileError::kDelete, path.c_str(), nullptr, QEL_LOCATION));
  }
  ClearError();
}

void posix_dir::SetUnixOwner(const char16_t* name, uint32_t owner, uint32_t group) {
  std::string path;
  if (!GetPath(name, path)) return SetError(MakeError(FileError::kOpen, QEL_LOCATION));
  // lchown changes the ownership of a symbolic link itself, not of its target.
  if (lchown(path.c_str(), owner, group) != 0) {
    int error = errno;
    return SetError(
        MapErrorNumber(error, FileError::kAccessDenied, path.c_str(), nullptr, QEL_LOCATION));
  }
  ClearError();
}

void posix_dir::SetUnixPermissions(const char16_t* name, uint32_t mode) {
  std::string path;
  if (!GetPath(name, path)) return SetError(MakeError(FileError::kOpen, QEL_LOCATION));
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) {
    int error = errno;
    return SetError(MapErrorNumber(error, FileError::kRead, path.c_str(), nullptr, QEL_LOCATION));
  }
  if (S_ISLNK(status.st_mode)) return SetError(MakeError(FileError::kNotSupported, QEL_LOCATION));
  // Not following links: one swapped in after the lstat is refused with
  // EOPNOTSUPP instead of having its target changed.
  if (fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) {
    int error = errno;
    return SetError(
        MapErrorNumber(error, FileError::kAccessDenied, path.c_str(), nullptr, QEL_LOCATION));
  }
  ClearError();
}

void posix_dir::SetAccessRights(const char16_t* name, const file_attributes* attributes) {
  // No mode to set: taking 0 would lock everyone out of the entry.
  if (!attributes) return SetError(MakeError(FileError::kInvalidUsage, QEL_LOCATION));
  SetUnixPermissions(name, attributes->mode);
}

void posix_dir::CreateDeviceNode(const char16_t* name, uint32_t kind, uint32_t permissions,
                                 uint32_t major, uint32_t minor) {
  // kind indexes this table; permission bits are stripped of type bits so only kind picks the
  // type: kind 3 with 0644 gives S_IFIFO | 0644.
  static constexpr mode_t kTypeOfKind[] = {S_IFREG, S_IFCHR, S_IFBLK, S_IFIFO, S_IFSOCK};
  std::string path;
  if (!GetPath(name, path)) return SetError(MakeError(FileError::kCreate, QEL_LOCATION));
  if (kind > 4) return SetError(MakeError(FileError::kCreate, QEL_LOCATION));
  mode_t mode = (permissions & ~static_cast<mode_t>(S_IFMT)) | kTypeOfKind[kind];
  if (mknod(path.c_str(), mode, makedev(major, minor)) != 0) {
    int error = errno;
    return SetError(MapErrorNumber(error, FileError::kCreate, path.c_str(), nullptr, QEL_LOCATION));
  }
  ClearError();
}

void posix_dir::CreateHardLink(const char16_t* name, const char16_t* existing) {
  std::string path, existingPath;
  if (!GetPath(name, path) || !GetPath(existing, existingPath)) {
    return SetError(MakeError(FileError::kCreate, QEL_LOCATION));
  }
  // link takes the existing path first, the reverse of this method's parameters.
  if (link(existingPath.c_str(), path.c_str()) != 0) {
    int error = errno;
    return SetError(MapErrorNumber(error, FileError::kCreate, path.c_str(), existingPath.c_str(),
                                   QEL_LOCATION));
  }
  ClearError();
}

void posix_dir::CreateSymLink(const char16_t* name, const char16_t* target) {
  std::string path;
  // The target is stored as given, not resolved against this directory, and an empty or missing
  // target is refused.
  std::string text = target ? Common::ToSystemCodePage(target) : std::string();
  if (!GetPath(name, path) || text.empty()) {
    return SetError(MakeError(FileError::kCreate, QEL_LOCATION));
  }
  if (symlink(text.c_str(), path.c_str()) != 0) {
    int error = errno;
    return SetError(
        MapErrorNumber(error, FileError::kCreate, path.c_str(), text.c_str(), QEL_LOCATION));
  }
  ClearError();
}
