/*
 * Tests a layer over open, close and fcntl record locks that tracks locks per descriptor within
 * one process. Two descriptors of the same process conflict as two processes would, and repeated
 * locks are counted. An unlock or close spares what other descriptors hold, and a descriptor
 * closed while others hold locks is kept for reuse. Three helpers check the results from outside
 * the layer: KernelLocks reads the kernel's view from /proc/self/fdinfo, OtherProcessCanLock
 * probes from a forked child, and Waiter makes sure a blocking request is asleep before the test
 * releases. ChooseLockClass, or a chooser set in its place, picks record locks or whole-file flock
 * locks.
 */
#include "core/file/unix/file_sharing.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"

namespace {

// 0, or the errno of a failed SharedLock.
int Lock(int descriptor, short type, off_t start, off_t length, int command = F_SETLK) {
  // Zero-initialised, so fields the caller does not set, such as l_pid, start at zero.
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  // errno is read right after the failed call, before any other call can change it.
  return SharedLock(descriptor, command, &lock) == 0 ? 0 : errno;
}

int Unlock(int descriptor, off_t start, off_t length) {
  // An unlock is simply a request of type F_UNLCK over the same start and length.
  return Lock(descriptor, F_UNLCK, start, length);
}

// F_GETFD fails on a closed descriptor, so this tells whether the layer really closed it or kept
// it open.
bool IsOpen(int descriptor) { return fcntl(descriptor, F_GETFD) != -1; }

// This process's locks on a file, as "POSIX WRITE 0 EOF". /proc/locks cannot
// be trusted for this: the kernel hands it out a page per read and resumes by
// line number, so a lock that another process takes or drops between two
// reads repeats or hides a line. The "lock:" lines of /proc/self/fdinfo are
// written under the file's lock list in one go, and each lock shows under
// exactly one descriptor: the one of the open file it was taken through.
std::vector<std::string> KernelLocks(const struct stat& file) {
  char suffix[64];
  // Formats the device the way fdinfo prints it, as two-digit hex major and minor numbers followed
  // by the inode. Major 8, minor 1, inode 1234 gives "08:01:1234".
  snprintf(suffix, sizeof suffix, "%02x:%02x:%lu", major(file.st_dev), minor(file.st_dev),
           static_cast<unsigned long>(file.st_ino));
  const std::string self = std::to_string(getpid());
  std::vector<std::string> found;
  DIR* descriptors = opendir("/proc/self/fd");
  if (!descriptors) return found;
  while (const struct dirent* entry = readdir(descriptors)) {
    struct stat status;
    // Skips "." and "..". Descriptors for other files, including the directory stream's own, fail
    // the device and inode match.
    if (entry->d_name[0] == '.' || fstat(atoi(entry->d_name), &status) != 0 ||
        status.st_dev != file.st_dev || status.st_ino != file.st_ino) {
      continue;
    }
    std::ifstream info(std::string("/proc/self/fdinfo/") + entry->d_name);
    for (std::string line; std::getline(info, line);) {
      if (line.rfind("lock:", 0) != 0) continue;
      std::istringstream fields(line.substr(5));
      std::string id, kind, advisory, access, pid, device, start, end;
      // The fields follow the kernel's lock line: an index, POSIX or FLOCK, the advisory mark,
      // READ or WRITE, the pid, device:inode, and then the start and end.
      fields >> id >> kind >> advisory >> access >> pid >> device >> start >> end;
      if (device == suffix && pid == self) {
        // The end is inclusive, so a 5-byte lock at 10 shows as "10 14", and a lock that runs to
        // end of file shows as "EOF".
        found.push_back(kind + " " + access + " " + start + " " + end);
      }
    }
  }
  closedir(descriptors);
  return found;
}

// A thread that is about to ask for a lock that must wait. Once it sleeps in
// the kernel it has queued: the test holds no mutex of the layer meanwhile,
// so the wait for the lock is the only thing it can sleep on. A fixed pause
// would, on a loaded machine, let the test go on before the request queued
// and pass without testing the wait.
class Waiter {
 public:
  explicit Waiter(std::function<void()> request)
      : thread_([this, request = std::move(request)] {
          // The thread publishes its own id before it makes the request, so AwaitQueued knows
          // which task's stat file to read.
          tid_ = gettid();
          request();
        }) {}
  ~Waiter() { Join(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  void AwaitQueued() const {
    while (tid_ == 0) std::this_thread::yield();
    const std::string stat = "/proc/self/task/" + std::to_string(tid_.load()) + "/stat";
    for (int i = 0; i < 5000; ++i) {
      std::ifstream in(stat);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The command name may itself contain ')' or spaces, so the state is found two characters
      // after the last ')'.
      size_t name = text.rfind(')');  // the state follows the command name
      // Also returns if the file is empty or cut short, as when the thread has already finished.
      // The loop gives up after 5000 tries of 2 ms each, roughly 10 seconds.
      if (name == std::string::npos || name + 2 >= text.size() || text[name + 2] == 'S') return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

 private:
  std::atomic<pid_t> tid_{0};
  std::thread thread_;
};

// Whether another process could take a record lock of `type` on the range
// right now: a forked child tries without waiting.
bool OtherProcessCanLock(const std::string& path, short type, off_t start, off_t length) {
  // The child uses plain fcntl on a descriptor of its own, so it sees only the kernel's locks.
  // _exit skips the test framework's exit handlers in the forked copy.
  pid_t child = fork();
  if (child == 0) {
    int descriptor = open(path.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    // Exits with 0 only if both the open and the lock succeed; the lock ends with the child.
    _exit(descriptor >= 0 && fcntl(descriptor, F_SETLK, &lock) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child that ends abnormally counts as unable to lock.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class FileSharingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_.path();
    ASSERT_FALSE(dir_.empty());
    path_ = dir_ + "/file";
    // 200 bytes give the tests room for their ranges. The temporary stream is flushed and closed
    // at the end of the statement.
    std::ofstream(path_) << std::string(200, 'x');
    ASSERT_EQ(stat(path_.c_str(), &inode_), 0);
  }
  // The mode matters only when the flags include O_CREAT.
  int Open(int flags = O_RDWR) { return SharedOpen(path_.c_str(), flags, 0644); }

  Testing::ScratchDir scratch_;
  std::string dir_;
  std::string path_;
  struct stat inode_ {};
};

// As the cases show, only a CIFS file under "/tmp/.mnt_net_" plus exactly six more characters, or
// anything below that, gets kWindows. Other CIFS paths get kWindowsNoRanges, and any other file
// system type gets kPosix.
TEST(ChooseLockClassTest, ByFileSystemTypeAndPath) {
  struct Case {
    uint64_t type;
    const char* path;
    LockClass lockClass;
  } cases[] = {
      {0xef53, "/tmp/.mnt_net_abcdef/x", LockClass::kPosix},
      {kCifsFileSystemType, "/tmp/.mnt_net_abcdef", LockClass::kWindows},
      {kCifsFileSystemType, "/tmp/.mnt_net_abcdef/dir/file", LockClass::kWindows},
      {kCifsFileSystemType, "/tmp/.mnt_net_abcdefg/file", LockClass::kWindowsNoRanges},
      {kCifsFileSystemType, "/tmp/.mnt_net_abcde", LockClass::kWindowsNoRanges},
      {kCifsFileSystemType, "/mnt/share/file", LockClass::kWindowsNoRanges},
      {kCifsFileSystemType, "/tmp/.mnt_nfs_abcdef/file", LockClass::kWindowsNoRanges},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseLockClass(c.type, c.path), c.lockClass) << c.path;
}

TEST_F(FileSharingTest, DescriptorsOfOneProcessConflict) {
  int first = Open();
  int second = Open();
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  EXPECT_NE(first, second);

  // A length of 0 runs to end of file, which the kernel lists as "0 EOF".
  ASSERT_EQ(Lock(first, F_WRLCK, 0, 0), 0);
  EXPECT_EQ(KernelLocks(inode_), std::vector<std::string>{"POSIX WRITE 0 EOF"});
  EXPECT_FALSE(OtherProcessCanLock(path_, F_RDLCK, 100, 1));
  // The kernel would merge two locks of one process. The layer instead refuses the second
  // descriptor with EAGAIN, as it would refuse another process.
  EXPECT_EQ(Lock(second, F_RDLCK, 10, 5), EAGAIN);
  EXPECT_EQ(Lock(second, F_WRLCK, 0, 0), EAGAIN);

  std::atomic<bool> locked{false};
  Waiter waiter([&] {
    EXPECT_EQ(Lock(second, F_WRLCK, 10, 5, F_SETLKW), 0);
    locked = true;
  });
  waiter.AwaitQueued();
  // Checked only after AwaitQueued, so the waiter is known to be blocked and not merely slow to
  // start.
  EXPECT_FALSE(locked);
  EXPECT_EQ(Unlock(first, 0, 0), 0);
  waiter.Join();
  EXPECT_TRUE(locked);
  // Only the second descriptor's range [10, 15) is left, listed with an inclusive end.
  EXPECT_EQ(KernelLocks(inode_), std::vector<std::string>{"POSIX WRITE 10 14"});

  EXPECT_EQ(SharedClose(second), 0);
  EXPECT_TRUE(KernelLocks(inode_).empty());
  EXPECT_EQ(SharedClose(first), 0);
  EXPECT_FALSE(IsOpen(first));
  EXPECT_FALSE(IsOpen(second));
}

TEST_F(FileSharingTest, LocksAreCountedAndNeverChangeKind) {
  int descriptor = Open();
  // A second identical read lock is counted rather than merged, so it takes two unlocks to free
  // the range.
  ASSERT_EQ(Lock(descriptor, F_RDLCK, 0, 10), 0);
  ASSERT_EQ(Lock(descriptor, F_RDLCK, 0, 10), 0);
  // Holding a read lock does not let the same descriptor take a write lock on the range, or on any
  // part of it; the kind is never converted.
  EXPECT_EQ(Lock(descriptor, F_WRLCK, 0, 10), EAGAIN);
  EXPECT_EQ(Lock(descriptor, F_WRLCK, 5, 1), EAGAIN);
  // An unlock must match a held range exactly.
  EXPECT_EQ(Unlock(descriptor, 0, 5), EINVAL);  // ranges are not split

  EXPECT_EQ(Unlock(descriptor, 0, 10), 0);
  EXPECT_FALSE(OtherProcessCanLock(path_, F_WRLCK, 0, 10));
  EXPECT_EQ(Unlock(descriptor, 0, 10), 0);
  EXPECT_TRUE(OtherProcessCanLock(path_, F_WRLCK, 0, 10));
  // Both counts are used up, so a third unlock finds no entry.
  EXPECT_EQ(Unlock(descriptor, 0, 10), EINVAL);
  EXPECT_EQ(SharedClose(descriptor), 0);
}

TEST_F(FileSharingTest, AnUnlockSparesWhatOtherDescriptorsHold) {
  int first = Open();
  int second = Open();
  ASSERT_EQ(Lock(first, F_RDLCK, 0, 100), 0);
  ASSERT_EQ(Lock(second, F_RDLCK, 50, 10), 0);
  // A plain fcntl unlock would drop the process's whole lock on [0, 100). The layer keeps the part
  // the second descriptor holds.
  ASSERT_EQ(Unlock(first, 0, 100), 0);
  EXPECT_EQ(KernelLocks(inode_), std::vector<std::string>{"POSIX READ 50 59"});
  EXPECT_TRUE(OtherProcessCanLock(path_, F_WRLCK, 0, 50));
  EXPECT_FALSE(OtherProcessCanLock(path_, F_WRLCK, 50, 10));
  EXPECT_TRUE(OtherProcessCanLock(path_, F_WRLCK, 60, 40));
  EXPECT_EQ(SharedClose(first), 0);
  EXPECT_EQ(SharedClose(second), 0);
}

TEST_F(FileSharingTest, AReusedDescriptorDoesNotKeepAnEarlierUsersAppendMode) {
  int holder = Open(O_RDWR);
  ASSERT_EQ(Lock(holder, F_WRLCK, 0, 10), 0);
  int appender = Open(O_WRONLY);
  int status = fcntl(appender, F_GETFL);
  ASSERT_EQ(fcntl(appender, F_SETFL, status | O_APPEND), 0);
  // The layer keeps this descriptor open, because closing it would drop every POSIX lock the
  // process holds on the file, including the holder's.
  EXPECT_EQ(SharedClose(appender), 0);  // cached: the holder keeps its lock

  int writer = Open(O_WRONLY);
  ASSERT_EQ(writer, appender);
  // Reusing the descriptor resets its status flags to what the new open asked for.
  EXPECT_EQ(fcntl(writer, F_GETFL) & O_APPEND, 0);
  // With O_APPEND left on, this would land at the end of the file.
  ASSERT_EQ(pwrite(writer, "X", 1, 0), 1);
  char first = 0;
  ASSERT_EQ(pread(holder, &first, 1, 0), 1);
  EXPECT_EQ(first, 'X');

  int appending = Open(O_WRONLY | O_APPEND);
  EXPECT_NE(fcntl(appending, F_GETFL) & O_APPEND, 0);
  EXPECT_EQ(SharedClose(appending), 0);
  EXPECT_EQ(SharedClose(writer), 0);
  EXPECT_EQ(SharedClose(holder), 0);
}

TEST_F(FileSharingTest, ADescriptorClosedWhileOthersHoldLocksIsCachedForReuse) {
  int holder = Open(O_RDWR);
  int reader = Open(O_RDONLY);
  ASSERT_EQ(Lock(holder, F_WRLCK, 0, 10), 0);
  char buffer[5];
  ASSERT_EQ(read(reader, buffer, sizeof buffer), 5);

  EXPECT_EQ(SharedClose(reader), 0);
  EXPECT_TRUE(IsOpen(reader));  // closing it would drop the holder's lock
  EXPECT_FALSE(OtherProcessCanLock(path_, F_RDLCK, 0, 10));

  // An open with O_CREAT gets a fresh descriptor instead of the cached one.
  int created = Open(O_RDONLY | O_CREAT);
  EXPECT_NE(created, reader);
  int reused = Open(O_RDONLY);
  EXPECT_EQ(reused, reader);
  // The reused descriptor starts at offset 0, although its earlier user had read 5 bytes.
  EXPECT_EQ(lseek(reused, 0, SEEK_CUR), 0);
  int writer = Open(O_WRONLY);  // another access mode: a new descriptor
  EXPECT_NE(writer, reader);

  EXPECT_EQ(SharedClose(reused), 0);
  EXPECT_EQ(SharedClose(writer), 0);
  EXPECT_TRUE(IsOpen(reused));
  EXPECT_TRUE(IsOpen(writer));
  // Once no descriptor holds a lock, the cached descriptors are closed along with the last holder.
  EXPECT_EQ(SharedClose(holder), 0);  // the last holder: every cached one goes
  EXPECT_FALSE(IsOpen(holder));
  EXPECT_FALSE(IsOpen(reused));
  EXPECT_FALSE(IsOpen(writer));
  EXPECT_TRUE(OtherProcessCanLock(path_, F_WRLCK, 0, 10));
  EXPECT_EQ(SharedClose(created), 0);
}

TEST_F(FileSharingTest, ClosingReleasesEveryLockWhateverItsCount) {
  int first = Open();
  int second = Open();
  ASSERT_EQ(Lock(first, F_RDLCK, 0, 10), 0);
  ASSERT_EQ(Lock(first, F_RDLCK, 0, 10), 0);
  ASSERT_EQ(Lock(first, F_WRLCK, 20, 10), 0);
  ASSERT_EQ(Lock(second, F_RDLCK, 100, 10), 0);
  // Closing drops both counts of the read lock and the write lock; the second descriptor's lock
  // stays.
  EXPECT_EQ(SharedClose(first), 0);
  EXPECT_EQ(KernelLocks(inode_), std::vector<std::string>{"POSIX READ 100 109"});
  // [0, 30) is now free, since only the first descriptor's locks covered it.
  EXPECT_EQ(Lock(second, F_WRLCK, 0, 30), 0);
  EXPECT_EQ(SharedClose(second), 0);
  EXPECT_TRUE(KernelLocks(inode_).empty());
}

TEST_F(FileSharingTest, ARequestThatIsRefusedLeavesNoTrace) {
  // The pipes keep the two processes in step: the child reports whether it got its lock, then
  // holds it until the parent writes a byte.
  int fromChild[2], toChild[2];
  ASSERT_EQ(pipe(fromChild), 0);
  ASSERT_EQ(pipe(toChild), 0);
  pid_t child = fork();
  if (child == 0) {
    int descriptor = open(path_.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 10;
    char byte = fcntl(descriptor, F_SETLK, &lock) == 0 ? 'y' : 'n';
    (void)!write(fromChild[1], &byte, 1);
    (void)!read(toChild[0], &byte, 1);  // hold until told
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(fromChild[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');

  int descriptor = Open();
  // Refused at once, because the child holds [0, 10).
  EXPECT_EQ(Lock(descriptor, F_RDLCK, 5, 1), EAGAIN);
  std::thread waiter([&] { EXPECT_EQ(Lock(descriptor, F_WRLCK, 0, 10, F_SETLKW), 0); });
  byte = 'x';
  ASSERT_EQ(write(toChild[1], &byte, 1), 1);
  // The join returns once the child's exit has freed [0, 10) and the blocking request has been
  // granted.
  waiter.join();  // the child's exit released its lock
  waitpid(child, nullptr, 0);
  // The refused request left no entry: one unlock of [5, 6) is unknown.
  EXPECT_EQ(Unlock(descriptor, 5, 1), EINVAL);
  EXPECT_EQ(Unlock(descriptor, 0, 10), 0);
  EXPECT_EQ(SharedClose(descriptor), 0);
  for (int end : {fromChild[0], fromChild[1], toChild[0], toChild[1]}) close(end);
}

TEST_F(FileSharingTest, OneReleaseGrantsEveryWaiterThatCanLockNow) {
  struct Request {
    short type;
    off_t start;
    off_t length;
  };
  // In each case the two requests are compatible with each other, but both conflict with the
  // holder.
  const std::vector<std::vector<Request>> cases = {
      {{F_RDLCK, 0, 10}, {F_RDLCK, 5, 10}},    // two shared requests
      {{F_WRLCK, 0, 10}, {F_WRLCK, 50, 10}},   // disjoint ranges
  };
  for (const auto& requests : cases) {
    int holder = Open();
    ASSERT_EQ(Lock(holder, F_WRLCK, 0, 100), 0);
    std::vector<int> descriptors;
    std::vector<std::unique_ptr<Waiter>> waiters;
    for (const Request& request : requests) {
      int descriptor = Open();
      descriptors.push_back(descriptor);
      // Captures by value, because each lambda runs on its own thread after this loop iteration
      // has ended.
      waiters.push_back(std::make_unique<Waiter>([=] {
        EXPECT_EQ(Lock(descriptor, request.type, request.start, request.length, F_SETLKW), 0);
      }));
    }
    // Both requests are queued before the release, so a single unlock has to grant both.
    for (const auto& waiter : waiters) waiter->AwaitQueued();
    EXPECT_EQ(Unlock(holder, 0, 100), 0);
    for (const auto& waiter : waiters) waiter->Join();
    for (int descriptor : descriptors) EXPECT_EQ(SharedClose(descriptor), 0);
    EXPECT_EQ(SharedClose(holder), 0);
    EXPECT_TRUE(KernelLocks(inode_).empty());
  }
}

TEST_F(FileSharingTest, WaitersThatStillConflictKeepWaiting) {
  int holder = Open();
  int first = Open();
  int second = Open();
  // The holder's read lock blocks both write requests, and those two also conflict with each
  // other.
  ASSERT_EQ(Lock(holder, F_RDLCK, 0, 10), 0);
  std::atomic<int> done{0};
  // Each waiter unlocks once it has its lock, so the other can be granted next. The test ends only
  // if the second one is woken after the first releases.
  Waiter a([&] {
    EXPECT_EQ(Lock(first, F_WRLCK, 0, 10, F_SETLKW), 0);
    ++done;
    EXPECT_EQ(Unlock(first, 0, 10), 0);
  });
  Waiter b([&] {
    EXPECT_EQ(Lock(second, F_WRLCK, 0, 10, F_SETLKW), 0);
    ++done;
    EXPECT_EQ(Unlock(second, 0, 10), 0);
  });
  a.AwaitQueued();
  b.AwaitQueued();
  EXPECT_EQ(done, 0);
  EXPECT_EQ(Unlock(holder, 0, 10), 0);
  a.Join();
  b.Join();
  EXPECT_EQ(done, 2);
  for (int descriptor : {holder, first, second}) EXPECT_EQ(SharedClose(descriptor), 0);
}

TEST_F(FileSharingTest, MalformedRequestsAreRefused) {
  int descriptor = Open();
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  // A null flock pointer is refused with EFAULT.
  EXPECT_EQ(SharedLock(descriptor, F_SETLK, nullptr), -1);
  EXPECT_EQ(errno, EFAULT);
  // Only F_SETLK and F_SETLKW with SEEK_SET are accepted; F_GETLK and SEEK_CUR get EOPNOTSUPP.
  EXPECT_EQ(SharedLock(descriptor, F_GETLK, &lock), -1);
  EXPECT_EQ(errno, EOPNOTSUPP);
  lock.l_whence = SEEK_CUR;
  EXPECT_EQ(SharedLock(descriptor, F_SETLK, &lock), -1);
  EXPECT_EQ(errno, EOPNOTSUPP);

  struct Case {
    off_t start;
    off_t length;
  } invalid[] = {{-1, 10}, {0, -1}, {10, -5}, {INT64_MAX, 0}, {10, INT64_MAX}, {INT64_MAX, 1}};
  for (const Case& c : invalid) {
    EXPECT_EQ(Lock(descriptor, F_WRLCK, c.start, c.length), EINVAL) << c.start << "+" << c.length;
  }
  // This range ends exactly at INT64_MAX (INT64_MAX - 1 + 1), so it is accepted.
  EXPECT_EQ(Lock(descriptor, F_WRLCK, INT64_MAX - 1, 1), 0);
  EXPECT_EQ(Unlock(descriptor, INT64_MAX - 1, 1), 0);
  // A descriptor that is not open is refused with EBADF.
  EXPECT_EQ(Lock(999999, F_RDLCK, 0, 1), EBADF);
  EXPECT_EQ(SharedClose(descriptor), 0);
}

TEST_F(FileSharingTest, ClosingADescriptorOfAnotherLayerIsRefused) {
  // A descriptor from plain open is not known to the layer, so SharedClose refuses it and leaves
  // it open.
  int plain = open(path_.c_str(), O_RDONLY);
  ASSERT_GE(plain, 0);
  EXPECT_EQ(SharedClose(plain), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_TRUE(IsOpen(plain));
  close(plain);
  // A failed open hands back -1, and errno is left as open set it.
  EXPECT_EQ(SharedOpen((dir_ + "/missing").c_str(), O_RDONLY, 0), -1);
  EXPECT_EQ(errno, ENOENT);
}

// Gives every file the whole-file-only class, whatever its type or path.
LockClass WholeFileOnly(uint64_t, const char*) { return LockClass::kWindowsNoRanges; }

TEST_F(FileSharingTest, WholeFileOnlyFilesUseFlock) {
  // The class is fixed when a descriptor is opened. Both descriptors keep it after the earlier
  // chooser is restored.
  LockClassChooser previous = SetLockClassChooser(WholeFileOnly);
  int first = Open();
  int second = Open();
  SetLockClassChooser(previous);

  // A ranged lock is refused with EOPNOTSUPP; only a whole-file lock (start 0, length 0) is
  // allowed.
  EXPECT_EQ(Lock(first, F_WRLCK, 0, 10), EOPNOTSUPP);
  ASSERT_EQ(Lock(first, F_WRLCK, 0, 0), 0);
  // The kernel now lists a flock lock rather than a POSIX record lock.
  EXPECT_EQ(KernelLocks(inode_), std::vector<std::string>{"FLOCK WRITE 0 EOF"});
  EXPECT_EQ(Lock(second, F_RDLCK, 0, 0), EAGAIN);
  ASSERT_EQ(Unlock(first, 0, 0), 0);
  EXPECT_TRUE(KernelLocks(inode_).empty());

  ASSERT_EQ(Lock(first, F_RDLCK, 0, 0), 0);
  ASSERT_EQ(Lock(second, F_RDLCK, 0, 0), 0);
  // Each flock lock belongs to its own open file, so both shared locks are listed.
  EXPECT_EQ(KernelLocks(inode_).size(), 2u);  // one per open file
  EXPECT_EQ(SharedClose(first), 0);
  // Closing the first descriptor drops only its own flock lock.
  EXPECT_EQ(KernelLocks(inode_), std::vector<std::string>{"FLOCK READ 0 EOF"});
  EXPECT_EQ(SharedClose(second), 0);
  EXPECT_TRUE(KernelLocks(inode_).empty());
}

}  // namespace
