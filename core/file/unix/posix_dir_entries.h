// The entries of a local directory: the listing iterator, the iterator fixed
// on one entry, their common base that answers the entry properties from
// lstat, and the identifier that names an entry.
//
// Properties are read from the file system when they are asked for: a
// listing iterator stats its entry again for every property, so nothing
// survives Next. An entry removed between Next and a property leaves
// 0x40011 (from lstat's ENOENT) pending, and Next does nothing until the
// caller takes it.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "core/file/unix/posix_dir.h"

class posix_dir::stat_iterator : public i_dir::iterator {
 public:
  ~stat_iterator() override = default;

  file_identifier* GetIdentifier() override;
  // An empty text when there is no entry.
  const char16_t* GetName() override;
  uint64_t GetSize() override;
  uint64_t GetAllocatedSize() override;  // st_blocks * 512
  uint32_t GetType() override;
  uint64_t GetModificationTime() override;
  uint64_t GetChangeTime() override;
  uint64_t GetAccessTime() override;
  uint32_t GetUnixPermissions() override;  // type bits included
  // True for names that start with '.', and when there is no entry.
  bool IsHidden() override;
  uint32_t GetUnixOwner() override;
  uint32_t GetUnixGroup() override;
  uint32_t GetLinkCount() override;
  uint32_t GetDeviceMajor() override;
  uint32_t GetDeviceMinor() override;
  uint64_t GetFileId() override;
  // The text of a symbolic link, unchanged; null for other entries.
  const char16_t* GetLinkTarget() override;

  // The entry's name in the system code page; null when there is none.
  virtual const char* GetEntryName() = 0;
  // Makes the stat data current.
  virtual void StatFile() = 0;

 protected:
  // lstat of `fullPath` into the stat data.
  void DoStat(const std::string& fullPath);
  // Forgets what was read of the current entry.
  void ForgetEntry();
  bool StatDone() const { return statDone_; }
  const struct stat& StatData() const { return stat_; }

 private:
  enum class LinkTarget { kUnread, kRead, kFailed };

  std::u16string name_;
  bool nameMade_ = false;
  std::u16string linkTarget_;
  bool statDone_ = false;
  struct stat stat_ {};
  std::string entryPath_;  // kept for a symbolic link
  LinkTarget linkTargetState_ = LinkTarget::kUnread;
};

// Lists a directory. Made standing on the first entry.
class posix_dir::iterator : public posix_dir::stat_iterator {
 public:
  // `directoryPath` is the directory's path followed by '/' ("/" for the
  // root); the iterator owns `stream`.
  iterator(std::string directoryPath, DIR* stream);
  ~iterator() override;

  // Past the last entry stores 0x40002.
  void Next() override;
  // The entry type that the directory listing reports, when the entry has
  // not been stat'ed since Next; lstat's type otherwise.
  uint32_t GetType() override;
  const char* GetEntryName() override;
  // Stats the entry again at every call.
  void StatFile() override;

 private:
  std::string directoryPath_;
  DIR* stream_;
  bool hasEntry_ = false;
  std::string entryName_;
  unsigned char entryType_ = DT_UNKNOWN;
};

// Fixed on one entry, stat'ed once at construction.
class posix_dir::self_iterator : public posix_dir::stat_iterator {
 public:
  // The name is the text after the last '/' of `fullPath`, "/" for the root.
  explicit self_iterator(const std::string& fullPath);

  // Stores 0x4000e: there is no other entry.
  void Next() override;
  const char* GetEntryName() override { return name_.c_str(); }
  void StatFile() override;

 private:
  std::string name_;
};

// Names an entry relative to the directory that listed it. Copies share one
// record of the name in UTF-16 and in the system code page.
class the_identifier : public file_identifier {
 public:
  the_identifier(std::u16string name, std::string narrowName);

  // Null when memory is exhausted.
  file_identifier* Clone() override;
  const char16_t* GetName() const noexcept { return names_->name.c_str(); }
  const char* GetNarrowName() const noexcept { return names_->narrowName.c_str(); }

 private:
  struct Names {
    std::u16string name;
    std::string narrowName;
  };
  explicit the_identifier(std::shared_ptr<const Names> names) : names_(std::move(names)) {}

  std::shared_ptr<const Names> names_;
};
