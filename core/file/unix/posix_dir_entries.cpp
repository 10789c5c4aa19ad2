/*
 * Answers entry properties for local directory listings and for single fixed entries. The
 * stat_iterator base turns the stat data into properties: each property first calls the subclass's
 * StatFile, then reads from the `struct stat` that DoStat filled with lstat. The name and the link
 * target are converted once and cached until ForgetEntry. iterator walks a DIR stream, and each
 * Next forgets the previous entry and reads the next record. self_iterator stats its one entry in
 * the constructor and refuses to move. the_identifier copies share their name record through a
 * shared pointer.
 */
#include "core/file/unix/posix_dir_entries.h"

#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "core/common/error_codes.h"
#include "core/common/text_conversion.h"

QEL_ERROR_SOURCE_UNIT("core/file/unix/posix_dir_entries");

using Common::MakeError;
namespace FileError = Common::FileError;

namespace {

// Sub-millisecond parts are dropped: tv_sec 2 and tv_nsec 1500000 give 2000 + 1 = 2001.
uint64_t Milliseconds(const struct timespec& time) {
  return static_cast<uint64_t>(time.tv_sec) * 1000 + static_cast<uint64_t>(time.tv_nsec) / 1000000;
}

// A mode with no matching type bits counts as a regular file.
uint32_t TypeOfMode(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFDIR: return kEntryDirectory;
    case S_IFIFO: return kEntryFifo;
    case S_IFCHR: return kEntryCharacterDevice;
    case S_IFLNK: return kEntrySymbolicLink;
    case S_IFSOCK: return kEntrySocket;
    case S_IFBLK: return kEntryBlockDevice;
    default: return kEntryRegularFile;
  }
}

// False for DT_UNKNOWN, which file systems without entry types report.
bool TypeOfDirectoryRecord(unsigned char recordType, uint32_t& type) {
  switch (recordType) {
    case DT_FIFO: type = kEntryFifo; return true;
    case DT_CHR: type = kEntryCharacterDevice; return true;
    case DT_DIR: type = kEntryDirectory; return true;
    case DT_BLK: type = kEntryBlockDevice; return true;
    case DT_REG: type = kEntryRegularFile; return true;
    case DT_LNK: type = kEntrySymbolicLink; return true;
    case DT_SOCK: type = kEntrySocket; return true;
    default: return false;
  }
}

}  // namespace

// ---- stat_iterator ------------------------------------------------------------

void posix_dir::stat_iterator::DoStat(const std::string& fullPath) {
  // lstat, not stat, so a symbolic link is described itself. errno is saved before MapErrorNumber
  // can change it.
  if (lstat(fullPath.c_str(), &stat_) != 0) {
    int error = errno;
    statDone_ = false;
    SetError(MapErrorNumber(error, FileError::kRead, fullPath.c_str(), nullptr, QEL_LOCATION));
    return;
  }
  ClearError();
  statDone_ = true;
  // The full path is kept only for links, because GetLinkTarget later needs it for readlink. The
  // target is marked unread so that a new entry gets a fresh readlink.
  if (S_ISLNK(stat_.st_mode)) {
    entryPath_ = fullPath;
    linkTargetState_ = LinkTarget::kUnread;
  }
}

// Called by Next so that the cached name, link target and stat data of the old entry cannot leak
// into the new one.
void posix_dir::stat_iterator::ForgetEntry() {
  name_.clear();
  nameMade_ = false;
  linkTarget_.clear();
  statDone_ = false;
  linkTargetState_ = LinkTarget::kUnread;
}

const char16_t* posix_dir::stat_iterator::GetName() {
  // The conversion runs once per entry. A missing entry caches an empty text, so GetName never
  // returns null.
  if (!nameMade_) {
    const char* name = GetEntryName();
    name_ = name ? Common::FromSystemCodePage(name) : std::u16string();
    nameMade_ = true;
  }
  return name_.c_str();
}

file_identifier* posix_dir::stat_iterator::GetIdentifier() {
  const char* narrowName = GetEntryName();
  if (!narrowName) return nullptr;
  // Null when there is no entry, or when the allocation fails under nothrow.
  return new (std::nothrow) the_identifier(GetName(), narrowName);
}

bool posix_dir::stat_iterator::IsHidden() {
  // With an error pending the entry counts as hidden, so listings that skip hidden entries also
  // skip unreadable ones.
  if (HasError()) return true;
  const char* name = GetEntryName();
  return !name || name[0] == '.';
}

// Each stat-based property: stat, then the value or, with an error pending,
// the property's error value.
#define QEL_STAT_PROPERTY(type, Name, errorValue, value) \
  type posix_dir::stat_iterator::Name() {                \
    StatFile();                                          \
    if (HasError()) return errorValue;                   \
    return value;                                        \
  }

// On error most properties give 0, the permission and owner fields give 0xFFFFFFFF, and the link
// count gives 1.
QEL_STAT_PROPERTY(uint64_t, GetSize, 0, static_cast<uint64_t>(stat_.st_size))
QEL_STAT_PROPERTY(uint64_t, GetAllocatedSize, 0, static_cast<uint64_t>(stat_.st_blocks) * 512)
QEL_STAT_PROPERTY(uint32_t, GetType, 0, TypeOfMode(stat_.st_mode))
QEL_STAT_PROPERTY(uint64_t, GetModificationTime, 0, Milliseconds(stat_.st_mtim))
QEL_STAT_PROPERTY(uint64_t, GetChangeTime, 0, Milliseconds(stat_.st_ctim))
QEL_STAT_PROPERTY(uint64_t, GetAccessTime, 0, Milliseconds(stat_.st_atim))
QEL_STAT_PROPERTY(uint32_t, GetUnixPermissions, 0xFFFFFFFF, stat_.st_mode)
QEL_STAT_PROPERTY(uint32_t, GetUnixOwner, 0xFFFFFFFF, stat_.st_uid)
QEL_STAT_PROPERTY(uint32_t, GetUnixGroup, 0xFFFFFFFF, stat_.st_gid)
QEL_STAT_PROPERTY(uint32_t, GetLinkCount, 1, static_cast<uint32_t>(stat_.st_nlink))
QEL_STAT_PROPERTY(uint32_t, GetDeviceMajor, 0, major(stat_.st_rdev))
QEL_STAT_PROPERTY(uint32_t, GetDeviceMinor, 0, minor(stat_.st_rdev))
QEL_STAT_PROPERTY(uint64_t, GetFileId, 0, static_cast<uint64_t>(stat_.st_ino))

#undef QEL_STAT_PROPERTY

const char16_t* posix_dir::stat_iterator::GetLinkTarget() {
  StatFile();
  if (HasError() || !S_ISLNK(stat_.st_mode)) return nullptr;
  if (linkTargetState_ == LinkTarget::kRead) return linkTarget_.c_str();
  if (linkTargetState_ == LinkTarget::kFailed) return nullptr;
  // One byte is held back for the terminator, since readlink does not write one. A result below 1,
  // either failure or an empty text, is remembered as kFailed, so readlink is not tried again for
  // this entry.
  char buffer[4096];
  ssize_t length = readlink(entryPath_.c_str(), buffer, sizeof buffer - 1);
  if (length < 1) {
    linkTargetState_ = LinkTarget::kFailed;
    return nullptr;
  }
  buffer[length] = '\0';
  linkTarget_ = Common::FromSystemCodePage(buffer);
  linkTargetState_ = LinkTarget::kRead;
  return linkTarget_.c_str();
}

// ---- iterator -------------------------------------------------------------------

posix_dir::iterator::iterator(std::string directoryPath, DIR* stream)
    : directoryPath_(std::move(directoryPath)), stream_(stream) {}

// stream_ is owned here, so closedir runs exactly once, when the iterator dies.
posix_dir::iterator::~iterator() {
  if (stream_) closedir(stream_);
}

void posix_dir::iterator::Next() {
  // A pending error, end of listing included, freezes the iterator until the caller takes the
  // error.
  if (HasError()) return;
  ForgetEntry();
  hasEntry_ = false;
  entryName_.clear();
  for (;;) {
    // errno is cleared first because readdir returns null both at the end and on failure; only a
    // nonzero errno tells them apart.
    errno = 0;
    const struct dirent* record = readdir(stream_);
    if (!record) {
      int error = errno;
      if (error != 0) {
        SetError(MapErrorNumber(error, FileError::kNotFound, nullptr, nullptr, QEL_LOCATION));
      } else {
        SetError(MakeError(FileError::kEndOfFile, QEL_LOCATION));
      }
      return;
    }
    // "." and ".." are skipped so that listings show only real children.
    if (strcmp(record->d_name, ".") == 0 || strcmp(record->d_name, "..") == 0) continue;
    entryName_ = record->d_name;
    entryType_ = record->d_type;
    hasEntry_ = true;
    return;
  }
}

uint32_t posix_dir::iterator::GetType() {
  if (HasError()) return 0;
  uint32_t type;
  // The type from the directory record saves an lstat. It is used only until a stat has been done,
  // and only when the record type is known. DT_UNKNOWN falls through to lstat.
  if (hasEntry_ && !StatDone() && TypeOfDirectoryRecord(entryType_, type)) return type;
  return stat_iterator::GetType();
}

const char* posix_dir::iterator::GetEntryName() {
  return hasEntry_ ? entryName_.c_str() : nullptr;
}

void posix_dir::iterator::StatFile() {
  if (HasError()) return;
  if (!hasEntry_) {
    SetError(MakeError(FileError::kRead, QEL_LOCATION));
    return;
  }
  // The concatenation relies on directoryPath_ already ending in '/'.
  DoStat(directoryPath_ + entryName_);
}

// ---- self_iterator --------------------------------------------------------------

posix_dir::self_iterator::self_iterator(const std::string& fullPath) {
  // For "/home/a" the name is "a". For "/" the text after the slash is empty, so the name becomes
  // "/".
  size_t slash = fullPath.rfind('/');
  name_ = slash == std::string::npos ? fullPath : fullPath.substr(slash + 1);
  if (name_.empty()) name_ = "/";
  DoStat(fullPath);
}

void posix_dir::self_iterator::Next() {
  if (HasError()) return;
  SetError(MakeError(FileError::kNotSupported, QEL_LOCATION));
}

void posix_dir::self_iterator::StatFile() {
  // The stat from the constructor is the only one: if it neither succeeded nor left an error,
  // asking again gives 0x4000e.
  if (HasError() || StatDone()) return;
  SetError(MakeError(FileError::kNotSupported, QEL_LOCATION));
}

// ---- the_identifier -------------------------------------------------------------

the_identifier::the_identifier(std::u16string name, std::string narrowName)
    : names_(std::make_shared<const Names>(Names{std::move(name), std::move(narrowName)})) {}

// Copies share names_, so cloning costs one allocation and no string copies.
file_identifier* the_identifier::Clone() { return new (std::nothrow) the_identifier(names_); }
