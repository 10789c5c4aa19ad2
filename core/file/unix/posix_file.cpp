/*
 * Wraps an open descriptor as a local file: reads and writes in bounded chunks, seeks, fcntl range
 * locks, and several control requests behind IOCTL. Failures are turned into errors through
 * MapErrno while errno is still fresh. Most operations do nothing while an error is pending. The
 * descriptor is released through the sharing layer (SharedClose, SharedLock), so caching and
 * locking stay consistent with posix_dir::Open. Control requests report their errors under the
 * name "IOCTL".
 */
#include "core/file/unix/posix_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "core/common/error_codes.h"
#include "core/file/unix/file_sharing.h"
#include "core/file/unix/millisecond_time.h"
#include "core/file/unix/posix_error_map.h"

QEL_ERROR_SOURCE_UNIT("core/file/unix/posix_file");

using Common::Error;
namespace FileError = Common::FileError;

namespace {

// The location of a raise site that reports under another function's name,
// as the control requests all report under "IOCTL".
Common::ErrorLocation At(const char* function, uint32_t line) {
  // The id is the unit's id offset by the line, as QEL_LOCATION would give it, but with the chosen
  // function name.
  return {kErrorSourceUnit.id + line, kErrorSourceUnit.name, function, line};
}

Error Mapped(Common::CodedMessage fallback, Common::ErrorLocation location) {
  // errno is read here, so this must be called right after the failing call, before anything else
  // can change errno.
  return MapErrno(errno, fallback, nullptr, nullptr, location);
}

// 0x40003 without text, with the system's error.
Error WriteFailure(Common::ErrorLocation location) {
  return Common::AddPosixError(Error(FileError::kWrite.code, location), errno);
}

// On failure the error is stored in `file` and 0 is returned, so callers must check the error
// rather than the position.
uint64_t Seek(file_object& file, int descriptor, off_t offset, int whence) {
  off_t position = lseek(descriptor, offset, whence);
  if (position < 0) {
    file.SetError(Mapped(FileError::kSeek, QEL_LOCATION));
    return 0;
  }
  return static_cast<uint64_t>(position);
}

void SplitMilliseconds(int64_t milliseconds, struct timeval& time) {
  struct timespec split = MillisecondsToTime(milliseconds);
  time.tv_sec = split.tv_sec;
  time.tv_usec = static_cast<suseconds_t>(split.tv_nsec / 1000);
}

// Longer requests are split, and the loops below continue with the remainder.
constexpr size_t kLargestTransfer = 0x7ffff000;  // what one read or write moves at most

}  // namespace

Common::Error DoLockFileHandle(bool lock, int descriptor, FileLockType type, bool wait,
                               uint64_t offset, uint64_t length) {
  struct flock request {};
  // Unlocking ignores `type`. With offset 0 and length 0, as Open passes, the lock covers the
  // whole file, including any later growth.
  request.l_type = !lock ? F_UNLCK : type == FileLockType::kShared ? F_RDLCK : F_WRLCK;
  request.l_whence = SEEK_SET;
  request.l_start = static_cast<off_t>(offset);
  request.l_len = static_cast<off_t>(length);
  // F_SETLK fails at once on a conflict; F_SETLKW waits for the conflicting lock to go away.
  if (SharedLock(descriptor, wait ? F_SETLKW : F_SETLK, &request) == 0) return Common::kNoError;
  return Mapped(FileError::kLock, QEL_LOCATION);
}

// SharedClose, not close, so the sharing layer can release the descriptor and its locks.
posix_file::~posix_file() { SharedClose(descriptor_); }

void posix_file::Read(void* buffer, uint64_t length, uint64_t* done) {
  *done = 0;
  if (HasError() || length == 0) return;
  auto* bytes = static_cast<char*>(buffer);
  // The loop stops early at end of file (n == 0), so *done can be less than `length` without any
  // error.
  while (*done < length) {
    ssize_t n = read(descriptor_, bytes + *done, std::min<uint64_t>(length - *done, kLargestTransfer));
    if (n < 0) {
      SetError(Mapped(FileError::kRead, QEL_LOCATION));
      return;
    }
    if (n == 0) return;
    *done += static_cast<uint64_t>(n);
  }
}

// Unlike Read, Pread ignores the pending error and returns its error instead of storing it. It
// does not move the file position.
Common::Error posix_file::Pread(void* buffer, uint64_t offset, uint64_t length, uint64_t* done) {
  *done = 0;
  auto* bytes = static_cast<char*>(buffer);
  while (*done < length) {
    ssize_t n = pread(descriptor_, bytes + *done, std::min<uint64_t>(length - *done, kLargestTransfer),
                      static_cast<off_t>(offset + *done));
    if (n < 0) return Mapped(FileError::kRead, QEL_LOCATION);
    if (n == 0) break;
    *done += static_cast<uint64_t>(n);
  }
  return Common::kNoError;
}

void posix_file::Write(const void* buffer, uint64_t length, uint64_t* done) {
  *done = 0;
  if (HasError() || length == 0) return;
  auto* bytes = static_cast<const char*>(buffer);
  while (*done < length) {
    ssize_t n =
        write(descriptor_, bytes + *done, std::min<uint64_t>(length - *done, kLargestTransfer));
    if (n < 0) {
      // A full disk or a size limit ends the loop with no error stored; the caller sees the
      // shortfall in *done. The SIGXFSZ that Open ignores makes EFBIG reach this point.
      if (errno != EFBIG && errno != ENOSPC) SetError(Mapped(FileError::kWrite, QEL_LOCATION));
      return;
    }
    if (n == 0) return;
    *done += static_cast<uint64_t>(n);
  }
}

void posix_file::Flush() {
  if (HasError()) return;
  // fsync writes the data to the device, not just to the cache, before the flush counts as
  // successful.
  if (fsync(descriptor_) != 0) SetError(Mapped(FileError::kWrite, QEL_LOCATION));
}

void posix_file::Truncate(uint64_t size) {
  if (HasError()) return;
  if (ftruncate(descriptor_, static_cast<off_t>(size)) != 0) {
    SetError(Mapped(FileError::kWrite, QEL_LOCATION));
  }
}

uint64_t posix_file::Seek(uint64_t offset) {
  return ::Seek(*this, descriptor_, static_cast<off_t>(offset), SEEK_SET);
}

uint64_t posix_file::SeekRelative(int64_t delta) {
  return ::Seek(*this, descriptor_, delta, SEEK_CUR);
}

uint64_t posix_file::SeekEnd(int64_t delta) {
  // If lseek fails with EBADF, the end is computed from fstat. For example, size 100 and delta -10
  // give an absolute seek to 90. ClearError first drops the error, so that the absolute Seek's own
  // result decides.
  off_t position = lseek(descriptor_, delta, SEEK_END);
  if (position >= 0) return static_cast<uint64_t>(position);
  if (errno != EBADF) {
    SetError(Mapped(FileError::kSeek, At("Seek", __LINE__)));
    return 0;
  }
  struct stat status;
  if (fstat(descriptor_, &status) != 0) {
    SetError(Mapped(FileError::kSeek, QEL_LOCATION));
    return 0;
  }
  ClearError();
  return Seek(static_cast<uint64_t>(status.st_size + delta));
}

void posix_file::Lock(bool lock, FileLockType type, bool wait, uint64_t offset, uint64_t length) {
  // Range locks run only when rangeLocks_ is set. Otherwise the calls do nothing and the
  // whole-file share lock from Open stands alone.
  if (HasError() || !rangeLocks_) return;
  // A successful lock stores no error, which clears any pending one.
  SetError(DoLockFileHandle(lock, descriptor_, type, wait, offset, length));
}

void posix_file::LockShared(uint64_t offset, uint64_t length, bool wait) {
  Lock(true, FileLockType::kShared, wait, offset, length);
}

void posix_file::LockExclusive(uint64_t offset, uint64_t length, bool wait) {
  Lock(true, FileLockType::kExclusive, wait, offset, length);
}

void posix_file::Unlock(uint64_t offset, uint64_t length) {
  Lock(false, FileLockType::kShared, false, offset, length);
}

void posix_file::IOCTL(ioctl_request& request) {
  // A pending error blocks every request, the default ones included.
  if (HasError()) return;
  switch (request.code) {
    case kIoctlSetAppendMode:
      SetAppendMode();
      return;
    case kIoctlDeviceControl: {
      // The outcome of the raw ioctl goes into the payload (result and errno) and never into the
      // file's error.
      auto& control = IoctlPayload<device_control_request>(request);
      control.result = ioctl(descriptor_, static_cast<unsigned long>(control.request),
                             static_cast<uintptr_t>(control.argument));
      if (control.result != 0) control.errorNumber = errno;
      return;
    }
    case kIoctlGetPread:
      IoctlPayload<get_pread_request>(request).reader = this;
      return;
    case kIoctlPhysicalSector:
      GetPhysicalSector(IoctlPayload<physical_sector_request>(request));
      return;
    case kIoctlSetInodeFlags: {
      int flags = static_cast<int>(IoctlPayload<set_inode_flags_request>(request).flags);
      if (ioctl(descriptor_, FS_IOC_SETFLAGS, &flags) != 0) SetError(WriteFailure(At("IOCTL", __LINE__)));
      return;
    }
    case kIoctlGetInodeFlags: {
      int flags = 0;
      if (ioctl(descriptor_, FS_IOC_GETFLAGS, &flags) != 0) {
        SetError(WriteFailure(At("IOCTL", __LINE__)));
        return;
      }
      IoctlPayload<get_inode_flags_request>(request).flags = static_cast<uint32_t>(flags);
      return;
    }
    case kIoctlAllocationMap:
      GetAllocationMap(IoctlPayload<allocation_map_request>(request));
      return;
    case kIoctlSetFileTimes: {
      auto& times = IoctlPayload<set_file_times_request>(request);
      struct timeval values[2];
      SplitMilliseconds(times.accessTime, values[0]);
      SplitMilliseconds(times.modificationTime, values[1]);
      if (futimes(descriptor_, values) != 0) {
        SetError(Mapped(FileError::kWrite, At("IOCTL", __LINE__)));
      }
      return;
    }
    default:
      file_object::IOCTL(request);
  }
}

void posix_file::SetAppendMode() {
  int flags = fcntl(descriptor_, F_GETFL);
  if (flags == -1 || fcntl(descriptor_, F_SETFL, flags | O_APPEND) == -1) {
    SetError(WriteFailure(At("IOCTL", __LINE__)));
  }
}

// Example: 4096-byte blocks give 8 sectors per block. Position 10000 lies in sector 19, which is
// block 2 with remainder 3. The mapped block b then gives sector b*8+3, with 5 sectors left in the
// block.
void posix_file::GetPhysicalSector(physical_sector_request& request) {
  int blockSize = 0;
  if (ioctl(descriptor_, FIGETBSZ, &blockSize) != 0) {
    SetError(Mapped(FileError::kNotSupported, At("IOCTL", __LINE__)));
    return;
  }
  // A file system whose blocks hold no whole sector has no answer.
  const uint64_t sectorsPerBlock = blockSize > 0 ? static_cast<uint64_t>(blockSize) / 512 : 0;
  if (sectorsPerBlock == 0) {
    SetError(Common::MakeError(FileError::kNotSupported, At("IOCTL", __LINE__)));
    return;
  }
  off_t position = lseek(descriptor_, 0, SEEK_CUR);
  if (position < 0) {
    SetError(Mapped(FileError::kSeek, At("IOCTL", __LINE__)));
    return;
  }
  const uint64_t sector = static_cast<uint64_t>(position) / 512;
  const uint64_t blockIndex = sector / sectorsPerBlock;
  const uint64_t remainder = sector % sectorsPerBlock;
  // The block map speaks int: a block beyond its reach cannot be mapped.
  if (blockIndex > INT_MAX) {
    SetError(Common::MakeError(FileError::kNotSupported, At("IOCTL", __LINE__)));
    return;
  }
  int block = static_cast<int>(blockIndex);
  if (ioctl(descriptor_, FIBMAP, &block) != 0) {
    SetError(Mapped(FileError::kNotSupported, At("IOCTL", __LINE__)));
    return;
  }
  // In 64 bits: a device past 2 TiB has sector numbers beyond 32 bits.
  request.sector = block == 0 ? UINT64_MAX
                              : static_cast<uint64_t>(static_cast<uint32_t>(block)) * sectorsPerBlock +
                                    remainder;
  request.sectorsLeft = sectorsPerBlock - remainder;
  request.reserved = 0;
}

void posix_file::GetAllocationMap(allocation_map_request& request) {
  // SEEK_DATA and SEEK_HOLE move the file position, so the position is saved here and restored on
  // every path that got past this point.
  const uint64_t saved = SeekRelative(0);
  if (HasError()) return;
  std::vector<alloc_range> ranges;
  if (request.length > 0) {
    int64_t position = std::max<int64_t>(request.start, 0);
    // When start + length would pass INT64_MAX, the end is clamped to INT64_MAX instead of
    // overflowing.
    const bool pastTheLargest = request.start > 0 && request.length > INT64_MAX - request.start;
    const int64_t end = pastTheLargest ? INT64_MAX : request.start + request.length;
    int failure = 0;
    // Example: start 0, length 100, data in 0-40 and from 60 to beyond 100 give {0,40} and then
    // {60,40}, cut at the end.
    while (position < end) {
      off_t data = lseek(descriptor_, position, SEEK_DATA);
      if (data < 0) {
        failure = errno;
        break;
      }
      if (data >= end) break;
      off_t hole = lseek(descriptor_, data, SEEK_HOLE);
      if (hole < 0) {
        failure = errno;
        break;
      }
      if (hole >= end) {
        ranges.push_back({static_cast<uint64_t>(data), static_cast<uint64_t>(end - data)});
        break;
      }
      ranges.push_back({static_cast<uint64_t>(data), static_cast<uint64_t>(hole - data)});
      position = hole;
    }
    // EINVAL before any range was found means the file system cannot seek to data and holes. In
    // that case no seek has moved the position.
    if (failure == EINVAL && ranges.empty()) {
      // The file system cannot seek to data and holes.
      SetError(Common::MakeError(FileError::kNotSupported, At("IOCTL", __LINE__)));
      return;
    }
    // ENXIO means there is no data after the position, so it ends the map normally rather than
    // counting as a failure.
    if (failure != 0 && failure != ENXIO) {
      Seek(saved);
      SetError(MapErrno(failure, FileError::kSeek, nullptr, nullptr, At("IOCTL", __LINE__)));
      return;
    }
  }
  Seek(saved);
  if (HasError()) return;
  // The block is filled from the collected vector. An empty map still gets a block, with zero
  // ranges.
  alloc_range_block* block = NewAllocRangeBlock(ranges.size());
  if (!block) {
    SetError(Common::MakeError(FileError::kOutOfMemory, At("IOCTL", __LINE__)));
    return;
  }
  std::copy(ranges.begin(), ranges.end(), block->ranges());
  request.ranges = block;
}
