// posix_dir: a directory of the local file system as a rio_dir.
//
// The object holds only its absolute path, never a descriptor: every
// operation works on paths, so a posix_dir for a directory that does not
// exist can be made, and the failure shows at its first use.
//
// Names are '/'-separated and resolved against the directory's path: a name
// that starts with '/' restarts from the root, empty components and "." are
// skipped, and ".." goes up one level (never above the root). So any name may
// reach any file the process can reach: callers that take names from outside
// check them first.
//
// Unlike the file operations, the directory operations do not test the
// pending error: each one runs and replaces it with its own outcome. Errors
// from system calls carry the error number as their inner error and the
// multibyte path as the parameter "path" (or "path1" and "path2").
//
// Every local file is opened through posix_dir::Open, with the sharing layer
// of file_sharing.h underneath, so that without `noShareLock` an open file is
// guarded by a whole-file lock against conflicting opens, in this process or
// in others.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/common/error.h"
#include "core/common/error_codes.h"
#include "core/include/file/dir.h"

class posix_file;
struct NotificationEntry;

class posix_dir : public rio_dir {
 public:
  // The entry iterators (posix_dir_entries.h).
  class stat_iterator;
  class iterator;
  class self_iterator;

  // A directory object for `path`, taken as a name against the root, so a
  // relative text counts from "/". Looks at nothing.
  explicit posix_dir(const std::string& path);
  ~posix_dir() override;

  // ---- i_dir -----------------------------------------------------------------
  ri_file* OpenI(const char16_t* name, bool noShareLock) override;
  ri_file* OpenI(i_dir::iterator* entry, bool noShareLock) override;
  ri_file* OpenI(file_identifier* id, bool noShareLock) override;
  // Fails only when the name cannot be resolved; whether the directory
  // exists shows at its first use.
  rio_dir* OpenDir(const char16_t* name) override;
  rio_dir* OpenDir(i_dir::iterator* entry) override;
  rio_dir* OpenDir(file_identifier* id) override;
  rio_dir* OpenPathDir(const char16_t*& path) override;
  // 143 "/var/lib", 144 and 145 the user's home, 149 "/tmp", 156 "/var/log".
  rio_dir* OpenSpecialDir(int id) override;
  // Standing on the first entry: an empty directory gives an iterator that
  // carries 0x40002 at once. "." and ".." are left out.
  i_dir::iterator* GetIterator() override;
  // An iterator fixed on one entry, stat'ed at once; null, with the error in
  // the directory, when the entry cannot be stat'ed.
  i_dir::iterator* GetIterator(const char16_t* name) override;
  i_dir::iterator* GetIterator(file_identifier* id) override;
  i_dir::iterator* GetSelfIterator() override;
  const char16_t* GetFullPath() override;
  int ComparePath(i_dir* other) override;
  int CompareIdentifiers(file_identifier* a, file_identifier* b) override;
  uint32_t GetCapabilities() override { return 0x83; }
  void GetDriveSize(uint64_t& total, uint64_t& free, uint64_t& available) override;
  bool IsSeparator(char16_t c) override { return c == u'/'; }
  char16_t GetSeparator() override { return u'/'; }
  bool IsCaseSensitive() override { return true; }
  // "STME", "GSYP", "BKUP" and "RSTR" (backup_stream.h); any other code
  // stores 0x4000e.
  void IOCTL(ioctl_request& request) override;
  // Watches the directory's modification time and calls `callback` once when
  // it changes (directory_watcher.h); null ends the watch. A callback again
  // replaces the one held. Clears the pending error, or stores 0x40007 when
  // the watcher thread cannot start.
  void EnableNotification(notification_callback* callback) override;
  // Watches again after a report; nothing without a watch.
  void ResumeNotification() override;

  // ---- o_dir and rio_dir -----------------------------------------------------
  ro_file* OpenO(const char16_t* name, bool noShareLock) override;
  ro_file* OpenO(i_dir::iterator* entry, bool noShareLock) override;
  ro_file* OpenO(file_identifier* id, bool noShareLock) override;
  rio_file* OpenIO(const char16_t* name, bool noShareLock) override;
  rio_file* OpenIO(i_dir::iterator* entry, bool noShareLock) override;
  rio_file* OpenIO(file_identifier* id, bool noShareLock) override;
  // Mode 0644 without attributes. An existing file is emptied only once the
  // share lock is held, so a file in use by someone else is left intact.
  rio_file* CreateIO(const char16_t* name, bool noShareLock,
                     const file_attributes* attributes) override;
  void Remove(const char16_t* name) override;
  void Rename(const char16_t* from, const char16_t* to) override;
  void CreateHardLink(const char16_t* name, const char16_t* existing) override;
  // `target` becomes the link's text as it is, unresolved.
  void CreateSymLink(const char16_t* name, const char16_t* target) override;
  // Mode 0755 without attributes.
  void CreateDir(const char16_t* name, const file_attributes* attributes) override;
  void RemoveDir(const char16_t* name) override;
  // SetUnixPermissions with the attributes' mode; without attributes 0x4001f.
  void SetAccessRights(const char16_t* name, const file_attributes* attributes) override;
  // Refuses symbolic links with 0x4000e, also one swapped in meanwhile.
  void SetUnixPermissions(const char16_t* name, uint32_t mode) override;
  // Changes a symbolic link itself, not its target.
  void SetUnixOwner(const char16_t* name, uint32_t owner, uint32_t group) override;
  void CreateDeviceNode(const char16_t* name, uint32_t kind, uint32_t permissions,
                        uint32_t major, uint32_t minor) override;

  // ---- own -------------------------------------------------------------------
  // Opens `path` with open(2) flags (close-on-exec added) and `mode`. Unless
  // `noShareLock`, takes a whole-file lock without waiting, exclusive for
  // write access and shared otherwise; O_TRUNC then empties the file only
  // once the lock is held. Null on failure, with the error pending.
  virtual posix_file* Open(const char* path, int flags, bool noShareLock, uint32_t mode);

  // The error for the system error number `errno` holds now: EEXIST 0x40013,
  // ENOMEM 0x40006, ENOENT 0x40011, ENOSPC 0x40004, EOPNOTSUPP 0x4000e,
  // EROFS 0x4000c, EBUSY, ENODEV and ENOMEDIUM 0x4000b, EPERM, EACCES and
  // ETXTBSY 0x40014 (except that a lock failure, 0x40017, stays one); any
  // other number gives the default code and text. With both paths the error
  // has the parameters "path1" and "path2", with only `path1` "path". The
  // error number is attached as the inner error.
  static Common::Error MapErrno(uint32_t defaultCode, const char16_t* defaultText,
                                const char* path1, const char* path2,
                                Common::ErrorLocation location) noexcept;
  // The same for an error number saved by the caller right after the call
  // that failed, before anything could change errno.
  static Common::Error MapErrorNumber(int errorNumber, Common::CodedMessage fallback,
                                      const char* path1, const char* path2,
                                      Common::ErrorLocation location) noexcept;

  // The directory's absolute path, without a trailing '/' except for "/".
  const std::string& Path() const noexcept { return path_; }

  // `name` applied to `base` as described above.
  static std::string ApplyName(const std::string& base, const std::string& name);

 private:
  // Name resolution. True, with the pending error cleared, when the name
  // gives a path. A name that cannot be converted to the system code page
  // gives false and leaves the error to the caller; an iterator or an
  // identifier without a name stores 0x40007.
  bool GetPath(const char16_t* name, std::string& path);
  bool GetPath(i_dir::iterator* entry, std::string& path);
  bool GetPath(file_identifier* id, std::string& path);

  // The iterator's error, or none, becomes the directory's.
  i_dir::iterator* HandOver(self_iterator* entry);
  void SetEntryTimes(ioctl_request& request);
  void GetFileSystem(ioctl_request& request);

  // The watcher makes the directories that it hands to callbacks share the
  // watch of the directory that enabled it.
  friend class DirectoryWatcher;

  std::string path_;
  std::u16string fullPath_;  // GetFullPath's text, made on first use
  NotificationEntry* notification_ = nullptr;  // this directory's share of a watch
};

// The process's working directory, read at the first call and kept ("/" when
// it cannot be read); later changes of the working directory are not seen.
posix_dir* OpenWorkingDir();
