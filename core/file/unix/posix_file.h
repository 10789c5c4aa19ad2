// posix_file: the file object over one descriptor of the local file system.
//
// Only the local directory opens these (through the sharing layer of
// file_sharing.h) and hands them out; the file owns its descriptor and
// closes it through the same layer.
//
// Read, Write, Flush, Truncate, the locks and IOCTL do nothing while an error
// is pending; the seeks and Pread run regardless, and a failing seek replaces
// the pending error.
#pragma once

#include <cstdint>

#include "core/common/error.h"
#include "core/include/file/file.h"

enum class FileLockType { kShared, kExclusive };

// Takes (`lock` true) or releases a record lock of [offset, offset + length)
// through the sharing layer; a length of 0 reaches to the end of the file.
// A refusal or failure gives 0x40017 "Failed to lock the file." with the
// system's error.
Common::Error DoLockFileHandle(bool lock, int descriptor, FileLockType type, bool wait,
                               uint64_t offset, uint64_t length);

class posix_file : public rio_file, public pread_file {
 public:
  // `rangeLocks`: the file was opened without the whole-file share lock, so
  // its byte-range locks act; under the share lock they succeed and do
  // nothing.
  posix_file(int descriptor, bool rangeLocks) : descriptor_(descriptor), rangeLocks_(rangeLocks) {}
  ~posix_file() override;

  // Stops at the end of the file; an interrupted call fails like any other.
  void Read(void* buffer, uint64_t length, uint64_t* done) override;
  // A full disk or the file-size limit ends the write early without an
  // error: `*done` tells how much was written.
  void Write(const void* buffer, uint64_t length, uint64_t* done) override;
  void Flush() override;
  void Truncate(uint64_t size) override;
  uint64_t Seek(uint64_t offset) override;
  uint64_t SeekRelative(int64_t delta) override;
  uint64_t SeekEnd(int64_t delta) override;
  void LockShared(uint64_t offset, uint64_t length, bool wait) override;
  void LockExclusive(uint64_t offset, uint64_t length, bool wait) override;
  void Unlock(uint64_t offset, uint64_t length) override;
  // Answers "SAMI", "UIOC", "PRED", "GSEC", "SUFL", "GUFL", "ALCM" and
  // "SFTM" (file.h).
  void IOCTL(ioctl_request& request) override;

  Common::Error Pread(void* buffer, uint64_t offset, uint64_t length, uint64_t* done) override;

  int descriptor() const { return descriptor_; }

 private:
  void Lock(bool lock, FileLockType type, bool wait, uint64_t offset, uint64_t length);
  void SetAppendMode();
  void GetPhysicalSector(physical_sector_request& request);
  void GetAllocationMap(allocation_map_request& request);

  int descriptor_;
  bool rangeLocks_;
};
