// File sharing: record locks that belong to a descriptor.
//
// A POSIX record lock belongs to the process: closing any descriptor of a
// file drops every lock the process holds on it, and two descriptors of one
// process never conflict. The local file layer needs the opposite, so every
// open, record lock and close of a local file goes through this layer:
//
// - locks taken through one descriptor conflict with those of the other
//   descriptors of the process, and a request that must wait queues until
//   they go;
// - a descriptor that is closed while other descriptors of its file hold
//   locks is kept open in a cache (closing it would drop their locks) and
//   handed out again by the next open of the file with the same access mode.
//
// Each function answers like the call it replaces: a result, or -1 with
// errno. Locking order: the sharing mutex before a file's own mutex; no mutex
// of this layer is held while a lock request waits for another process.
#pragma once

#include <fcntl.h>

#include <cstdint>

// The file-system type of CIFS mounts (statfs f_type).
inline constexpr uint64_t kCifsFileSystemType = 0xff534d42;

// How a file's locks reach the system.
enum class LockClass {
  kPosix,           // fcntl record locks; an unlock spares what others hold
  kWindows,         // CIFS: fcntl record locks, unlocked as asked
  kWindowsNoRanges  // CIFS: flock on the whole file; ranges are not supported
};

// CIFS mounts named "/tmp/.mnt_net_" and six more characters support range
// locks; other CIFS mounts only whole-file locks.
LockClass ChooseLockClass(uint64_t fileSystemType, const char* path);

// The replacement of open(2). A file's lock class is chosen by its first
// open. Without O_CREAT and O_EXCL, a cached descriptor of the same access
// mode is reused, positioned at 0, with its own status flags.
int SharedOpen(const char* path, int flags, uint32_t mode);

// The replacement of fcntl(2) with F_SETLK and F_SETLKW: l_type F_RDLCK
// (shared), F_WRLCK (exclusive), anything else unlocks; l_whence must be
// SEEK_SET; l_len 0 reaches to the end of the file. A lock never changes
// kind, and a release must name exactly a range that was locked (EINVAL
// otherwise); a range locked n times needs n releases. A caller must not wait
// for a lock that its own descriptor blocks.
int SharedLock(int descriptor, int command, const struct flock* lock);

// The replacement of close(2): releases the descriptor's locks and closes it,
// or caches it while other descriptors of the file hold locks. EBADF for a
// descriptor that this layer did not hand out, which is left open.
int SharedClose(int descriptor);

// For tests: replaces the choice of lock class for files opened from now on
// and returns the previous chooser.
using LockClassChooser = LockClass (*)(uint64_t fileSystemType, const char* path);
LockClassChooser SetLockClassChooser(LockClassChooser chooser);
