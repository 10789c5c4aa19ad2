/*
 * Implements PosixDir's opening, listing and namespace operations over the storage environment.
 * Most entry points clear the pending error, work inside a try, and turn a thrown Common::Error
 * into the stored error with a null or empty result; Run packs that pattern. Names are joined to
 * the folder's path with JoinPath. Iterator and identifier arguments become full paths again
 * through EntryPath. Paths that would change the store pass CheckChangeAllowed before the
 * environment is asked.
 */
#include "core/network/storage/common/dir.h"

#include <utility>

#include "core/common/error_codes.h"
#include "core/common/error_parameters.h"
#include "core/network/storage/common/file_open.h"
#include "core/network/storage/common/rest/environment.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/common/dir");

namespace Network::Storage {
namespace {

// The path goes into the error as its "path" parameter. Being noreturn, callers need no return
// after it.
[[noreturn]] void Fail(Common::CodedMessage coded, const std::u16string& path,
                       Common::ErrorLocation location) {
  Common::ThrowError(Common::MakeParameterError(
      coded.code, Common::GetMessageText(coded.message), location,
      {Common::ErrorParameter::Wide("path", path.c_str())}));
}

// A null name counts as empty.
std::u16string Text(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

// The text after the path's last '/': empty only for the root.
bool HasLastComponent(const std::u16string& path) {
  const size_t slash = path.rfind(u'/');
  // "/" gives slash 0 and 1 < 1, so false; "/a" gives true; "/a/" gives false; "" gives false; "a"
  // gives true.
  return slash == std::u16string::npos ? !path.empty() : slash + 1 < path.size();
}

}  // namespace

// The error is cleared first, so a success leaves no stale error from an earlier call. Exceptions
// other than Common::Error pass through.
void PosixDir::Run(const std::function<void()>& body) {
  ClearError();
  try {
    body();
  } catch (const Common::Error& error) {
    SetError(error);
  }
}

std::u16string PosixDir::EntryPath(iterator* entry) {
  // A null entry, or one made by another folder implementation, fails the cast and throws
  // kInvalidUsage.
  auto* own = dynamic_cast<Iterator*>(entry);
  if (!own) Common::ThrowError(Common::MakeError(Common::FileError::kInvalidUsage, QEL_LOCATION));
  return own->GetFullPath();
}

std::u16string PosixDir::EntryPath(file_identifier* id) {
  auto* own = dynamic_cast<Identifier*>(id);
  if (!own) Common::ThrowError(Common::MakeError(Common::FileError::kInvalidUsage, QEL_LOCATION));
  return own->GetPath();
}

// ---- Opening files -----------------------------------------------------------

ri_file* PosixDir::OpenForRead(const std::u16string& path, bool noShareLock) {
  ClearError();
  try {
    // The root is refused with kOpen before any request is sent.
    if (!HasLastComponent(path)) Fail(Common::FileError::kOpen, path, QEL_LOCATION);
    // release hands the adapter's ownership to the caller.
    return MakeRIFile(environment_, path, noShareLock).release();
  } catch (const Common::Error& error) {
    SetError(error);
    return nullptr;
  }
}

rio_file* PosixDir::OpenForReadAppend(const std::u16string& path, bool create, bool noShareLock) {
  ClearError();
  try {
    if (!HasLastComponent(path)) {
      // Creating the root gives kNotSupported; opening it gives kOpen.
      Fail(create ? Common::FileError::kNotSupported : Common::FileError::kOpen, path,
           QEL_LOCATION);
    }
    // Checked before the adapter is made, so a protected path sends no request to the store.
    CheckChangeAllowed(path);
    return MakeRIOFile(environment_, path, noShareLock, create).release();
  } catch (const Common::Error& error) {
    SetError(error);
    return nullptr;
  }
}

ri_file* PosixDir::OpenI(const char16_t* name, bool noShareLock) {
  return OpenForRead(JoinPath(Text(name)), noShareLock);
}

ri_file* PosixDir::OpenI(iterator* entry, bool noShareLock) {
  ri_file* file = nullptr;
  // EntryPath can throw outside OpenForRead's own try, so Run catches that case.
  Run([&] { file = OpenForRead(EntryPath(entry), noShareLock); });
  return file;
}

ri_file* PosixDir::OpenI(file_identifier* id, bool noShareLock) {
  ri_file* file = nullptr;
  Run([&] { file = OpenForRead(EntryPath(id), noShareLock); });
  return file;
}

ro_file* PosixDir::OpenO(const char16_t* name, bool noShareLock) {
  return OpenForReadAppend(JoinPath(Text(name)), false, noShareLock);
}

// Entries and identifiers open through the read-append adapter, which is returned as its ro_file
// base.
ro_file* PosixDir::OpenO(iterator* entry, bool noShareLock) { return OpenIO(entry, noShareLock); }

ro_file* PosixDir::OpenO(file_identifier* id, bool noShareLock) { return OpenIO(id, noShareLock); }

rio_file* PosixDir::OpenIO(const char16_t* name, bool noShareLock) {
  return OpenForReadAppend(JoinPath(Text(name)), false, noShareLock);
}

rio_file* PosixDir::OpenIO(iterator* entry, bool noShareLock) {
  rio_file* file = nullptr;
  Run([&] { file = OpenForReadAppend(EntryPath(entry), false, noShareLock); });
  return file;
}

rio_file* PosixDir::OpenIO(file_identifier* id, bool noShareLock) {
  rio_file* file = nullptr;
  Run([&] { file = OpenForReadAppend(EntryPath(id), false, noShareLock); });
  return file;
}

rio_file* PosixDir::CreateIO(const char16_t* name, bool noShareLock,
                             const file_attributes* attributes) {
  return OpenForReadAppend(JoinPath(Text(name)), true, noShareLock);
}

// ---- Folders and iterators ---------------------------------------------------

rio_dir* PosixDir::OpenDir(const char16_t* name) {
  ClearError();
  // No request is sent and existence is not checked. The caller owns the new object.
  return new PosixDir(environment_, JoinPath(Text(name)));
}

rio_dir* PosixDir::OpenDir(iterator* entry) {
  rio_dir* folder = nullptr;
  // The temporary path lives to the end of the full expression, so its c_str stays valid through
  // OpenDir.
  Run([&] { folder = OpenDir(EntryPath(entry).c_str()); });
  return folder;
}

rio_dir* PosixDir::OpenDir(file_identifier* id) {
  rio_dir* folder = nullptr;
  Run([&] { folder = OpenDir(EntryPath(id).c_str()); });
  return folder;
}

rio_dir* PosixDir::OpenPathDir(const char16_t*& path) {
  const std::u16string text = Text(path);
  const size_t slash = text.rfind(u'/');
  // Without a '/', the whole text names an entry of this folder: a second object for this folder
  // is returned and `path` is left unchanged.
  if (slash == std::u16string::npos) return OpenDir(u".");
  rio_dir* folder = OpenDir(text.substr(0, slash + 1).c_str());
  // For "a/b/c", "a/b/" is opened and `path` is advanced to "c".
  if (folder) path += slash + 1;
  return folder;
}

i_dir::iterator* PosixDir::GetIterator() {
  ClearError();
  // The empty name makes the listing start from its first entry.
  return MakeIterator(path_, std::u16string());
}

i_dir::iterator* PosixDir::GetIterator(const char16_t* name) {
  ClearError();
  const std::u16string path = JoinPath(Text(name));
  // ".", "x/.." and the like name the root, which no listing holds.
  if (path == u"/") return MakeIterator(u"/", u"/");
  std::u16string parent, last;
  // For "/a/b" the iterator lists "/a/" and stands on "b".
  SplitPath(path, parent, last);
  return MakeIterator(parent, last);
}

i_dir::iterator* PosixDir::GetIterator(file_identifier* id) {
  ClearError();
  std::u16string path;
  try {
    path = EntryPath(id);
  } catch (const Common::Error& error) {
    SetError(error);
    return nullptr;
  }
  // The identifier's path is a full path, and its leading '/' makes JoinPath start from the root
  // whatever this folder is.
  return GetIterator(path.c_str());
}

i_dir::iterator* PosixDir::GetSelfIterator() {
  ClearError();
  if (path_ == u"/") return MakeIterator(u"/", u"/");
  std::u16string parent, last;
  SplitPath(path_, parent, last);
  return MakeIterator(parent, last);
}

int PosixDir::CompareIdentifiers(file_identifier* a, file_identifier* b) {
  auto* first = dynamic_cast<Identifier*>(a);
  auto* second = dynamic_cast<Identifier*>(b);
  // A null or foreign identifier compares as the empty path, so two such identifiers compare
  // equal.
  const std::u16string left = first ? first->GetPath() : std::u16string();
  const std::u16string right = second ? second->GetPath() : std::u16string();
  return left.compare(right);
}

void PosixDir::GetDriveSize(uint64_t& total, uint64_t& free, uint64_t& available) {
  try {
    environment_->GetDriveSize();
  } catch (const Common::Error& error) {
    // The store has no size, so a failure reports every bit set in all three.
    total = free = available = ~uint64_t{0};
    SetError(error);
  }
}

// ---- Changing the namespace --------------------------------------------------

void PosixDir::Remove(const char16_t* name) {
  ClearError();
  try {
    const std::u16string path = JoinPath(Text(name));
    // The root is refused with kDelete.
    if (!HasLastComponent(path)) Fail(Common::FileError::kDelete, path, QEL_LOCATION);
    CheckChangeAllowed(path);
    environment_->RemoveFile(path);
  } catch (const Common::Error& error) {
    SetError(error);
  }
}

void PosixDir::Rename(const char16_t* from, const char16_t* to) {
  ClearError();
  try {
    const std::u16string source = JoinPath(Text(from));
    if (!HasLastComponent(source)) Fail(Common::FileError::kNotSupported, source, QEL_LOCATION);
    const std::u16string target = JoinPath(Text(to));
    // The root is a folder: a file's head copied onto it would land on the
    // home folder's marker and vanish from view.
    if (!HasLastComponent(target)) Fail(Common::FileError::kNotSupported, target, QEL_LOCATION);
    // Spellings that join to the same path, such as "a" and "./a", are refused with kRename.
    if (target == source) Fail(Common::FileError::kRename, source, QEL_LOCATION);
    CheckChangeAllowed(source);
    // Both ends are checked, so nothing can be renamed into or out of the chunk storage without
    // the administrator's connection.
    CheckChangeAllowed(target);
    environment_->RenameFile(source, target);
  } catch (const Common::Error& error) {
    SetError(error);
  }
}

void PosixDir::CreateDir(const char16_t* name, const file_attributes* attributes) {
  Run([&] {
    const std::u16string path = JoinPath(Text(name));
    CheckChangeAllowed(path);
    // Unlike RemoveDir, no root check is made here; the environment decides.
    environment_->CreateDirectory(path);
  });
}

void PosixDir::RemoveDir(const char16_t* name) {
  Run([&] {
    const std::u16string path = JoinPath(Text(name));
    // The mount stands on its root: removing it, even empty, leaves nothing
    // to create files in until the next mount.
    if (path == u"/") Fail(Common::FileError::kNotSupported, path, QEL_LOCATION);
    // Checked only after the root test, so a root path is refused with kNotSupported.
    CheckChangeAllowed(path);
    environment_->RemoveDirectory(path);
  });
}

}  // namespace Network::Storage
