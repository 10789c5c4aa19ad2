// Network::Storage::PosixDir: one folder of the object store as a rio_dir.
//
// Paths are UTF-16 with '/' separators, read and written through the
// storage environment (rest/environment.h), which turns each path into a
// container and a key. The mount receives the root folder "/" and does all
// namespace work through it and the folder objects it opens:
//
//   auto root = std::make_unique<PosixDir>(environment, u"/");
//   std::unique_ptr<i_dir::iterator> it(root->GetIterator());  // lists "/"
//   for (; it && !it->HasError(); it->Next()) Show(it->GetName(), it->GetSize());
//   std::unique_ptr<rio_file> file(root->CreateIO(u"bucket/new", false, nullptr));
//   root->Rename(u"bucket/new", u"bucket/old");
//
// Each folder object keeps a cache of its entries, filled by a listing and
// completed by one stat per object as an iteration reaches it; a stat result
// survives later listings of the same object. A new object (OpenDir,
// Duplicate, the constructor) starts with an empty cache and sends nothing.
//
// Like every file object, a folder object and its iterators are used by one
// thread at a time; the cache alone has a mutex, held while an iteration
// stats its next entry. Operations store their failure as the pending error
// and return null or nothing. The chunk storage, where every file's data
// lies, cannot be changed through a folder object unless the connection is
// the administrator's: removing, renaming, creating or opening for writing
// anything at or under it stores 0x40014 "Access to the file is denied.".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/common/error.h"
#include "core/include/file/dir.h"
#include "core/network/storage/common/dir_entry.h"

namespace Network::Storage {

class Environment;

// The parent part of `path` up to and including its last '/', and the text
// after it; a path without '/' gives two empty texts.
void SplitPath(const std::u16string& path, std::u16string& parent, std::u16string& last);

// `name` joined to the folder path `folder` ("/" for the root): a leading
// '/' starts from the root, empty and "." components are skipped and ".."
// climbs, never above the root. "/" + "./a//b/" gives "/a/b".
std::u16string JoinFolderPath(const std::u16string& folder, const std::u16string& name);

class PosixDir : public rio_dir {
 public:
  // The folder at `path` (trailing '/' removed; the root is "/"). Sends no
  // request and does not check that the folder exists.
  PosixDir(std::shared_ptr<Environment> environment, const std::u16string& path);
  ~PosixDir() override;

  // --- i_dir, in slot order ---
  ri_file* OpenI(const char16_t* name, bool noShareLock) override;
  ri_file* OpenI(iterator* entry, bool noShareLock) override;
  ri_file* OpenI(file_identifier* id, bool noShareLock) override;
  // "." gives a second object for this folder; no request is sent.
  rio_dir* OpenDir(const char16_t* name) override;
  rio_dir* OpenDir(iterator* entry) override;
  rio_dir* OpenDir(file_identifier* id) override;
  rio_dir* OpenPathDir(const char16_t*& path) override;
  // A listing of the folder, standing on its first entry.
  iterator* GetIterator() override;
  // An iterator standing on one entry: an object found by a stat, or else a
  // folder shown by the listing; neither stores 0x40011. A name that
  // resolves to the root ("", ".", "x/..") gives the root's own entry.
  iterator* GetIterator(const char16_t* name) override;
  iterator* GetIterator(file_identifier* id) override;
  iterator* GetSelfIterator() override;
  const char16_t* GetFullPath() override { return fullPath_.c_str(); }
  // `other` must be a PosixDir.
  int ComparePath(i_dir* other) override;
  int CompareIdentifiers(file_identifier* a, file_identifier* b) override;
  uint32_t GetCapabilities() override { return 0x84; }
  // The store has no size: all three are all bits set, with the
  // environment's error stored.
  void GetDriveSize(uint64_t& total, uint64_t& free, uint64_t& available) override;
  bool IsSeparator(char16_t c) override { return c == u'/'; }
  char16_t GetSeparator() override { return u'/'; }

  // --- o_dir and rio_dir ---
  ro_file* OpenO(const char16_t* name, bool noShareLock) override;
  void Remove(const char16_t* name) override;
  void Rename(const char16_t* from, const char16_t* to) override;
  void CreateDir(const char16_t* name, const file_attributes* attributes) override;
  // The root, in any spelling, is refused with 0x4000e and stays.
  void RemoveDir(const char16_t* name) override;
  ro_file* OpenO(iterator* entry, bool noShareLock) override;
  ro_file* OpenO(file_identifier* id, bool noShareLock) override;
  rio_file* OpenIO(const char16_t* name, bool noShareLock) override;
  rio_file* OpenIO(iterator* entry, bool noShareLock) override;
  rio_file* OpenIO(file_identifier* id, bool noShareLock) override;
  // Creates the file or empties it.
  rio_file* CreateIO(const char16_t* name, bool noShareLock,
                     const file_attributes* attributes) override;

  // --- Named operations; `path` is a full path from the mount's root ---

  // The read adapter of the file; null with the error stored (0x40007 for a
  // path without last component, 0x40011 for a missing file).
  ri_file* OpenForRead(const std::u16string& path, bool noShareLock);
  // The read-append adapter; with `create` the file is made or emptied.
  // Null with the error stored (0x4000e with create and 0x40007 without for
  // a path without last component).
  rio_file* OpenForReadAppend(const std::u16string& path, bool create, bool noShareLock);
  // JoinFolderPath of this folder's path and `name`.
  std::u16string JoinPath(const std::u16string& name) const;
  // The entry of one name of this folder: an object from a stat, or else a
  // folder of the folder's listing (which then becomes the cache). An
  // object the listing holds but the stat did not find is stat'ed once
  // more (see TryStat). Throws 0x40011 for neither, and every other error
  // of the store.
  DirEntry GetExact(const std::u16string& name);

  const std::u16string& GetPath() const { return path_; }

 private:
  // Resets the pending error, runs `body` and stores a Common::Error it
  // throws.
  void Run(const std::function<void()>& body);
  // The full path behind an iterator or identifier made by a folder of this
  // kind; throws 0x4001f "Invalid usage." for any other.
  static std::u16string EntryPath(iterator* entry);
  static std::u16string EntryPath(file_identifier* id);
  // Throws 0x40014 when `path` lies at or under the chunk storage and the
  // connection is not the administrator's.
  void CheckChangeAllowed(const std::u16string& path) const;

  // Replaces the cache with `listing`, keeping the properties that stats
  // read earlier for names still listed.
  void UpdateCache(DirEntryMap listing);
  // The first entry after `name` (from the start for an empty name), stat'ed
  // unless its properties are known; objects gone since the listing are
  // skipped. False past the last one.
  bool FindNextEntry(std::u16string& name, DirEntry& entry);
  // Stats the object at `path`: false when the store says there is none,
  // every other error thrown. Some stores answer "no such object" to a
  // stat that meets the end of an overwrite of it, though the object never
  // ceased to exist: an object a listing holds is asked twice, and the
  // second answer stands.
  bool TryStat(DirEntry& entry, const std::u16string& path);
  // Lists the folder first when `name` is empty.
  bool GetNextEntry(std::u16string& name, DirEntry& entry);
  // The successor of listing iterators: 0x40002 past the end, and any error
  // of the store, with name and entry reset.
  Common::Error DoGetNext(std::u16string& name, DirEntry& entry);
  iterator* MakeIterator(const std::u16string& folderPath, const std::u16string& name);

  const std::u16string path_;
  const std::u16string fullPath_;
  const std::shared_ptr<Environment> environment_;
  // The chunk storage as a host path; empty when it cannot be reached from
  // the mount or the connection may change it.
  std::u16string protectedPath_;

  // Guarded by cacheMutex_ (recursive: an iteration's stats run with it
  // held).
  std::recursive_mutex cacheMutex_;
  DirEntryMap cache_;
};

// An entry of a folder: its name and properties, stepped by the folder that
// made it. Refers to that folder without owning it.
class Iterator : public i_dir::iterator {
 public:
  using Successor = std::function<Common::Error(std::u16string& name, DirEntry& entry)>;

  // An empty `name` makes an iterator at its end, with 0x40002 pending.
  // `folderPath` ends in '/'.
  Iterator(std::u16string name, DirEntry entry, Successor successor, std::u16string folderPath);
  ~Iterator() override;

  // Nothing while an error is pending; past the last entry 0x40002.
  void Next() override;
  file_identifier* GetIdentifier() override;
  const char16_t* GetName() override { return name_.empty() ? nullptr : name_.c_str(); }
  uint64_t GetSize() override { return entry_.size; }
  uint64_t GetAllocatedSize() override { return entry_.allocatedSize; }
  uint32_t GetType() override { return entry_.type; }
  uint64_t GetModificationTime() override {
    return static_cast<uint64_t>(entry_.modificationTime);
  }
  // The folder path followed by the current name.
  virtual std::u16string GetFullPath() const { return folderPath_ + name_; }

 private:
  std::u16string name_;
  DirEntry entry_;
  Successor successor_;
  const std::u16string folderPath_;
};

// Names an entry by its full path.
class Identifier : public file_identifier {
 public:
  explicit Identifier(std::u16string path) : path_(std::move(path)) {}
  file_identifier* Clone() override;
  virtual std::u16string GetPath() const { return path_; }

 private:
  const std::u16string path_;
};

}  // namespace Network::Storage
