// The file interfaces of the file-object family.
//
// Prefixes name capabilities: i_ readable, o_ writable, s sized, r random
// access. Every failure becomes the object's pending error (file_object.h);
// only pread_file::Pread returns its error. The virtual functions of each
// interface are declared in slot order and implementations keep it.
//
// file_object, sized_file and raccess_file are virtual bases, and rio_file
// derives virtually from ri_file and ro_file: an adapter that is a ri_file of
// its own and also a rio_file (derive it virtually from ri_file too) has one
// ri_file and one pending error.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/common/error.h"
#include "core/common/error_codes.h"
#include "core/common/error_location.h"
#include "core/common/file_object.h"

namespace file_family {

// The defaults defined in the family's headers name the header as their
// source unit.
inline constexpr Common::SourceUnit kFileHeader{"core/include/file/file",
                                                Common::SourceUnitId("core/include/file/file")};
inline constexpr Common::SourceUnit kDirHeader{"core/include/file/dir",
                                               Common::SourceUnitId("core/include/file/dir")};

constexpr Common::ErrorLocation HeaderLocation(const Common::SourceUnit& unit,
                                               const char* function, uint32_t line) {
  return {unit.id + line, unit.name, function, line};
}

inline void StoreNotSupported(file_object& object, const Common::SourceUnit& unit,
                              const char* function, uint32_t line) {
  object.SetError(Common::MakeError(Common::FileError::kNotSupported,
                                    HeaderLocation(unit, function, line)));
}

}  // namespace file_family

class i_file : public virtual file_object {
 public:
  // Reads up to `length` bytes at the current position and advances it.
  // `*done` is 0 first, then the bytes read; 0 with no error pending is the
  // end of the file, and fewer than `length` bytes is no error.
  virtual void Read(void* buffer, uint64_t length, uint64_t* done) = 0;
  virtual ~i_file() = default;
};

class o_file : public virtual file_object {
 public:
  // Writes at the current position; `*done` is 0 first, then the bytes
  // written.
  virtual void Write(const void* buffer, uint64_t length, uint64_t* done) = 0;
  // Makes the written data durable.
  virtual void Flush() = 0;
  virtual ~o_file() = default;
  virtual void Truncate(uint64_t size) = 0;
};

class sized_file : public virtual file_object {
 public:
  virtual void Rewind() = 0;
  virtual uint64_t GetSize() = 0;
  virtual ~sized_file() = default;
};

class raccess_file : public virtual sized_file {
 public:
  // Seek(0).
  void Rewind() override { Seek(0); }
  // The end's position, leaving the position where it was.
  uint64_t GetSize() override {
    uint64_t position = SeekRelative(0);
    uint64_t size = SeekEnd(0);
    Seek(position);
    return size;
  }
  ~raccess_file() override = default;
  // Each returns the new position.
  virtual uint64_t Seek(uint64_t offset) = 0;
  virtual uint64_t SeekRelative(int64_t delta) = 0;  // delta 0 reads the position
  virtual uint64_t SeekEnd(int64_t delta) = 0;
  // Releases a byte-range lock taken with exactly this offset and length.
  virtual void Unlock(uint64_t offset, uint64_t length) {
    if (HasError()) return;
    file_family::StoreNotSupported(*this, file_family::kFileHeader, "Unlock", __LINE__);
  }
};

// A readable file with a size.
class si_file : public i_file, public virtual sized_file {
 public:
  ~si_file() override = default;
};

class ri_file : public si_file, public virtual raccess_file {
 public:
  ~ri_file() override = default;
  // A shared byte-range lock, waiting for it when `wait` is true. A length
  // of 0 reaches to the end of the file.
  virtual void LockShared(uint64_t offset, uint64_t length, bool wait) {
    if (HasError()) return;
    file_family::StoreNotSupported(*this, file_family::kFileHeader, "LockShared", __LINE__);
  }
};

class ro_file : public o_file, public virtual raccess_file {
 public:
  ~ro_file() override = default;
  // An exclusive byte-range lock, waiting for it when `wait` is true.
  virtual void LockExclusive(uint64_t offset, uint64_t length, bool wait) = 0;
};

class rio_file : public virtual ri_file, public virtual ro_file {
 public:
  ~rio_file() override = default;
};

// Reading at an offset without moving the position; a file offers it through
// the "PRED" request. Carries no pending error: Pread returns it.
class pread_file {
 public:
  virtual ~pread_file() = default;
  // Repeats until `length` bytes are in or the end of the file; `*done` is 0
  // first, then the bytes read.
  virtual Common::Error Pread(void* buffer, uint64_t offset, uint64_t length,
                              uint64_t* done) = 0;
};

// Names an entry of the directory that produced it, independently of any
// iterator; handed back to that directory's OpenI, OpenDir, GetIterator and
// CompareIdentifiers.
class file_identifier {
 public:
  virtual ~file_identifier() = default;
  // A new identifier of the same entry, owned by the caller; null when memory
  // is exhausted.
  virtual file_identifier* Clone() = 0;
};

// Reads exactly `length` bytes: a shortfall with no other error pending
// stores 0x40002 "The end of the file has been reached." in the file.
inline void Read(i_file& file, void* buffer, uint64_t length) {
  uint64_t done = 0;
  file.Read(buffer, length, &done);
  if (!file.HasError() && done < length) {
    file.SetError(Common::MakeError(
        Common::FileError::kEndOfFile,
        file_family::HeaderLocation(file_family::kFileHeader, "Read", __LINE__)));
  }
}

// Writes exactly `length` bytes: a shortfall with no other error pending
// stores 0x40004 "The disk is full." in the file.
inline void Write(o_file& file, const void* buffer, uint64_t length) {
  uint64_t done = 0;
  file.Write(buffer, length, &done);
  if (!file.HasError() && done < length) {
    file.SetError(Common::MakeError(
        Common::FileError::kDiskFull,
        file_family::HeaderLocation(file_family::kFileHeader, "Write", __LINE__)));
  }
}

// ---- Control requests of files ----------------------------------------------
//
// Every field follows the header in the order given, aligned to its own size.

inline constexpr uint64_t kIoctlSetFileTimes = IoctlCode("SFTM");
inline constexpr uint64_t kIoctlGetInodeFlags = IoctlCode("GUFL");
inline constexpr uint64_t kIoctlSetInodeFlags = IoctlCode("SUFL");
inline constexpr uint64_t kIoctlAllocationMap = IoctlCode("ALCM");
inline constexpr uint64_t kIoctlSetAppendMode = IoctlCode("SAMI");
inline constexpr uint64_t kIoctlDeviceControl = IoctlCode("UIOC");
inline constexpr uint64_t kIoctlPhysicalSector = IoctlCode("GSEC");
inline constexpr uint64_t kIoctlGetPread = IoctlCode("PRED");
// Answered by the storage files, which define their payloads.
inline constexpr uint64_t kIoctlAllocationInfo = IoctlCode("ALCI");
inline constexpr uint64_t kIoctlAdvise = IoctlCode("ADVS");
inline constexpr uint64_t kIoctlReadAsync = IoctlCode("REAS");
inline constexpr uint64_t kIoctlAddSparseRange = IoctlCode("SDAT");
inline constexpr uint64_t kIoctlSwapContents = IoctlCode("SFDT");
inline constexpr uint64_t kIoctlSwapStep = IoctlCode("SFDM");
// Sent by a pad operation; no object answers it.
inline constexpr uint64_t kIoctlPad = IoctlCode("WPAD");

// "SFTM": set the access and modification times of the open file.
struct set_file_times_request {
  ioctl_request header{kIoctlSetFileTimes};
  int64_t modificationTime = 0;  // ms since 1970
  int64_t unusedTime = 0;
  int64_t accessTime = 0;        // ms since 1970
};

// "GUFL": read the file's inode attribute flags.
struct get_inode_flags_request {
  ioctl_request header{kIoctlGetInodeFlags};
  uint32_t flags = 0;  // out
};

// "SUFL": set the file's inode attribute flags.
struct set_inode_flags_request {
  ioctl_request header{kIoctlSetInodeFlags};
  uint32_t flags = 0;
};

// One range of an allocation map.
struct alloc_range {
  uint64_t offset;
  uint64_t length;
};

// The answer of "ALCM": `count` ranges follow the block in the same
// allocation. Made by NewAllocRangeBlock, released by FreeAllocRangeBlock.
struct alloc_range_block {
  uint64_t count;
  alloc_range* ranges() { return reinterpret_cast<alloc_range*>(this + 1); }
  const alloc_range* ranges() const { return reinterpret_cast<const alloc_range*>(this + 1); }
};
static_assert(sizeof(alloc_range_block) == 8);

// Null when memory is exhausted.
alloc_range_block* NewAllocRangeBlock(uint64_t count);
void FreeAllocRangeBlock(alloc_range_block* block);

// "ALCM": the ranges that hold data within [start, start + length).
struct allocation_map_request {
  ioctl_request header{kIoctlAllocationMap};
  int64_t start = 0;
  int64_t length = 0;
  alloc_range_block* ranges = nullptr;  // out, owned by the caller
};

// "SAMI": switch the file to append mode.
struct set_append_mode_request {
  ioctl_request header{kIoctlSetAppendMode};
};

// "UIOC": pass a raw device control request.
struct device_control_request {
  ioctl_request header{kIoctlDeviceControl};
  int32_t request = 0;
  uint64_t argument = 0;
  int32_t result = 0;       // out
  int32_t errorNumber = 0;  // out, when result is not 0
};

// "GSEC": the physical sector of the current position.
struct physical_sector_request {
  ioctl_request header{kIoctlPhysicalSector};
  uint64_t sector = 0;       // out; all ones inside a hole
  uint64_t sectorsLeft = 0;  // out; in the file-system block
  uint8_t reserved = 0;      // out; always 0
};

// "PRED": the object's pread_file interface, owned by the object.
struct get_pread_request {
  ioctl_request header{kIoctlGetPread};
  pread_file* reader = nullptr;  // out
};

static_assert(std::is_standard_layout_v<set_file_times_request>);
static_assert(offsetof(set_file_times_request, modificationTime) == 8);
static_assert(offsetof(set_file_times_request, unusedTime) == 16);
static_assert(offsetof(set_file_times_request, accessTime) == 24);
static_assert(std::is_standard_layout_v<get_inode_flags_request>);
static_assert(offsetof(get_inode_flags_request, flags) == 8);
static_assert(std::is_standard_layout_v<set_inode_flags_request>);
static_assert(offsetof(set_inode_flags_request, flags) == 8);
static_assert(std::is_standard_layout_v<allocation_map_request>);
static_assert(offsetof(allocation_map_request, start) == 8);
static_assert(offsetof(allocation_map_request, length) == 16);
static_assert(offsetof(allocation_map_request, ranges) == 24);
static_assert(std::is_standard_layout_v<set_append_mode_request>);
static_assert(sizeof(set_append_mode_request) == 8);
static_assert(std::is_standard_layout_v<device_control_request>);
static_assert(offsetof(device_control_request, request) == 8);
static_assert(offsetof(device_control_request, argument) == 16);
static_assert(offsetof(device_control_request, result) == 24);
static_assert(offsetof(device_control_request, errorNumber) == 28);
static_assert(std::is_standard_layout_v<physical_sector_request>);
static_assert(offsetof(physical_sector_request, sector) == 8);
static_assert(offsetof(physical_sector_request, sectorsLeft) == 16);
static_assert(offsetof(physical_sector_request, reserved) == 24);
static_assert(std::is_standard_layout_v<get_pread_request>);
static_assert(offsetof(get_pread_request, reader) == 8);
