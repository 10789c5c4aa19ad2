// The directory interfaces of the file-object family.
//
// Names are NUL-terminated UTF-16 texts. Objects returned by any operation
// (files, directories, iterators, identifiers) are owned by the caller and
// released through their virtual destructor; a null result means failure,
// with the error pending in the directory. The virtual functions of each
// interface are declared in slot order and implementations keep it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/include/file/file.h"

// Entry types (i_dir::iterator::GetType); 0 to 4 also select the kind of
// node of o_dir::CreateDeviceNode. Stores report further values of their own.
inline constexpr uint32_t kEntryRegularFile = 0;  // also every type not listed
inline constexpr uint32_t kEntryCharacterDevice = 1;
inline constexpr uint32_t kEntryBlockDevice = 2;
inline constexpr uint32_t kEntryFifo = 3;
inline constexpr uint32_t kEntrySocket = 4;
inline constexpr uint32_t kEntrySymbolicLink = 5;
inline constexpr uint32_t kEntryDirectory = 128;

// Optional attributes of CreateDir, CreateIO, CreateO and SetAccessRights; a
// null pointer asks for the implementation's default.
struct file_attributes {
  uint32_t reserved = 0;  // read by no implementation
  uint32_t mode = 0;      // Unix permission bits
};
static_assert(std::is_standard_layout_v<file_attributes>);
static_assert(offsetof(file_attributes, mode) == 4);

class i_dir;
class o_dir;
class si_dir;
class ri_dir;
class rio_dir;
class si_file;

// The change callback of i_dir::EnableNotification. A new callback holds one
// reference, its creator's; the count changes atomically because the
// notification thread holds references too.
class notification_callback {
 public:
  // `changedDirectory` lives only during the call.
  virtual void Notify(i_dir* changedDirectory) = 0;
  virtual ~notification_callback() = default;

  void AddRef() noexcept { references_.fetch_add(1, std::memory_order_relaxed); }
  // Deletes the callback when the last reference goes.
  void Release() noexcept {
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 private:
  std::atomic<uint64_t> references_{1};
};

// The answer of i_dir::ResolveSymLinks, both owned by the caller.
struct resolved_entry {
  i_dir* directory;
  file_identifier* identifier;
};

// The 16-byte value of a reserved slot.
struct reserved_value {
  uint64_t low;
  uint64_t high;
};

class i_dir : public virtual file_object {
 public:
  class iterator;

  // Open the entry for reading; null on failure. Without `noShareLock` the
  // implementation guards the open file against conflicting opens by others.
  virtual i_file* OpenI(const char16_t* name, bool noShareLock) = 0;
  virtual i_file* OpenI(iterator* entry, bool noShareLock) = 0;
  virtual i_file* OpenI(file_identifier* id, bool noShareLock) = 0;
  // A sub-directory; "." gives a second object for this directory.
  virtual i_dir* OpenDir(const char16_t* name) = 0;
  virtual i_dir* OpenDir(iterator* entry) = 0;
  virtual i_dir* OpenDir(file_identifier* id) = 0;
  // For a '/'-separated relative path, the directory that holds its last
  // component, with `path` advanced to that component; a path without '/'
  // gives OpenDir(".") and leaves `path` alone.
  virtual i_dir* OpenPathDir(const char16_t*& path) = 0;
  virtual i_dir* Duplicate() { return nullptr; }
  // A well-known directory by number.
  virtual i_dir* OpenSpecialDir(int id) {
    file_family::StoreNotSupported(*this, file_family::kDirHeader, "OpenSpecialDir", __LINE__);
    return nullptr;
  }
  // A listing of all entries, standing on the first one.
  virtual iterator* GetIterator() = 0;
  // An iterator standing on one entry.
  virtual iterator* GetIterator(const char16_t* name) = 0;
  virtual iterator* GetIterator(file_identifier* id) = 0;
  // An iterator standing on the directory's own entry.
  virtual iterator* GetSelfIterator() = 0;
  // The full path ending in '/', owned by the directory.
  virtual const char16_t* GetFullPath() { return nullptr; }
  // 0 the same directory, 1 `other` lies inside this one, 2 unrelated or of
  // another kind.
  virtual int ComparePath(i_dir* other) = 0;
  // Negative, 0 or positive.
  virtual int CompareIdentifiers(file_identifier* a, file_identifier* b) = 0;
  virtual uint32_t GetCapabilities() { return 0x89; }
  // Bytes of the file system that holds the directory.
  virtual void GetDriveSize(uint64_t& total, uint64_t& free, uint64_t& available);
  // Writes an empty text when `size` is not 0, then stores not supported.
  virtual void GetVolumeLabel(char16_t* buffer, int size);
  virtual bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }
  virtual char16_t GetSeparator() { return u'\\'; }
  // Whether names compare with regard to case.
  virtual bool IsCaseSensitive() { return false; }
  // Answers no request: stores not supported, whatever was pending.
  void IOCTL(ioctl_request& request) override {
    file_family::StoreNotSupported(*this, file_family::kDirHeader, "IOCTL", __LINE__);
  }
  virtual void EnableNotification(notification_callback* callback) {
    file_family::StoreNotSupported(*this, file_family::kDirHeader, "EnableNotification",
                                   __LINE__);
  }
  virtual void ResumeNotification() {}
  // A directory object and an identifier for the entry behind `id`; the
  // default opens OpenDir(".") and clones `id` (null stays null).
  virtual resolved_entry ResolveSymLinks(file_identifier* id);
  virtual uint64_t Reserved1() { return 0; }
  virtual reserved_value Reserved2() { return {0, 0}; }
  virtual uint64_t Reserved3() { return 0; }
  ~i_dir() override = default;
};

// A directory entry. An iterator always stands on one entry or carries a
// pending error, and stays valid only while its directory object lives.
class i_dir::iterator : public virtual file_object {
 public:
  ~iterator() override = default;
  // Past the last entry stores 0x40002 "The end of the file has been
  // reached.".
  virtual void Next() = 0;
  // A new identifier of the current entry, owned by the caller, or null.
  virtual file_identifier* GetIdentifier() = 0;
  // Owned by the iterator until the next Next.
  virtual const char16_t* GetName() = 0;
  virtual const char16_t* GetShortName() { return nullptr; }
  virtual const char16_t* GetDisplayName() { return GetName(); }
  virtual void* Reserved1() { return nullptr; }
  virtual uint64_t GetSize() = 0;
  virtual uint64_t GetAllocatedSize() { return GetSize(); }
  virtual uint32_t GetType() = 0;
  // Times in ms since 1970-01-01 00:00 UTC.
  virtual uint64_t GetModificationTime() { return 0; }
  virtual uint64_t GetChangeTime() { return 0; }
  virtual uint64_t GetCreationTime() { return 0; }
  virtual uint64_t GetAccessTime() { return 0; }
  virtual uint32_t GetDOSAttributes() { return 0xFFFFFFFF; }
  virtual uint32_t GetUnixPermissions() { return 0xFFFFFFFF; }
  virtual bool IsHidden() { return false; }
  virtual uint32_t GetUnixOwner() { return 0xFFFFFFFF; }
  virtual uint32_t GetUnixGroup() { return 0xFFFFFFFF; }
  virtual uint32_t Reserved2() { return 0; }
  virtual uint32_t GetLinkCount() { return 1; }
  virtual uint32_t GetDeviceMajor() { return 0; }
  virtual uint32_t GetDeviceMinor() { return 0; }
  virtual uint32_t Reserved3() { return 1; }
  virtual uint64_t GetFileId() { return 0; }
  // The text of a symbolic link, null for other entries.
  virtual const char16_t* GetLinkTarget() { return nullptr; }
};

class si_dir : public i_dir {
 public:
  si_file* OpenI(const char16_t* name, bool noShareLock) override = 0;
  si_file* OpenI(iterator* entry, bool noShareLock) override = 0;
  si_file* OpenI(file_identifier* id, bool noShareLock) override = 0;
  si_dir* OpenSpecialDir(int id) override {
    file_family::StoreNotSupported(*this, file_family::kDirHeader, "OpenSpecialDir", __LINE__);
    return nullptr;
  }
  ~si_dir() override = default;
};

class ri_dir : public si_dir {
 public:
  ri_file* OpenI(const char16_t* name, bool noShareLock) override = 0;
  ri_file* OpenI(iterator* entry, bool noShareLock) override = 0;
  ri_file* OpenI(file_identifier* id, bool noShareLock) override = 0;
  ri_dir* OpenSpecialDir(int id) override {
    file_family::StoreNotSupported(*this, file_family::kDirHeader, "OpenSpecialDir", __LINE__);
    return nullptr;
  }
  ~ri_dir() override = default;
};

class o_dir : public virtual file_object {
 public:
  // Open the named entry for writing.
  virtual ro_file* OpenO(const char16_t* name, bool noShareLock) = 0;
  // Removes a file.
  virtual void Remove(const char16_t* name) = 0;
  virtual void Rename(const char16_t* from, const char16_t* to) = 0;
  // Makes `name` a further name of `existing`.
  virtual void CreateHardLink(const char16_t* name, const char16_t* existing) {
    file_family::StoreNotSupported(*this, file_family::kDirHeader, "CreateHardLink", __LINE__);
  }
  // Makes `name` a symbolic link whose text is `target`.
  virtual void CreateSymLink(const char16_t* name, const char16_t* target) {
    file_family::StoreNotSupported(*this, file_family::kDirHeader, "CreateSymLink", __LINE__);
  }
  // The name "." asks the directory to create itself.
  virtual void CreateDir(const char16_t* name, const file_attributes* attributes) = 0;
  virtual void RemoveDir(const char16_t* name) = 0;
  virtual void SetAccessRights(const char16_t* name, const file_attributes* attributes) {
    file_family::StoreNotSupported(*this, file_family::kDirHeader, "SetAccessRights", __LINE__);
  }
  virtual void SetDOSAttributes(const char16_t* name, uint32_t attributes) {
    file_family::StoreNotSupported(*this, file_family::kDirHeader, "SetDOSAttributes",
                                   __LINE__);
  }
  virtual void SetUnixPermissions(const char16_t* name, uint32_t mode) {
    file_family::StoreNotSupported(*this, file_family::kDirHeader, "SetUnixPermissions",
                                   __LINE__);
  }
  virtual void SetUnixOwner(const char16_t* name, uint32_t owner, uint32_t group) {
    file_family::StoreNotSupported(*this, file_family::kDirHeader, "SetUnixOwner", __LINE__);
  }
  // `kind` is an entry type from 0 to 4.
  virtual void CreateDeviceNode(const char16_t* name, uint32_t kind, uint32_t permissions,
                                uint32_t major, uint32_t minor) {
    file_family::StoreNotSupported(*this, file_family::kDirHeader, "CreateDeviceNode",
                                   __LINE__);
  }
  // Answers no request: stores not supported, whatever was pending.
  void IOCTL(ioctl_request& request) override {
    file_family::StoreNotSupported(*this, file_family::kDirHeader, "IOCTL", __LINE__);
  }
  // Creates (or empties) a file for writing.
  virtual ro_file* CreateO(const char16_t* name, bool noShareLock,
                           const file_attributes* attributes) = 0;
  virtual o_dir* OpenDirO(const char16_t* name) = 0;
  virtual o_dir* OpenPathDirO(const char16_t*& path) = 0;
  ~o_dir() override = default;
};

class ro_dir : public o_dir {
 public:
  ~ro_dir() override = default;
};

// A directory that can be read and written: the root object of a mount.
class rio_dir : public ri_dir, public ro_dir {
 public:
  rio_dir* OpenDir(const char16_t* name) override = 0;
  rio_dir* OpenDir(iterator* entry) override = 0;
  rio_dir* OpenDir(file_identifier* id) override = 0;
  rio_dir* OpenPathDir(const char16_t*& path) override = 0;
  rio_dir* Duplicate() override { return OpenDir(u"."); }
  rio_dir* OpenSpecialDir(int id) override {
    file_family::StoreNotSupported(*this, file_family::kDirHeader, "OpenSpecialDir", __LINE__);
    return nullptr;
  }
  ~rio_dir() override = default;

  ro_file* OpenO(const char16_t* name, bool noShareLock) override = 0;
  virtual ro_file* OpenO(iterator* entry, bool noShareLock) = 0;
  virtual ro_file* OpenO(file_identifier* id, bool noShareLock) = 0;
  // Open for reading and writing.
  virtual rio_file* OpenIO(const char16_t* name, bool noShareLock) = 0;
  virtual rio_file* OpenIO(iterator* entry, bool noShareLock) = 0;
  virtual rio_file* OpenIO(file_identifier* id, bool noShareLock) = 0;
  // Creates (or empties) a file for reading and writing.
  virtual rio_file* CreateIO(const char16_t* name, bool noShareLock,
                             const file_attributes* attributes) = 0;

  // The o_dir operations that the readable side answers.
  ro_file* CreateO(const char16_t* name, bool noShareLock,
                   const file_attributes* attributes) override {
    return CreateIO(name, noShareLock, attributes);
  }
  o_dir* OpenDirO(const char16_t* name) override { return OpenDir(name); }
  o_dir* OpenPathDirO(const char16_t*& path) override { return OpenPathDir(path); }
  // Answers both i_dir::IOCTL and o_dir::IOCTL: stores not supported,
  // whatever was pending.
  void IOCTL(ioctl_request& request) override {
    file_family::StoreNotSupported(*this, file_family::kDirHeader, "IOCTL", __LINE__);
  }
};

// Makes sure that `directory` exists, creating its missing ancestors first.
// An entry that already exists (0x40013 anywhere in the chain) counts as
// made, so a race with another creator is no failure.
Common::Error CreateDirRecursive(rio_dir& directory, const file_attributes* attributes);

// The inode flags of the named entry ("GUFL"); `flags` is 0 when they cannot
// be read. Opens the entry without the share lock.
Common::Error GetFileFlags(i_dir& directory, const char16_t* name, uint32_t& flags);

// ---- Control requests of directories ----------------------------------------

inline constexpr uint64_t kIoctlSetEntryTimes = IoctlCode("STME");
inline constexpr uint64_t kIoctlGetFileSystem = IoctlCode("GSYP");
// Defined with the backup and restore streams.
inline constexpr uint64_t kIoctlBackup = IoctlCode("BKUP");
inline constexpr uint64_t kIoctlRestore = IoctlCode("RSTR");

// "STME": set the access and modification times of a named entry.
struct set_entry_times_request {
  ioctl_request header{kIoctlSetEntryTimes};
  const char16_t* name = nullptr;
  int64_t modificationTime = 0;  // ms since 1970
  int64_t unusedTime = 0;
  int64_t accessTime = 0;        // ms since 1970
};

// "GSYP": the device numbers and full path of the directory's file system.
struct get_file_system_request {
  ioctl_request header{kIoctlGetFileSystem};
  uint64_t unused1 = 0;
  uint64_t unused2 = 0;
  const char16_t* fullPath = nullptr;  // out, owned by the directory
  uint32_t major = 0;                  // out
  uint32_t minor = 0;                  // out
};

static_assert(std::is_standard_layout_v<set_entry_times_request>);
static_assert(offsetof(set_entry_times_request, name) == 8);
static_assert(offsetof(set_entry_times_request, modificationTime) == 16);
static_assert(offsetof(set_entry_times_request, unusedTime) == 24);
static_assert(offsetof(set_entry_times_request, accessTime) == 32);
static_assert(std::is_standard_layout_v<get_file_system_request>);
static_assert(offsetof(get_file_system_request, fullPath) == 24);
static_assert(offsetof(get_file_system_request, major) == 32);
static_assert(offsetof(get_file_system_request, minor) == 36);
