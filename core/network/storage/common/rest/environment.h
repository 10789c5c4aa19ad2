// The object store as the directory view and the open files see it: host
// paths in, files, folders, listings and directory entries out.
//
//   std::shared_ptr<RestEnvironment> environment = client.CreateEnvironment();
//   environment->EnsureStorageExists();            // once per mount
//   DirEntryMap entries;
//   environment->ListDirectory(u"/bucket/dir", entries);
//   std::shared_ptr<File> file = environment->OpenFile(u"/bucket/dir/a.txt", 0);
//
// A host path is UTF-16 with '/' separators and starts with '/'. The
// environment puts the mount's home path in front of it and splits the
// result into a container (bucket) and a key, both UTF-8: with the home
// path /bucket/home, /a/b.txt is the key home/a/b.txt of the container
// bucket; with an empty home path, "/" is the mount root, whose entries are
// the containers.
//
// RestEnvironment implements the path-level operations on a dozen
// primitives that a storage dialect supplies. It holds nothing but its
// connection context, so every operation may run on any thread at the same
// time as any other; two creations of one folder may both find it missing
// and both write its marker. Every failure is a thrown Common::Error; the
// codes named here are raised by this class, the dialect's primitives and
// the file operations raise their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/network/storage/common/dir_entry.h"

namespace Network::Storage {

class ConnectionContext;
class File;
class RestFile;
class TaskManager;

// The intervals that the file objects of a mount run on.
class Settings {
 public:
  virtual ~Settings() = default;
  // The lease period of locked files, ms. Any thread.
  virtual uint64_t GetLockRenewalInterval() const = 0;
  // The size-metadata refresh period of appended files, ms. Any thread.
  virtual uint64_t GetMetadataUpdateInterval() const = 0;
};

// The store by host path, as the directory view uses it.
class Environment {
 public:
  virtual ~Environment() = default;
  // Replaces `entries` with the entries directly under the folder `path`.
  virtual void ListDirectory(const std::u16string& path, DirEntryMap& entries) = 0;
  virtual void GetDirectoryEntry(DirEntry& entry, const std::u16string& path) = 0;
  virtual void RemoveFile(const std::u16string& path) = 0;
  virtual void RenameFile(const std::u16string& from, const std::u16string& to) = 0;
  // The store has no size: always throws 0x4000e.
  virtual void GetDriveSize() = 0;
  // The file at `path`, which need not exist yet. A `truncate` whose low 8
  // bits are not 0 makes the file rewrite itself from offset 0 at its first
  // write. With kOpenToRead in it the file is only read: where it meets an
  // interrupted removal or rename it answers as that would leave the name
  // once finished, and leaves the finishing to an opener that writes.
  virtual std::shared_ptr<File> OpenFile(const std::u16string& path, uint32_t truncate) = 0;
  static constexpr uint32_t kOpenToRead = 0x10000;
  virtual void CreateDirectory(const std::u16string& path) = 0;
  virtual void RemoveDirectory(const std::u16string& path) = 0;
  virtual Settings& GetSettings() = 0;
  // The storage task manager of the connection.
  virtual std::shared_ptr<TaskManager> GetTaskManager() const = 0;
  virtual uint64_t GetLockRenewalInterval() const = 0;
  virtual uint64_t GetMetadataUpdateInterval() const = 0;
};

// Always held through a shared pointer: files keep their environment alive.
class RestEnvironment : public Environment,
                        public Settings,
                        public std::enable_shared_from_this<RestEnvironment> {
 public:
  // Throws 0x40029 "Cannot resolve the file name." when the context's home
  // path is neither empty nor starts with '/'.
  explicit RestEnvironment(std::shared_ptr<ConnectionContext> context);
  ~RestEnvironment() override;

  RestEnvironment(const RestEnvironment&) = delete;
  RestEnvironment& operator=(const RestEnvironment&) = delete;

  // --- By host path (Environment) ---

  // The root lists the containers; a folder lists its key followed by '/'
  // (unless empty or already ending in '/') as the prefix.
  // A missing folder throws 0x40011 "The specified file does not exist.",
  // and a file 0x40021 "Unsupported file type.": it is not a folder.
  void ListDirectory(const std::u16string& path, DirEntryMap& entries) override;
  void GetDirectoryEntry(DirEntry& entry, const std::u16string& path) override;
  // Opens the file with recovery and removes it. Throws 0x40011 "The
  // specified file does not exist." for a path without key.
  void RemoveFile(const std::u16string& path) override;
  // Throws 0x4000e "The operation is not supported." when either path has
  // no key (a container cannot be renamed, nor a file into the root) and
  // when `from` is a folder: a folder is many keys, which no single request
  // renames. Throws 0x40013 "The file (folder) already exists." when `to`
  // is a folder, which would hide the file; and as EnsureParentFolderExists
  // when the folder that would hold `to` is missing or a file.
  void RenameFile(const std::u16string& from, const std::u16string& to) override;
  void GetDriveSize() override;
  // A FileDelegate over the dialect's file, opened with recovery. Throws
  // 0x40011 for a path without key.
  std::shared_ptr<File> OpenFile(const std::u16string& path, uint32_t truncate) override;
  // A folder marker (key + "/"), or a container for a path without key.
  // Throws 0x40013 "The file (folder) already exists." when a file has the
  // name: listings would show only the folder; and as
  // EnsureParentFolderExists when the folder above is missing or a file.
  void CreateDirectory(const std::u16string& path) override;
  // Throws 0x40011 when there is no such folder, 0x40021 "Unsupported file
  // type." when the name is a file, and 0x40014 "Access to the file is
  // denied." when the folder holds anything, except for a container when
  // the connection is the administrator's.
  void RemoveDirectory(const std::u16string& path) override;
  Settings& GetSettings() override { return *this; }
  std::shared_ptr<TaskManager> GetTaskManager() const override;
  // The client settings' first and second intervals.
  uint64_t GetLockRenewalInterval() const override;
  uint64_t GetMetadataUpdateInterval() const override;

  // --- The dialect's primitives: containers and keys in UTF-8 ---
  // A dialect that overrides CreateDirectory or RemoveDirectory brings the
  // host-path forms back into its scope with using-declarations.

  virtual void CreateContainer(const std::string& container, bool hidden) = 0;
  virtual void RemoveContainer(const std::string& container) = 0;
  // A file object of the dialect; its properties are read when first
  // needed, with the recovery of interrupted removals when
  // `processIncomplete`.
  virtual std::shared_ptr<RestFile> CreateFileObject(const std::string& container,
                                                     const std::string& key, uint8_t truncate,
                                                     bool processIncomplete) = 0;
  // Where new chunk sets go; empty here: each chunk set is then a container
  // of its own.
  virtual std::u16string GetChunkStoragePrefix() const;
  // `key` ends in '/'.
  virtual void CreateDirectory(const std::string& container, const std::string& key) = 0;
  virtual void RemoveDirectory(const std::string& container, const std::string& key) = 0;
  // Whether nothing but the folder's own marker lies under `prefix`.
  virtual bool IsDirectoryEmpty(const std::string& container, const std::string& prefix) = 0;
  // One folder entry per container.
  virtual void EnumerateContainers(DirEntryMap& entries) = 0;
  // The entries directly under `prefix` ("" or ending in '/').
  virtual void EnumerateFiles(DirEntryMap& entries, const std::string& container,
                              const std::string& prefix) = 0;
  virtual DirEntry GetDirectoryEntryForRegularFile(const std::string& container,
                                                   const std::string& key) = 0;
  virtual bool DoesContainerExist(const std::string& container) = 0;
  virtual bool DoesFileExist(const std::string& container, const std::string& key) = 0;
  // Whether any key starts with `prefix`: a folder exists through its marker
  // or through the keys under it, as other tools write buckets.
  virtual bool DoesPrefixExist(const std::string& container, const std::string& prefix) = 0;

  // --- Built on the primitives ---

  // The container and key of a host path: home path + path, in UTF-8, split
  // at the first '/' after the leading one. Throws 0x40029 "Cannot resolve
  // the file name." with "path" for an empty path, one that does not start
  // with '/', a "." or ".." segment, or a character below U+0020 or U+007F:
  // host paths must not reach keys outside the home path nor put control
  // characters into the headers that carry object paths.
  void TranslatePosixPath(const std::u16string& path, std::string& container,
                          std::string& key) const;
  // The container for an empty key, else the folder key + "/": its marker
  // or any key under it.
  bool DoesDirectoryExist(const std::string& container, const std::string& key);
  // Throws for `path` unless the folder holding `key` exists: 0x40021
  // "Unsupported file type." when a file has its name (what went below it
  // would hide the file from its folder's listing), else 0x40011. A key
  // without '/' is in the container itself and passes.
  void EnsureParentFolderExists(const std::string& container, const std::string& key,
                                const std::u16string& path);
  // Whether a stat finds a file at `key`, as GetDirectoryEntry would.
  bool IsFile(const std::string& container, const std::string& key);
  void EnsureContainerExists(const std::string& container, bool hidden);
  // Writes the folder's marker unless it is there.
  void EnsureDirectoryExists(const std::string& container, const std::string& key);
  // The container of `path` and every folder below it, outermost first:
  // /c/a/b makes sure of c and the markers a/ and a/b/. An empty path does
  // nothing.
  void EnsurePathExists(const std::u16string& path, bool hidden);
  // The home path's containers and folders, then the chunk-storage prefix's,
  // created hidden. Stops at the first failure; what was made stays. Once
  // per mount, before the root directory is handed out.
  void EnsureStorageExists();

  std::shared_ptr<ConnectionContext> GetConnectionContext() const { return context_; }
  bool IsAdministrator() const;
  // Told the base of every chunk set made under the chunk-storage prefix.
  // Nothing here needs to know.
  void OnChunkSetCreated(std::string_view chunkSetBase) const;

 private:
  const std::shared_ptr<ConnectionContext> context_;
};

}  // namespace Network::Storage
