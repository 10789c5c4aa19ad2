/*
 * Implements a mount's handler: opening, closing and stating files and directories under one root
 * rio_dir. Each open file or directory becomes a FileObject, stored in handles_ under its handle
 * along with the host path and a key rooted at "/". pathCounts_ counts the open handles for each
 * key. mapMutex_ guards those maps, the openings_ count and the unmounting_ flag, so that
 * BeginUnmount can refuse while handles exist or opens are under way. rootMutex_ serializes only
 * the opening of a fresh view of the root for each operation, and PathLocks order opens, stats and
 * renames that touch the same key.
 */
#include "core/network/storage/backend/rio_dir/mount_handler.h"

#include <cstring>
#include <utility>

#include "core/common/error_codes.h"
#include "core/common/text_conversion.h"
#include "core/common/trace.h"
#include "core/network/storage/backend/rio_dir/host_status.h"
#include "core/network/storage/backend/rio_dir/mount_handler_impl.h"
#include "core/network/storage/backend/rio_dir/qel_directory.h"
#include "core/network/storage/backend/rio_dir/qel_file.h"
#include "core/network/storage/common/dir.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/backend/rio_dir/mount_handler");

namespace Network::Storage::Backend {
namespace {

using Common::MakeError;
using namespace Common::FileError;

constexpr uint64_t kBlockSize = 4096;

void FillRecord(i_dir::iterator& entry, qelfs_stat_t* record) {
  // Major goes in the high 32 bits and minor, cut to 32 bits, in the low half: major 8 and minor 1
  // give 0x0000000800000001.
  record->dev = (static_cast<uint64_t>(entry.GetDeviceMajor()) << 32) + static_cast<uint32_t>(entry.GetDeviceMinor());
  record->ino = entry.GetFileId();
  record->size = entry.GetSize();
  // The block size is the same for every entry, whatever the store uses.
  record->blksize = kBlockSize;
  record->alloc_size = entry.GetAllocatedSize();
  record->atime = entry.GetAccessTime();
  record->mtime = entry.GetModificationTime();
  record->ctime = entry.GetChangeTime();
}

}  // namespace

// Both a null path and a failed UTF-8 conversion give false. Callers turn that into kOpen or
// kNotFound.
bool HostPathToUtf16(const char* path, std::u16string& out) { return path && Common::Utf8ToUtf16(out, path); }

MountHandlerImpl::MountHandlerImpl(std::unique_ptr<rio_dir> root, std::shared_ptr<TaskManager> taskManager)
    : root_(std::move(root)),
      workers_(taskManager.get()),
      workersRef_(taskManager),
      taskManager_(std::move(taskManager)) {}

MountHandlerImpl::~MountHandlerImpl() {
  // Stops the workers before anything they may still use goes away: the
  // requests still queued run to their end against the intact handler.
  taskManager_.reset();
}

// Every path lock and path count uses this rooted form, and StatPath recognizes the root by its
// key being "/".
std::u16string MountHandlerImpl::PathKey(const std::u16string& name) { return JoinFolderPath(u"/", name); }

std::u16string MountHandlerImpl::PathKey(const char* path) {
  std::u16string name;
  // A null or unconvertible path gives an empty key rather than an error; the open then fails
  // later when it converts the path itself.
  return HostPathToUtf16(path, name) ? PathKey(name) : std::u16string();
}

// The flag is checked and the count raised under mapMutex_, which BeginUnmount also takes. So
// either an unmount sees this open in openings_, or this open sees unmounting_ and is refused.
MountHandlerImpl::Opening::Opening(MountHandlerImpl& handler) : handler_(handler) {
  std::lock_guard<std::mutex> lock(handler_.mapMutex_);
  if (handler_.unmounting_) {
    refusal_ = Common::Error(HostError::kHandlesOpen, QEL_LOCATION);
  } else {
    ++handler_.openings_;
  }
}

MountHandlerImpl::Opening::~Opening() {
  // A refused opening never raised the count, so it must not lower it.
  if (refusal_.Failed()) return;
  std::lock_guard<std::mutex> lock(handler_.mapMutex_);
  --handler_.openings_;
}

// An unknown handle gives an object that refuses with kInvalidHandle, so callers never receive
// null.
std::shared_ptr<FileObject> MountHandlerImpl::GetFileObject(uint64_t handle) {
  {
    std::lock_guard<std::mutex> lock(mapMutex_);
    auto found = handles_.find(handle);
    if (found != handles_.end()) return found->second.object;
  }
  return MakeInvalidFileObject(MakeError(kInvalidHandle, QEL_LOCATION));
}

std::shared_ptr<FileObject> MountHandlerImpl::GetFileObjectAfterSwap(uint64_t handle) {
  {
    std::unique_lock<std::mutex> lock(mapMutex_);
    auto found = handles_.end();
    // The predicate searches the map again on every wake, because the entry may have been erased
    // while waiting. A handle that has disappeared ends the wait just as a finished swap does.
    swapEnded_.wait(lock, [&] {
      found = handles_.find(handle);
      return found == handles_.end() || !found->second.swapping;
    });
    if (found != handles_.end()) return found->second.object;
  }
  return MakeInvalidFileObject(MakeError(kInvalidHandle, QEL_LOCATION));
}

bool MountHandlerImpl::HasOpenFileObjects() {
  std::lock_guard<std::mutex> lock(mapMutex_);
  return !handles_.empty();
}

Common::Error MountHandlerImpl::BeginUnmount() {
  std::lock_guard<std::mutex> lock(mapMutex_);
  // openings_ covers opens that have passed their check but not yet registered a handle. Without
  // it, an unmount could slip in between the two.
  if (!handles_.empty() || openings_ > 0) return Common::Error(HostError::kHandlesOpen, QEL_LOCATION);
  unmounting_ = true;
  return Common::kNoError;
}

Common::Error MountHandlerImpl::OpenRootView(std::unique_ptr<rio_dir>& view) {
  std::lock_guard<std::mutex> lock(rootMutex_);
  // Each operation works on its own view of the root; the lock covers only opening that view.
  view.reset(root_->OpenDir(u"."));
  if (!view) return root_->TakeError();
  return Common::kNoError;
}

void MountHandlerImpl::RegisterFileObject(const char* path, std::u16string key, std::shared_ptr<FileObject> object,
                                          uint64_t* handle) {
  HandleEntry entry{path, std::move(key), std::move(object)};
  // The handle goes to the host before the entry is in the map. It is the object's own
  // process-unique number.
  const uint64_t value = entry.object->GetHandle();
  *handle = value;
  std::lock_guard<std::mutex> lock(mapMutex_);
  // Two handles on one path make the count 2, and the key stays until both have been popped.
  ++pathCounts_[entry.key];
  handles_.emplace(value, std::move(entry));
}

Common::Error MountHandlerImpl::PopFileObject(uint64_t handle, Kind kind) {
  std::shared_ptr<FileObject> closed;
  std::u16string key;
  {
    std::lock_guard<std::mutex> lock(mapMutex_);
    auto found = handles_.find(handle);
    if (found == handles_.end()) return MakeError(kInvalidHandle, QEL_LOCATION);
    // A count of 1 means only the map holds the object. A request that is queued or running holds
    // another reference, so the close is refused as busy instead of destroying the object under
    // it.
    if (found->second.object.use_count() != 1) return Common::Error(HostError::kBusy, QEL_LOCATION);
    // Closing a file handle as a directory, or the other way round, is refused and leaves the
    // entry in place.
    if (found->second.object->IsDirectory() != (kind == Kind::kDirectory)) {
      return MakeError(kInvalidUsage, QEL_LOCATION);
    }
    closed = std::move(found->second.object);
    key = std::move(found->second.key);
    handles_.erase(found);
  }
  // Destroyed without the lock, since giving a file up may wait on its
  // transfers, and before the path stops counting as open: until then a
  // rename must not start under the object's last requests.
  closed.reset();
  std::lock_guard<std::mutex> lock(mapMutex_);
  auto count = pathCounts_.find(key);
  if (count != pathCounts_.end() && --count->second <= 0) pathCounts_.erase(count);
  return Common::kNoError;
}

Common::Error MountHandlerImpl::GetFilePath(uint64_t handle, std::string& path) {
  std::lock_guard<std::mutex> lock(mapMutex_);
  auto found = handles_.find(handle);
  if (found == handles_.end()) return MakeError(kInvalidHandle, QEL_LOCATION);
  path = found->second.path;
  return Common::kNoError;
}

Common::Error MountHandlerImpl::CheckFileExists(const char16_t* path, rio_dir& directory, bool& exists,
                                                bool* folder) {
  // The outputs are reset first so that every return path leaves them defined.
  exists = false;
  if (folder) *folder = false;
  const char16_t* last = path;
  // `last` is handed to OpenPathDir and afterwards names the final component, which is looked up
  // in the parent.
  std::unique_ptr<rio_dir> parent(directory.OpenPathDir(last));
  Common::Error error;
  if (!parent) {
    error = directory.TakeError();
  } else {
    std::unique_ptr<i_dir::iterator> entry(parent->GetIterator(last));
    if (!entry) {
      error = parent->TakeError();
    } else {
      error = entry->TakeError();
      // The entry exists only when its iterator carries no error. A folder is reported only for an
      // entry that exists.
      exists = error.Succeeded();
      if (folder) *folder = exists && entry->GetType() == kEntryDirectory;
    }
  }
  // Not found at any step means the answer is "absent", not a failure. Every other error is passed
  // up.
  if (error.Code() == kNotFound.code) return Common::kNoError;
  return error;
}

Common::Error MountHandlerImpl::CheckOpenFlags(uint32_t flags) {
  // An open must ask for some access, and exclusive only makes sense together with create.
  if ((flags & QELFS_O_ACCESS_MASK) == 0) return MakeError(kInvalidUsage, QEL_LOCATION);
  if ((flags & QELFS_O_EXCLUSIVE) != 0 && (flags & QELFS_O_CREATE) == 0) {
    return MakeError(kInvalidUsage, QEL_LOCATION);
  }
  return Common::kNoError;
}

Common::Error MountHandlerImpl::OpenOrCreateFile(const char* path, uint32_t flags,
                                                 std::unique_ptr<raccess_file>& file) {
  const uint32_t access = flags & QELFS_O_ACCESS_MASK;
  const bool create = (flags & QELFS_O_CREATE) != 0;
  const bool truncate = (flags & QELFS_O_TRUNCATE) != 0;
  const bool exclusive = (flags & QELFS_O_EXCLUSIVE) != 0;
  std::u16string name;
  if (!HostPathToUtf16(path, name)) return MakeError(kOpen, QEL_LOCATION);
  std::unique_ptr<rio_dir> view;
  if (Common::Error error = OpenRootView(view); error.Failed()) return error;
  bool exists = false;
  bool folder = false;
  if (Common::Error error = CheckFileExists(name.c_str(), *view, exists, &folder); error.Failed()) return error;
  // A read-only open cannot truncate an existing file.
  if (access == QELFS_O_READ && exists && truncate) return MakeError(kReadOnly, QEL_LOCATION);
  if (!create && !exists) return Common::Error(HostError::kNotFound, QEL_LOCATION);
  if (create && exclusive && exists) return Common::Error(HostError::kExists, QEL_LOCATION);
  // A file stored under a folder's name would stay hidden behind the folder.
  if (create && folder) return MakeError(kExists, QEL_LOCATION);
  const bool noShareLock = (flags & QELFS_O_NO_SHARE_LOCK) != 0;
  std::unique_ptr<raccess_file> opened;
  // Without truncate, an existing file is opened in place. So create|write on an existing file
  // uses OpenO, while create on an absent file, or any truncate, writes the file anew with
  // CreateIO.
  if (!truncate && (!create || exists)) {
    switch (access) {
      case QELFS_O_READ: opened.reset(view->OpenI(name.c_str(), noShareLock)); break;
      case QELFS_O_WRITE: opened.reset(view->OpenO(name.c_str(), noShareLock)); break;
      default: opened.reset(view->OpenIO(name.c_str(), noShareLock)); break;
    }
  } else {
    opened.reset(view->CreateIO(name.c_str(), noShareLock, nullptr));
  }
  // The view's error is checked even when a file came back, before the view is dropped.
  if (Common::Error error = view->TakeError(); error.Failed()) return error;
  view.reset();
  // A null file with no error recorded still fails, as kOpen.
  if (!opened) return MakeError(kOpen, QEL_LOCATION);
  if (flags & QELFS_O_APPEND) {
    set_append_mode_request request;
    opened->IOCTL(request.header);
    Common::Error error = opened->TakeError();
    // A file that does not support append mode still opens, just without that mode set.
    if (error.Failed() && error.Code() != kNotSupported.code) return error;
  }
  file = std::move(opened);
  return Common::kNoError;
}

Common::Error MountHandlerImpl::OpenFile(const char* path, uint32_t flags, uint64_t* handle) {
  Opening opening(*this);
  if (opening.Refusal().Failed()) return opening.Refusal();
  if (Common::Error error = CheckOpenFlags(flags); error.Failed()) return error;
  std::u16string key = PathKey(path);
  // A plain open only reads the path, so it takes the shared Reading lock rather than Placing.
  if ((flags & (QELFS_O_CREATE | QELFS_O_TRUNCATE)) == 0) {
    PathLocks::Reading reading(paths_, key);
    return OpenAndRegister(path, flags, std::move(key), handle);
  }
  // An open that may create, or create anew, checks what is there and then
  // writes a head: like a rename onto the path, it waits for opens of the path under
  // way and for a change of it, so that two exclusive creates, or a create
  // and a mkdir of the name, cannot both find it free. It also keeps an
  // rmdir of the folder from passing in between.
  PathLocks::Placing placing(paths_, key);
  // Creating a file anew drops its chunks at once: another handle of it,
  // which keeps the old size, would read zeros where the old content was.
  if ((flags & QELFS_O_TRUNCATE) != 0) {
    if (Common::Error error = CheckNoOtherHandle(key, path, 0); error.Failed()) return error;
  }
  return OpenAndRegister(path, flags, std::move(key), handle);
}

Common::Error MountHandlerImpl::OpenAndRegister(const char* path, uint32_t flags, std::u16string key,
                                                uint64_t* handle) {
  std::unique_ptr<raccess_file> file;
  if (Common::Error error = OpenOrCreateFile(path, flags, file); error.Failed()) return error;
  // The file's requests run on this mount's workers through workersRef_.
  RegisterFileObject(path, std::move(key), MakeQelFile(std::move(file), flags, workersRef_), handle);
  return Common::kNoError;
}

Common::Error MountHandlerImpl::CloseFile(uint64_t handle) {
  Common::Error syncError;
  {
    // A swap of the handle first ends: its sync would meet a file the swap
    // has closed, and the close would be refused as busy.
    std::shared_ptr<FileObject> object = GetFileObjectAfterSwap(handle);
    // The local reference ends with this scope, before PopFileObject checks that the map holds the
    // only reference.
    if (!object->IsDirectory()) syncError = object->Sync();
  }
  // A failed sync is logged but does not stop the close. It is returned only when the handle was
  // actually removed.
  if (syncError.Failed()) Common::LogError(1, syncError);
  if (Common::Error error = PopFileObject(handle, Kind::kFile); error.Failed()) return error;
  return syncError;
}

Common::Error MountHandlerImpl::CloseDirectory(uint64_t handle) { return PopFileObject(handle, Kind::kDirectory); }

Common::Error MountHandlerImpl::GetDirIterator(const char* path, uint64_t* handle) {
  Opening opening(*this);
  if (opening.Refusal().Failed()) return opening.Refusal();
  std::u16string name;
  if (!HostPathToUtf16(path, name)) return MakeError(kNotFound, QEL_LOCATION);
  std::unique_ptr<rio_dir> view;
  if (Common::Error error = OpenRootView(view); error.Failed()) return error;
  std::unique_ptr<rio_dir> directory(view->OpenDir(name.c_str()));
  if (!directory) return view->TakeError();
  std::unique_ptr<i_dir::iterator> iterator(directory->GetIterator());
  if (Common::Error error = directory->TakeError(); error.Failed()) return error;
  // An iterator that is null with no error recorded counts as misuse.
  if (!iterator) return MakeError(kInvalidUsage, QEL_LOCATION);
  // The directory is kept alive inside the object together with its iterator; only the root view
  // is dropped here.
  view.reset();
  RegisterFileObject(path, PathKey(name), MakeQelDirectory(std::move(iterator), std::move(directory), workersRef_),
                     handle);
  return Common::kNoError;
}

Common::Error MountHandlerImpl::Stat(const char* path, qelfs_stat_t* record) {
  // A null path is passed on as an empty string rather than null.
  return StatPath(path ? path : "", record);
}

Common::Error MountHandlerImpl::StatPath(const std::string& path, qelfs_stat_t* record) {
  // Clearing first means any field FillRecord does not set, and every early failure, leaves zeros.
  std::memset(record, 0, sizeof *record);
  std::u16string name;
  if (!HostPathToUtf16(path.c_str(), name)) return MakeError(kNotFound, QEL_LOCATION);
  const std::u16string key = PathKey(name);
  // A stat finishes interrupted renames: it must not take a rename under
  // way for one.
  PathLocks::Reading reading(paths_, key);
  std::unique_ptr<rio_dir> view;
  if (Common::Error error = OpenRootView(view); error.Failed()) return error;
  // The root has no entry in a parent, so its record comes from the view's self iterator.
  if (key == u"/") {
    std::unique_ptr<i_dir::iterator> self(view->GetSelfIterator());
    if (!self) return view->TakeError();
    FillRecord(*self, record);
    // The record is filled before the iterator's error is read, so a failure can leave it partly
    // filled.
    return self->TakeError();
  }
  const char16_t* last = name.c_str();
  std::unique_ptr<rio_dir> parent(view->OpenPathDir(last));
  if (!parent) return view->TakeError();
  std::unique_ptr<i_dir::iterator> entry(parent->GetIterator(last));
  if (!entry) return parent->TakeError();
  FillRecord(*entry, record);
  return entry->TakeError();
}

Common::Error MountHandlerImpl::Stat(uint64_t handle, qelfs_stat_t* record) {
  std::string path;
  // A handle is stated through the path it was opened under.
  if (Common::Error error = GetFilePath(handle, path); error.Failed()) return error;
  return StatPath(path, record);
}

std::unique_ptr<MountHandler> CreateMountHandler(std::unique_ptr<rio_dir> root,
                                                 std::shared_ptr<TaskManager> taskManager) {
  return std::make_unique<MountHandlerImpl>(std::move(root), std::move(taskManager));
}

// The open object reports the size, and that replaces the size from the stored entry, so fstat
// gives the handle's own view of the size.
Common::Error FstatFile(MountHandler& handler, uint64_t handle, FileObject& object, qelfs_stat_t* record) {
  uint64_t size = 0;
  if (Common::Error error = object.Size(&size); error.Failed()) return error;
  if (Common::Error error = handler.Stat(handle, record); error.Failed()) return error;
  record->size = size;
  return Common::kNoError;
}

}  // namespace Network::Storage::Backend
