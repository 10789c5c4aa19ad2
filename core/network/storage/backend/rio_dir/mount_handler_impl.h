// MountHandlerImpl: the one implementation of MountHandler, shared by the
// units of the handle operations (mount_handler.cpp) and of the namespace
// operations and swap (namespace_operations.cpp). Not for other callers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/common/error_codes.h"
#include "core/network/storage/backend/rio_dir/mount_handler.h"

namespace Network::Storage::Backend {

class MountHandlerImpl final : public MountHandler {
 public:
  MountHandlerImpl(std::unique_ptr<rio_dir> root, std::shared_ptr<TaskManager> taskManager);
  ~MountHandlerImpl() override;

  std::shared_ptr<FileObject> GetFileObject(uint64_t handle) override;
  TaskManager* GetTaskManager() override { return taskManager_.get(); }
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
  // Opens or creates the file `path` names, in the order of checks of open.
  Common::Error OpenOrCreateFile(const char* path, uint32_t flags, std::unique_ptr<raccess_file>& file);

 private:
  struct HandleEntry {
    std::string path;  // exactly as the host passed it
    std::shared_ptr<FileObject> object;
  };
  enum class Kind { kFile, kDirectory };

  Common::Error RegisterFileObject(const std::string& path, std::shared_ptr<FileObject> object, uint64_t* handle);
  Common::Error PopFileObject(uint64_t handle, Kind kind);
  Common::Error GetFilePath(uint64_t handle, std::string& path);
  Common::Error StatPath(const std::string& path, qelfs_stat_t* record);
  Common::Error CheckBothClosed(const std::string& source, const std::string& destination);
  // Sets `exists`, and `folder` when given (whether what exists is a
  // folder); only "does not exist" counts as absent, any other failure of
  // the test is the result.
  Common::Error CheckFileExists(const char16_t* path, rio_dir& directory, bool& exists,
                                bool* folder = nullptr);
  // Swap's copy of the source's bytes over the destination.
  Common::Error CopyContents(const std::string& source, const std::string& destination);

  std::unique_ptr<rio_dir> root_;
  std::mutex rootMutex_;  // guards the use of root_

  std::mutex mapMutex_;  // guards the three fields below
  std::map<uint64_t, HandleEntry> handles_;
  std::map<std::string, int> pathCounts_;
  bool unmounting_ = false;

  // Declared last so that it is released first.
  std::shared_ptr<TaskManager> taskManager_;
};

}  // namespace Network::Storage::Backend
