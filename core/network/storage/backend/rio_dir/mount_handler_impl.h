// MountHandlerImpl: the one implementation of MountHandler, shared by the
// units of the handle operations (mount_handler.cpp) and of the namespace
// operations and swap (namespace_operations.cpp). Not for other callers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/common/error_codes.h"
#include "core/network/storage/backend/rio_dir/mount_handler.h"
#include "core/network/storage/backend/rio_dir/path_locks.h"
#include "core/network/storage/backend/rio_dir/qel_file.h"

namespace Network::Storage::Backend {

class MountHandlerImpl final : public MountHandler {
 public:
  MountHandlerImpl(std::unique_ptr<rio_dir> root, std::shared_ptr<TaskManager> taskManager);
  ~MountHandlerImpl() override;

  std::shared_ptr<FileObject> GetFileObject(uint64_t handle) override;
  TaskManager* GetTaskManager() override { return workers_; }
  bool HasOpenFileObjects() override;
  Common::Error BeginUnmount() override;

  Common::Error OpenFile(const char* path, uint32_t flags, uint64_t* handle) override;
  Common::Error CloseFile(uint64_t handle) override;
  Common::Error Rename(const char* source, const char* destination) override;
  Common::Error Unlink(const char* path) override;
  Common::Error RemoveDir(const char* path) override;
  Common::Error MakeDir(const char* path) override;
  Common::Error Stat(const char* path, qelfs_stat_t* record) override;
  Common::Error Stat(uint64_t handle, qelfs_stat_t* record) override;
  Common::Error GetDirIterator(const char* path, uint64_t* handle) override;
  Common::Error CloseDirectory(uint64_t handle) override;
  Common::Error Clone(const char* source, const char* destination) override;
  Common::Error RenameSafe(const char* source, const char* destination) override;
  Common::Error Swap(uint64_t source, uint64_t destination) override;


  // A second directory object for the root, used without the root mutex.
  Common::Error OpenRootView(std::unique_ptr<rio_dir>& view);
  // Applies `change` to the host path on a view of the root and returns the
  // view's error; `refusal` at `location` when the path is not valid UTF-8.
  Common::Error ChangeByPath(const char* path, Common::CodedMessage refusal,
                             const Common::ErrorLocation& location,
                             const std::function<void(rio_dir&, const char16_t*)>& change);
  // Opens or creates the file `path` names, in the order of checks of open;
  // `flags` are ones CheckOpenFlags accepted.
  Common::Error OpenOrCreateFile(const char* path, uint32_t flags, std::unique_ptr<raccess_file>& file);
  // 0x4001f for open flags without an access mode, or exclusive without
  // create.
  static Common::Error CheckOpenFlags(uint32_t flags);
  // The path the store resolves a path to below the root ("f", "./f", "f/"
  // and "/f" all give "/f"): open handles are counted and compared by it,
  // and PathLocks keyed. Never empty.
  static std::u16string PathKey(const std::u16string& name);
  // The same of a host path; empty for text that is not valid UTF-8, which
  // names nothing that can be open.
  static std::u16string PathKey(const char* path);

 private:
  struct HandleEntry {
    std::string path;    // exactly as the host passed it
    std::u16string key;  // PathKey of the path
    std::shared_ptr<FileObject> object;
    bool swapping = false;  // a swap holds the handle: a close waits
  };
  enum class Kind { kFile, kDirectory };
  // Counts an open or opendir from its start until its handle is registered
  // or it has failed, so that unmount cannot slip in between.
  class Opening {
   public:
    explicit Opening(MountHandlerImpl& handler);
    ~Opening();
    Opening(const Opening&) = delete;
    Opening& operator=(const Opening&) = delete;
    // 0x2850004 when the mount is being unmounted: nothing may be opened,
    // and the store is not to be touched.
    const Common::Error& Refusal() const { return refusal_; }

   private:
    MountHandlerImpl& handler_;
    Common::Error refusal_;
  };

  // The two handles of a swap, kept to it from a successful Begin until the
  // object ends: requests pushed on them wait in their queues and a close of
  // either waits, so that nothing runs on a file the swap has closed or is
  // copying over, and what they do lands on the file the handle names after
  // the swap.
  class SwapHold {
   public:
    explicit SwapHold(MountHandlerImpl& handler) : handler_(handler) {}
    ~SwapHold();
    SwapHold(const SwapHold&) = delete;
    SwapHold& operator=(const SwapHold&) = delete;
    // Holds both handles, or refuses: 0x40025 for a handle that is not open,
    // 0x4001f for a directory or two handles of one path, 0x2850003 while a
    // request or a close holds either.
    Common::Error Begin(uint64_t source, uint64_t destination);

    // As Begin found them, in the order source, destination.
    std::shared_ptr<QelFile> files[2];
    std::string paths[2];
    std::u16string keys[2];

   private:
    MountHandlerImpl& handler_;
    uint64_t handles_[2] = {};
    bool held_ = false;
  };

  // The object open under `handle`, once no swap holds it; an
  // InvalidFileObject carrying 0x40025 when it is not open.
  std::shared_ptr<FileObject> GetFileObjectAfterSwap(uint64_t handle);
  // Records `object` as open under `path`, counted under `key` (its PathKey).
  // Writes its handle to `handle`.
  void RegisterFileObject(const char* path, std::u16string key, std::shared_ptr<FileObject> object,
                          uint64_t* handle);
  Common::Error PopFileObject(uint64_t handle, Kind kind);
  Common::Error GetFilePath(uint64_t handle, std::string& path);
  Common::Error StatPath(const std::string& path, qelfs_stat_t* record);
  // 0x2850008 when one of `paths` has an open handle under any spelling; a
  // null or unreadable path names nothing open.
  Common::Error CheckClosed(std::initializer_list<const char*> paths);
  // 0x2850008, naming `path`, when `key` has more open handles than the
  // `own` ones of the caller.
  Common::Error CheckNoOtherHandle(const std::u16string& key, const char* path, int own);
  // Sets `exists`, and `folder` when given (whether what exists is a
  // folder); only "does not exist" counts as absent, any other failure of
  // the test is the result.
  Common::Error CheckFileExists(const char16_t* path, rio_dir& directory, bool& exists,
                                bool* folder = nullptr);
  // Opens the file `path` names and registers it under `key`; the caller
  // holds the path's guard.
  Common::Error OpenAndRegister(const char* path, uint32_t flags, std::u16string key, uint64_t* handle);
  // What a swap's copy left at the destination, as the store answered the
  // request that puts the copy's head there.
  enum class CopyOutcome {
    kUnchanged,  // refused, or never sent: the destination is as it was
    kReplaced,   // answered with success: the destination holds the copy
    kUnknown,    // its answer was lost: the destination is old or the copy
  };
  // Swap's copy of the source's bytes over the destination, both named by
  // their keys, through the name `interim` of its own, which the caller
  // guards: whole or not at all. Succeeds exactly when `outcome` is
  // kReplaced.
  Common::Error CopyContents(const std::string& source, const std::u16string& destination,
                             const std::u16string& interim, CopyOutcome& outcome);
  // Renames the file `from` of `view` to `to` and answers what the store
  // answered to the one request that copies its head to `to`: success once
  // that request succeeded, whatever failed after it (the old head or the
  // marks left are finished by the next call that changes either name), and
  // otherwise the error, whose HeadCopy tells whether the copy may exist.
  static Common::Error RenameByHeadCopy(rio_dir& view, const std::u16string& from, const std::u16string& to);
  // Removes the swap's copy `interim` of `view`, which no other head names,
  // tracing a failure.
  static void RemoveInterim(rio_dir& view, const std::u16string& interim);
  // Reads all of the file `path` into `bytes`.
  Common::Error ReadContents(const std::string& path, std::vector<unsigned char>& bytes);
  // Creates the file `name` of `view` anew, holding `bytes`. For a name
  // nobody else uses: nothing is asked of the store before the creation.
  static Common::Error WriteNewFile(rio_dir& view, const std::u16string& name,
                                    const std::vector<unsigned char>& bytes);

  std::unique_ptr<rio_dir> root_;
  std::mutex rootMutex_;  // guards the use of root_

  // Opens and stats of a path wait for renames, unlinks and swaps of it;
  // those are refused while it has a handle, and wait for opens under way.
  PathLocks paths_;

  std::mutex mapMutex_;  // guards the four fields below
  std::condition_variable swapEnded_;  // a swap let its handles go
  std::map<uint64_t, HandleEntry> handles_;
  std::map<std::u16string, int> pathCounts_;  // by PathKey
  int openings_ = 0;  // Opening objects alive
  bool unmounting_ = false;

  // The mount's task manager as requests see it. Neither changes while the
  // handler lives, so the workers read them while the destructor releases
  // taskManager_, the one reference that owns the manager.
  TaskManager* const workers_;
  const std::weak_ptr<TaskManager> workersRef_;
  std::shared_ptr<TaskManager> taskManager_;
};

}  // namespace Network::Storage::Backend
