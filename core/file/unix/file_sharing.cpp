#include "core/file/unix/file_sharing.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "core/file/unix/safe_close.h"

namespace {

constexpr int64_t kToTheEnd = INT64_MAX;

enum LockKind : uint32_t { kUnlock = 0, kShared = 1, kExclusive = 2 };

// Identifies an open file across paths and descriptors. Ordered by the
// file-system id bytes, then device, then inode; the type rides along.
struct FileIdentity {
  unsigned char fileSystemId[8];
  uint64_t device;
  uint64_t inode;
  uint64_t fileSystemType;
  uint64_t reserved;
};

struct IdentityLess {
  bool operator()(const FileIdentity& a, const FileIdentity& b) const {
    if (int c = memcmp(a.fileSystemId, b.fileSystemId, sizeof a.fileSystemId)) return c < 0;
    if (a.device != b.device) return a.device < b.device;
    return a.inode < b.inode;
  }
};

// `fileSystem` null when statfs failed.
FileIdentity MakeIdentity(const struct stat& status, const struct statfs* fileSystem) {
  FileIdentity identity{};
  static_assert(sizeof(fileSystem->f_fsid) == sizeof identity.fileSystemId);
  if (fileSystem) {
    memcpy(identity.fileSystemId, &fileSystem->f_fsid, sizeof identity.fileSystemId);
    identity.fileSystemType = static_cast<uint64_t>(fileSystem->f_type);
  }
  identity.device = status.st_dev;
  identity.inode = status.st_ino;
  return identity;
}

size_t CacheIndex(int flags) {
  if (flags & O_RDWR) return 2;
  if (flags & O_WRONLY) return 1;
  return 0;
}

// A range locked through one descriptor.
struct RangeKey {
  int64_t start;
  int64_t length;
  int descriptor;
  auto operator<=>(const RangeKey&) const = default;
};

struct HeldLock {
  uint32_t kind;
  uint32_t count;  // times the descriptor locked exactly this range
};

// A request waiting for conflicting locks to go. The releaser that grants it
// enters the lock on its behalf and sets `granted`; a wake-up without it is
// spurious.
struct Waiter {
  Waiter(int64_t start, int64_t length, int descriptor, uint32_t kind)
      : start(start), length(length), descriptor(descriptor), kind(kind) {}

  int64_t start;
  int64_t length;
  int descriptor;
  uint32_t kind;
  bool granted = false;
  std::condition_variable_any wakeUp;
};

using LockTable = std::map<RangeKey, HeldLock>;

// The shared state of one open file: its lock table, its waiting requests and
// the descriptors cached for reuse. Guarded by its own mutex, which is taken
// after the sharing mutex, never before.
class FileObject {
 public:
  FileObject() = default;
  FileObject(const FileObject&) = delete;
  FileObject& operator=(const FileObject&) = delete;

  // Closes the descriptors still cached.
  virtual ~FileObject() {
    for (auto& cache : caches_) {
      for (int descriptor : cache) SafeClose(descriptor);
    }
  }
  // The system lock: kind 0 unlocks. 0, or -1 with errno.
  virtual int LockRange(int descriptor, int64_t start, int64_t length, uint32_t kind, bool wait) {
    struct flock lock {};
    lock.l_type = kind == kUnlock ? F_UNLCK : kind == kShared ? F_RDLCK : F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = start == 0 && length == kToTheEnd ? 0 : length;
    return fcntl(descriptor, wait ? F_SETLKW : F_SETLK, &lock);
  }
  // Releases the system lock of a range that is leaving the table.
  virtual int UnlockRange(int descriptor, int64_t start, int64_t length) = 0;

  int Lock(int descriptor, int64_t start, int64_t length, uint32_t kind, bool wait);
  int Unlock(int descriptor, int64_t start, int64_t length);
  // A cached descriptor for the access mode of `flags`, positioned at 0, as a
  // new user; -1 when none is cached.
  int TakeCached(int flags);
  void AddUser();
  // Releases the descriptor's locks, then closes it, or caches it while other
  // descriptors hold locks. True when the object has no user left.
  bool CloseDescriptor(int descriptor, int flags);

 protected:
  // Read by UnlockRange, under the object's mutex.
  const LockTable& locks() const { return locks_; }

 private:
  bool CanLock(int64_t start, int64_t length, uint32_t kind) const;
  void ReleaseAndWake(LockTable::iterator entry);

  std::recursive_mutex mutex_;
  std::deque<int> caches_[3];  // read-only, write-only, read-write
  LockTable locks_;
  std::deque<Waiter*> waiters_;
  uint64_t users_ = 0;
};

// Local file systems: an unlock through one descriptor drops the range for
// the whole process, so it spares the parts that other held ranges cover.
class PosixFileObject : public FileObject {
 public:
  int UnlockRange(int descriptor, int64_t start, int64_t length) override {
    const RangeKey self{start, length, descriptor};
    const int64_t end = start + length;
    std::vector<RangeKey> pieces;
    int64_t cursor = start;
    for (const auto& [key, held] : locks()) {
      if (key.start >= end || cursor >= end) break;
      if (key == self) continue;
      int64_t keyEnd = key.start + key.length;
      if (keyEnd <= cursor) continue;
      if (key.start > cursor) pieces.push_back({cursor, key.start - cursor, descriptor});
      cursor = keyEnd;
    }
    if (cursor < end) pieces.push_back({cursor, end - cursor, descriptor});
    int result = 0;
    for (const RangeKey& piece : pieces) {
      if (LockRange(descriptor, piece.start, piece.length, kUnlock, false) != 0) result = -1;
    }
    return result;
  }
};

// CIFS mounts that support range locks: unlocked as asked.
class WindowsFileObject : public FileObject {
 public:
  int UnlockRange(int descriptor, int64_t start, int64_t length) override {
    return LockRange(descriptor, start, length, kUnlock, false);
  }
};

// Other CIFS mounts: only whole-file locks, through flock.
class WindowsFileObjectNoRanges : public WindowsFileObject {
 public:
  int LockRange(int descriptor, int64_t start, int64_t length, uint32_t kind,
                bool wait) override {
    if (start != 0 || length != kToTheEnd) {
      errno = EOPNOTSUPP;
      return -1;
    }
    int operation = kind == kUnlock ? LOCK_UN : kind == kShared ? LOCK_SH : LOCK_EX;
    return flock(descriptor, wait ? operation : operation | LOCK_NB);
  }
};

bool FileObject::CanLock(int64_t start, int64_t length, uint32_t kind) const {
  const int64_t end = start + length;
  for (const auto& [key, held] : locks_) {
    if (key.start >= end) break;
    if (start >= key.start + key.length) continue;
    if (kind == kExclusive || held.kind == kExclusive) return false;
  }
  return true;
}

// Erases `entry`, then grants, in arrival order, every waiting request that
// can lock now: one release may free room for several (two shared requests,
// or disjoint ranges).
void FileObject::ReleaseAndWake(LockTable::iterator entry) {
  locks_.erase(entry);
  for (auto it = waiters_.begin(); it != waiters_.end();) {
    Waiter& waiter = **it;
    if (!CanLock(waiter.start, waiter.length, waiter.kind)) {
      ++it;
      continue;
    }
    auto [granted, inserted] = locks_.try_emplace(
        RangeKey{waiter.start, waiter.length, waiter.descriptor}, HeldLock{waiter.kind, 0});
    ++granted->second.count;
    waiter.granted = true;
    waiter.wakeUp.notify_one();
    it = waiters_.erase(it);
  }
}

int FileObject::Lock(int descriptor, int64_t start, int64_t length, uint32_t kind, bool wait) {
  std::unique_lock<std::recursive_mutex> lock(mutex_);
  const RangeKey key{start, length, descriptor};
  if (CanLock(start, length, kind)) {
    auto [entry, inserted] = locks_.try_emplace(key, HeldLock{kind, 0});
    ++entry->second.count;
  } else if (!wait) {
    errno = EAGAIN;
    return -1;
  } else {
    Waiter waiter(start, length, descriptor, kind);
    waiters_.push_back(&waiter);
    waiter.wakeUp.wait(lock, [&waiter] { return waiter.granted; });
  }
  if (locks_.at(key).count >= 2) return 0;  // the system lock is held already

  int result;
  if (wait) {
    // Another process may hold the range: wait for it without the mutex.
    lock.unlock();
    result = LockRange(descriptor, start, length, kind, true);
    lock.lock();
  } else {
    result = LockRange(descriptor, start, length, kind, false);
  }
  if (result == 0) return 0;
  int error = errno;
  if (auto entry = locks_.find(key); entry != locks_.end()) {
    if (entry->second.count > 1) {
      --entry->second.count;
    } else {
      ReleaseAndWake(entry);
    }
  }
  errno = error;
  return -1;
}

int FileObject::Unlock(int descriptor, int64_t start, int64_t length) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto entry = locks_.find(RangeKey{start, length, descriptor});
  if (entry == locks_.end()) {
    errno = EINVAL;
    return -1;
  }
  if (entry->second.count >= 2) {
    --entry->second.count;
    return 0;
  }
  UnlockRange(descriptor, start, length);
  ReleaseAndWake(entry);
  return 0;
}

int FileObject::TakeCached(int flags) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::deque<int>& cache = caches_[CacheIndex(flags)];
  if (cache.empty()) return -1;
  int descriptor = cache.front();
  lseek(descriptor, 0, SEEK_SET);
  // An earlier user may have switched the descriptor to append mode; with it
  // left on, the new user's positioned writes would all land at the end.
  int status = fcntl(descriptor, F_GETFL);
  if (status != -1 && (status & O_APPEND) != (flags & O_APPEND)) {
    fcntl(descriptor, F_SETFL, (status & ~O_APPEND) | (flags & O_APPEND));
  }
  cache.pop_front();
  ++users_;
  return descriptor;
}

void FileObject::AddUser() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ++users_;
}

bool FileObject::CloseDescriptor(int descriptor, int flags) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<RangeKey> own;
  for (const auto& [key, held] : locks_) {
    if (key.descriptor == descriptor) own.push_back(key);
  }
  for (const RangeKey& key : own) {
    auto entry = locks_.find(key);
    if (entry == locks_.end()) continue;
    UnlockRange(descriptor, key.start, key.length);
    ReleaseAndWake(entry);
  }
  if (locks_.empty()) {
    for (auto& cache : caches_) {
      for (int cached : cache) SafeClose(cached);
      cache.clear();
    }
    SafeClose(descriptor);
  } else {
    // Closing it would drop the system locks of the file's other descriptors.
    caches_[CacheIndex(flags)].push_back(descriptor);
  }
  return --users_ == 0;
}

std::unique_ptr<FileObject> MakeFileObject(LockClass lockClass) {
  switch (lockClass) {
    case LockClass::kWindows:
      return std::make_unique<WindowsFileObject>();
    case LockClass::kWindowsNoRanges:
      return std::make_unique<WindowsFileObjectNoRanges>();
    case LockClass::kPosix:
      break;
  }
  return std::make_unique<PosixFileObject>();
}

using IdentityTable = std::map<FileIdentity, std::unique_ptr<FileObject>, IdentityLess>;

struct DescriptorEntry {
  int flags;
  IdentityTable::iterator identity;
};

// Process-wide and never destroyed: exit handlers of the host may still
// close descriptors after static destructors have run.
struct SharingTables {
  std::recursive_mutex mutex;  // the sharing mutex: guards both tables
  IdentityTable identities;
  std::map<int, DescriptorEntry> descriptors;
};

SharingTables& Tables() {
  static SharingTables* tables = new SharingTables;
  return *tables;
}

std::atomic<LockClassChooser> lockClassChooser{ChooseLockClass};

// A cached descriptor of the file at `path` for the access mode of `flags`,
// registered as in use; -1 with errno 0 when none, -1 with errno when the
// path cannot be looked at.
int ReuseCached(const char* path, int flags) {
  struct stat status;
  if (stat(path, &status) != 0) return -1;
  struct statfs fileSystem;
  bool haveFileSystem = statfs(path, &fileSystem) == 0;
  FileIdentity identity = MakeIdentity(status, haveFileSystem ? &fileSystem : nullptr);

  SharingTables& tables = Tables();
  std::lock_guard<std::recursive_mutex> sharing(tables.mutex);
  auto found = tables.identities.find(identity);
  errno = 0;
  if (found == tables.identities.end()) return -1;
  int descriptor = found->second->TakeCached(flags);
  if (descriptor < 0) return -1;
  tables.descriptors.insert_or_assign(descriptor, DescriptorEntry{flags, found});
  return descriptor;
}

void Register(int descriptor, int flags, const FileIdentity& identity, const char* path) {
  SharingTables& tables = Tables();
  std::lock_guard<std::recursive_mutex> sharing(tables.mutex);
  auto found = tables.identities.find(identity);
  if (found == tables.identities.end()) {
    LockClass lockClass = lockClassChooser.load()(identity.fileSystemType, path);
    found = tables.identities.emplace(identity, MakeFileObject(lockClass)).first;
  }
  tables.descriptors.insert_or_assign(descriptor, DescriptorEntry{flags, found});
  found->second->AddUser();
}

int OpenShared(const char* path, int flags, uint32_t mode) {
  if (!(flags & (O_CREAT | O_EXCL))) {
    int descriptor = ReuseCached(path, flags);
    if (descriptor >= 0) return descriptor;
    if (errno != 0) return -1;
  }
  int descriptor = open(path, flags, static_cast<mode_t>(mode));
  if (descriptor < 0) return -1;
  struct stat status;
  if (fstat(descriptor, &status) != 0) {
    int error = errno;
    SafeClose(descriptor);
    errno = error;
    return -1;
  }
  struct statfs fileSystem;
  bool haveFileSystem = fstatfs(descriptor, &fileSystem) == 0;
  try {
    Register(descriptor, flags, MakeIdentity(status, haveFileSystem ? &fileSystem : nullptr), path);
  } catch (const std::bad_alloc&) {
    SafeClose(descriptor);
    errno = ENOMEM;
    return -1;
  }
  return descriptor;
}

int Fail(int error) {
  errno = error;
  return -1;
}

}  // namespace

LockClass ChooseLockClass(uint64_t fileSystemType, const char* path) {
  if (fileSystemType != kCifsFileSystemType) return LockClass::kPosix;
  static constexpr char kPrefix[] = "/tmp/.mnt_net_";
  constexpr size_t kMountPointLength = sizeof kPrefix - 1 + 6;
  if (path && strlen(path) >= kMountPointLength &&
      strncmp(path, kPrefix, sizeof kPrefix - 1) == 0 &&
      (path[kMountPointLength] == '\0' || path[kMountPointLength] == '/')) {
    return LockClass::kWindows;
  }
  return LockClass::kWindowsNoRanges;
}

LockClassChooser SetLockClassChooser(LockClassChooser chooser) {
  return lockClassChooser.exchange(chooser ? chooser : ChooseLockClass);
}

int SharedOpen(const char* path, int flags, uint32_t mode) {
  try {
    return OpenShared(path, flags, mode);
  } catch (const std::bad_alloc&) {
    return Fail(ENOMEM);
  }
}

int SharedLock(int descriptor, int command, const struct flock* lock) {
  if (!lock) return Fail(EFAULT);
  if (lock->l_whence != SEEK_SET || (command != F_SETLK && command != F_SETLKW)) {
    return Fail(EOPNOTSUPP);
  }
  int64_t start = lock->l_start;
  int64_t length = lock->l_len;
  // A negative length, or a range past the largest offset, would break the
  // overlap arithmetic of the lock table.
  if (start < 0 || length < 0) return Fail(EINVAL);
  if (length == 0) {
    if (start == INT64_MAX) return Fail(EINVAL);
    length = INT64_MAX - start;
  } else if (length > INT64_MAX - start) {
    return Fail(EINVAL);
  }
  uint32_t kind = lock->l_type == F_RDLCK ? kShared : lock->l_type == F_WRLCK ? kExclusive : kUnlock;

  try {
    SharingTables& tables = Tables();
    std::unique_lock<std::recursive_mutex> sharing(tables.mutex);
    auto found = tables.descriptors.find(descriptor);
    if (found == tables.descriptors.end()) return Fail(EBADF);
    FileObject& object = *found->second.identity->second;
    if (kind == kUnlock) return object.Unlock(descriptor, start, length);
    if (command == F_SETLK) return object.Lock(descriptor, start, length, kind, false);
    sharing.unlock();
    return object.Lock(descriptor, start, length, kind, true);
  } catch (const std::bad_alloc&) {
    return Fail(ENOMEM);
  }
}

int SharedClose(int descriptor) {
  try {
    SharingTables& tables = Tables();
    std::lock_guard<std::recursive_mutex> sharing(tables.mutex);
    auto found = tables.descriptors.find(descriptor);
    if (found == tables.descriptors.end()) return Fail(EBADF);
    IdentityTable::iterator identity = found->second.identity;
    if (identity->second->CloseDescriptor(descriptor, found->second.flags)) {
      tables.identities.erase(identity);
    }
    tables.descriptors.erase(found);
    return 0;
  } catch (const std::bad_alloc&) {
    return Fail(ENOMEM);
  }
}
