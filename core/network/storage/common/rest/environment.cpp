/*
 * Turns host paths into container/key pairs and carries out the directory view's operations on the
 * dialect's primitives. Every host-path operation first goes through TranslatePosixPath, which
 * rejects unsafe paths before the home path is put in front and the result is split. Folder
 * existence rests on DoesDirectoryExist (the container, or any key under the folder's prefix).
 * File existence rests on IsFile, a stat whose not-found error becomes false. The operations check
 * both before acting, so a file and a folder of one name get distinct error codes. The connection
 * context is the only state held.
 */
#include "core/network/storage/common/rest/environment.h"

#include "core/common/error.h"
#include "core/common/error_codes.h"
#include "core/common/error_parameters.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/file_delegate.h"
#include "core/network/storage/common/rest/file.h"
#include "core/network/storage/common/rest/head_copy.h"
#include "core/network/storage/common/rest/object_path.h"
#include "core/network/storage/common/rest/rest_text.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/common/rest/environment");

namespace Network::Storage {
namespace {

// Every error raised through here carries the host path as its "path" parameter, so a RenameFile
// failure tells which of its two paths was at fault.
[[noreturn]] void Fail(Common::CodedMessage coded, const std::u16string& path,
                       Common::ErrorLocation location) {
  Common::ThrowError(Common::MakeParameterError(coded.code, Common::GetMessageText(coded.message),
                                                location,
                                                {Common::ErrorParameter::Wide("path", path.c_str())}));
}

// A "." or ".." segment would let a host path name keys outside the home
// path, and control characters would reach request headers raw.
bool IsAcceptedHostPath(const std::u16string& path) {
  size_t segmentStart = 0;
  // Running i up to path.size() closes the last segment too, so a trailing "..", as in "/a/..", is
  // caught; the empty segment before the leading '/' passes.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == u'/') {
      const std::u16string_view segment(path.data() + segmentStart, i - segmentStart);
      if (segment == u"." || segment == u"..") return false;
      segmentStart = i + 1;
      continue;
    }
    // Code units below 0x20 and DEL (0x7F) are refused anywhere in the path, inside segments as
    // well as at their ends.
    if (path[i] < 0x20 || path[i] == 0x7F) return false;
  }
  return true;
}

bool IsNotFound(const Common::Error& error) {
  return error.Code() == Common::FileError::kNotFound.code;
}

}  // namespace

RestEnvironment::RestEnvironment(std::shared_ptr<ConnectionContext> context)
    : context_(std::move(context)) {
  const std::u16string& home = context_->GetHomePath();
  // Checked once here, so TranslatePosixPath can join home path and host path by plain
  // concatenation: "/bucket/home" + "/a.txt" gives "/bucket/home/a.txt".
  if (!home.empty() && home.front() != u'/') {
    Fail(Common::FileError::kUnresolvedName, home, QEL_LOCATION);
  }
}

RestEnvironment::~RestEnvironment() = default;

void RestEnvironment::TranslatePosixPath(const std::u16string& path, std::string& container,
                                         std::string& key) const {
  if (path.empty() || path.front() != u'/' || !IsAcceptedHostPath(path)) {
    Fail(Common::FileError::kUnresolvedName, path, QEL_LOCATION);
  }
  container.clear();
  key.clear();
  SplitContainerPath(ToUtf8String(context_->GetHomePath() + path), container, key);
}

void RestEnvironment::ListDirectory(const std::u16string& path, DirEntryMap& entries) {
  std::string container, key;
  TranslatePosixPath(path, container, key);
  entries.clear();
  // An empty container means the path resolved to the mount root (empty home path and "/"), whose
  // entries are the containers.
  if (container.empty()) {
    EnumerateContainers(entries);
    return;
  }
  // The trailing '/' keeps a listing of "dir" from taking in keys such as "dir2/x" that merely
  // share its first letters.
  if (!key.empty() && key.back() != '/') key += '/';
  try {
    EnumerateFiles(entries, container, key);
  } catch (const Common::Error& error) {
    // Nothing is under a file's name either; say which of the two it is.
    if (!IsNotFound(error) || key.size() < 2 || !IsFile(container, key.substr(0, key.size() - 1)))
      throw;
    Fail(Common::FileError::kUnsupportedType, path, QEL_LOCATION);
  }
}

void RestEnvironment::GetDirectoryEntry(DirEntry& entry, const std::u16string& path) {
  std::string container, key;
  TranslatePosixPath(path, container, key);
  entry = GetDirectoryEntryForRegularFile(container, key);
}

void RestEnvironment::RemoveFile(const std::u16string& path) {
  std::string container, key;
  TranslatePosixPath(path, container, key);
  // A path without key names a container, which this call does not remove.
  if (key.empty()) Fail(Common::FileError::kNotFound, path, QEL_LOCATION);
  CreateFileObject(container, key, 0, true)->Remove();
}

void RestEnvironment::RenameFile(const std::u16string& from, const std::u16string& to) {
  std::string fromContainer, fromKey, toContainer, toKey;
  TranslatePosixPath(from, fromContainer, fromKey);
  TranslatePosixPath(to, toContainer, toKey);
  if (fromKey.empty()) Fail(Common::FileError::kNotSupported, from, QEL_LOCATION);
  if (toKey.empty()) Fail(Common::FileError::kNotSupported, to, QEL_LOCATION);
  // The target is checked as a folder before anything is created or copied. A file source then
  // gives 0x40013, a folder source 0x4000e and a missing source 0x40011.
  if (DoesDirectoryExist(toContainer, toKey)) {
    if (IsFile(fromContainer, fromKey)) Fail(Common::FileError::kExists, to, QEL_LOCATION);
    Fail(DoesDirectoryExist(fromContainer, fromKey) ? Common::FileError::kNotSupported
                                                    : Common::FileError::kNotFound,
         from, QEL_LOCATION);
  }
  EnsureParentFolderExists(toContainer, toKey, to);
  try {
    CreateFileObject(fromContainer, fromKey, 0, true)->Rename(toContainer, toKey);
  } catch (const Common::Error& error) {
    // No file of that name: a folder's is the likelier one. A rename that
    // got as far as its copy found a file there.
    if (!IsNotFound(error) || GetHeadCopy(error) != HeadCopy::kNotMade ||
        !DoesDirectoryExist(fromContainer, fromKey))
      throw;
    Fail(Common::FileError::kNotSupported, from, QEL_LOCATION);
  }
}

void RestEnvironment::GetDriveSize() {
  Common::ThrowError(Common::MakeError(Common::FileError::kNotSupported, QEL_LOCATION));
}

std::shared_ptr<File> RestEnvironment::OpenFile(const std::u16string& path, uint32_t truncate) {
  std::string container, key;
  TranslatePosixPath(path, container, key);
  if (key.empty()) Fail(Common::FileError::kNotFound, path, QEL_LOCATION);
  // Only the low 8 bits of truncate reach the file object; kOpenToRead lies above them and is
  // acted on separately.
  std::shared_ptr<RestFile> file =
      CreateFileObject(container, key, static_cast<uint8_t>(truncate & 0xFF), true);
  if (truncate & kOpenToRead) file->LeaveRecoveryToWriters();
  return std::make_shared<FileDelegate>(std::move(file));
}

void RestEnvironment::CreateDirectory(const std::u16string& path) {
  std::string container, key;
  TranslatePosixPath(path, container, key);
  if (key.empty()) {
    // A top-level folder is a container.
    CreateContainer(container, false);
  } else {
    // The file check comes before the parent check, so a name taken by a file reports 0x40013 even
    // when its folder is also missing.
    if (IsFile(container, key)) Fail(Common::FileError::kExists, path, QEL_LOCATION);
    EnsureParentFolderExists(container, key, path);
    CreateDirectory(container, key + "/");
  }
}

void RestEnvironment::RemoveDirectory(const std::u16string& path) {
  std::string container, key;
  TranslatePosixPath(path, container, key);
  // An empty prefix for a container makes IsDirectoryEmpty look at the whole container.
  const std::string prefix = key.empty() ? std::string() : key + "/";
  // Deleting a marker that is not there succeeds too, so the folder is
  // looked for first.
  if (!key.empty() && !DoesDirectoryExist(container, key)) {
    Fail(IsFile(container, key) ? Common::FileError::kUnsupportedType
                                : Common::FileError::kNotFound,
         path, QEL_LOCATION);
  }
  // The administrator exception applies only to containers; a non-empty folder is refused for
  // everyone.
  if (!IsDirectoryEmpty(container, prefix) && !(key.empty() && IsAdministrator())) {
    Fail(Common::FileError::kAccessDenied, path, QEL_LOCATION);
  }
  if (key.empty()) {
    RemoveContainer(container);
  } else {
    RemoveDirectory(container, prefix);
  }
}

std::shared_ptr<TaskManager> RestEnvironment::GetTaskManager() const {
  return context_->GetTaskManager();
}

uint64_t RestEnvironment::GetLockRenewalInterval() const {
  return context_->GetClientSettings().LockRenewalInterval;
}

uint64_t RestEnvironment::GetMetadataUpdateInterval() const {
  return context_->GetClientSettings().MetadataUpdateInterval;
}

// An empty prefix makes EnsureStorageExists do nothing for it and makes each chunk set a container
// of its own.
std::u16string RestEnvironment::GetChunkStoragePrefix() const { return std::u16string(); }

bool RestEnvironment::DoesDirectoryExist(const std::string& container, const std::string& key) {
  if (key.empty()) return DoesContainerExist(container);
  return DoesPrefixExist(container, key + "/");
}

void RestEnvironment::EnsureParentFolderExists(const std::string& container, const std::string& key,
                                               const std::u16string& path) {
  const size_t slash = key.rfind('/');
  if (slash == std::string::npos) return;  // the container's own checks hold
  const std::string parent = key.substr(0, slash);
  if (DoesDirectoryExist(container, parent)) return;
  Fail(IsFile(container, parent) ? Common::FileError::kUnsupportedType
                                 : Common::FileError::kNotFound,
       path, QEL_LOCATION);
}

bool RestEnvironment::IsFile(const std::string& container, const std::string& key) {
  try {
    GetDirectoryEntryForRegularFile(container, key);
    return true;
  } catch (const Common::Error& error) {
    if (!IsNotFound(error)) throw;
    return false;
  }
}

void RestEnvironment::EnsureContainerExists(const std::string& container, bool hidden) {
  if (!DoesContainerExist(container)) CreateContainer(container, hidden);
}

void RestEnvironment::EnsureDirectoryExists(const std::string& container, const std::string& key) {
  // The marker itself: a folder that stands only on other keys vanishes
  // with the last of them, and the home folder must outlive them.
  if (!DoesFileExist(container, key + "/")) CreateDirectory(container, key + "/");
}

void RestEnvironment::EnsurePathExists(const std::u16string& path, bool hidden) {
  if (path.empty()) return;
  std::string container, rest;
  // The path is split as it stands, without the home path in front, because EnsureStorageExists
  // passes the home path itself.
  SplitContainerPath(ToUtf8String(path), container, rest);
  // "/" names the account itself, which always exists.
  if (container.empty()) return;
  EnsureContainerExists(container, hidden);
  std::string key;
  size_t segmentStart = 0;
  while (segmentStart < rest.size()) {
    size_t segmentEnd = rest.find('/', segmentStart);
    if (segmentEnd == std::string::npos) segmentEnd = rest.size();
    const std::string_view segment(rest.data() + segmentStart, segmentEnd - segmentStart);
    segmentStart = segmentEnd + 1;
    // Empty segments from a doubled or trailing '/' are skipped, so "a//b/" makes sure of the
    // markers a/ and a/b/ only.
    if (segment.empty()) continue;
    // The key grows one segment at a time, so with rest "a/b" the markers are made for "a" and
    // then for "a/b", outermost first.
    key = key.empty() ? std::string(segment) : JoinObjectPath(key, segment);
    EnsureDirectoryExists(container, key);
  }
}

void RestEnvironment::EnsureStorageExists() {
  // The home path comes first and is not hidden; the chunk-storage prefix follows and is created
  // hidden.
  EnsurePathExists(context_->GetHomePath(), false);
  EnsurePathExists(GetChunkStoragePrefix(), true);
}

bool RestEnvironment::IsAdministrator() const { return context_->IsAdministrator(); }

// Does nothing here, whatever base it is given.
void RestEnvironment::OnChunkSetCreated(std::string_view) const {}

}  // namespace Network::Storage
