// Open storage files: the storage file objects that read a stored file and
// the adapters that hand them to the file-object family.
//
// The objects are layered: NamedFile (environment, path, stored file) <-
// LockableFile (lock level and lease, file_lock.h) <- FileBase (the cached
// size) <- ReadOnlyFile (reading) <- ReadAppendFile (appending, sparse
// ranges and swaps, file_append.h). The directory view hands them out inside
// two adapters that keep a position and a pending error:
//
//   std::unique_ptr<ri_file> in = MakeRIFile(environment, u"/b/log", false);
//   uint64_t done = 0;
//   in->Read(buffer, sizeof buffer, &done);      // at the position, which advances
//   std::unique_ptr<rio_file> out = MakeRIOFile(environment, u"/b/new", false, true);
//   out->Write(data, n, &done);                  // only at the end: 0x40003 elsewhere
//   out->Flush();
//
// Storage files are written only at their end; Truncate answers 0x4000e,
// and the lock operations change the level of the whole file (no byte
// ranges), refusing to wait with 0x4000e. An adapter is used by one thread
// at a time; the storage file objects guard their own state, so "REAS" may
// read on a thread of its own meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/include/file/file.h"
#include "core/network/storage/common/file_lock.h"

namespace Network::Storage {

class FileBase : public LockableFile {
 public:
  // Reads the size at once. A missing file (0x40011) is accepted, with size
  // 0, only when `create` is set; every other error propagates. `toRead`:
  // as NamedFile's.
  FileBase(std::shared_ptr<Environment> environment, std::u16string path, bool create,
           bool toRead = false);
  ~FileBase() override;

  // The cached size; asks the stored file only when it is not known, after
  // raising the level's pending error. Any thread.
  uint64_t GetSize();
  void SetSize(uint64_t size);
  // The next GetSize asks the stored file again.
  void ForgetSize();

 private:
  std::mutex sizeMutex_;  // guards the two fields; never held across a request
  uint64_t size_ = 0;
  bool sizeKnown_ = false;
};

class ReadOnlyFile : public FileBase {
 public:
  using FileBase::FileBase;
  ~ReadOnlyFile() override;

  // Up to `length` bytes at `offset`; `*done` tells how many (fewer only at
  // the end). `direct` asks for plain ranged reads without read-ahead. Any
  // thread.
  virtual void Read(void* buffer, uint64_t offset, uint64_t length, uint64_t* done, bool direct);
  virtual void LockShared();
  // Back to LOCK_NONE.
  virtual void Unlock();
  // The stored file's read-ahead advice. Any thread.
  void StartSequentialRead(int64_t offset, int64_t length);
  // The stored file's allocation map from `offset` on.
  void GetAllocInfo(uint64_t offset, uint64_t& block, uint64_t& unit,
                    std::vector<uint64_t>& values);
};

// Opens the file for reading (a missing file throws 0x40011) and, unless
// `noShareLock`, takes LOCK_SHARED. It changes nothing in the store: an
// interrupted removal or rename it meets is left to a writer to finish.
std::shared_ptr<ReadOnlyFile> MakeReadOnlyFile(std::shared_ptr<Environment> environment,
                                               const std::u16string& path, bool noShareLock);

// The read adapter over MakeReadOnlyFile, at position 0. Throws what opening
// throws.
std::unique_ptr<ri_file> MakeRIFile(std::shared_ptr<Environment> environment,
                                    const std::u16string& path, bool noShareLock);
// The read-append adapter over MakeReadAppendFile (file_append.h), at
// position 0. Throws what opening throws.
std::unique_ptr<rio_file> MakeRIOFile(std::shared_ptr<Environment> environment,
                                      const std::u16string& path, bool noShareLock, bool create);

// ---- Control requests of storage files ---------------------------------------

// "ALCI": the allocation map from `offset` on. Answers `block`, `unit`
// (bytes per value), one value per unit, and in `offset` the offset from
// which a further request continues.
struct alloc_info_request {
  ioctl_request header{kIoctlAllocationInfo};
  int64_t offset = 0;           // in and out
  uint64_t block = 0;           // out
  uint64_t unit = 0;            // out
  std::vector<uint64_t> values;  // out
};

// "REAS": reads `size` bytes from `offset` on a thread of its own, in
// pieces of at most 2 MiB, and hands them to `callback`. The result arrives
// only through the callback.
struct read_async_ioctl {
  class callback {
   public:
    virtual ~callback() = default;
    // Once per piece read, on the reading thread.
    virtual void OnData(int64_t offset, const void* data, uint64_t length) = 0;
    // Exactly once, at the end, on the reading thread. The callback object
    // must stay valid until this has returned.
    virtual void OnComplete(Common::Error& result) = 0;
  };

  ioctl_request header{kIoctlReadAsync};
  int64_t offset = 0;
  int64_t size = 0;
  class callback* callback = nullptr;  // the member hides the type's name
};
// The callback type by a name that the member does not hide.
using read_async_callback = class read_async_ioctl::callback;

// "ADVS": `advice` 1 announces that [offset, offset + length) is about to be
// read in order; other values do nothing.
struct advise_request {
  ioctl_request header{kIoctlAdvise};
  int64_t offset = 0;
  int64_t length = 0;
  uint32_t advice = 0;
};

// "SDAT": [offset, offset + length) holds no data; applied at the next Flush.
struct sparse_range_request {
  ioctl_request header{kIoctlAddSparseRange};
  uint64_t offset = 0;
  uint64_t length = 0;
};

// "SFDT": swap contents with `target`, another read-append storage file.
struct swap_contents_request {
  ioctl_request header{kIoctlSwapContents};
  rio_file* target = nullptr;
};

// "SFDM": one step of a swap, sent between the two files of a swap.
struct swap_step_request {
  ioctl_request header{kIoctlSwapStep};
  rio_file* peer = nullptr;
  std::string context;
  uint32_t mode = 0;
};

// The modes of "SFDM": the first phase runs on the file that gives its
// content away, the second on the file that takes it.
inline constexpr uint32_t kSwapGiveContent = 0x1234;
inline constexpr uint32_t kSwapTakeContent = 0x1235;

static_assert(std::is_standard_layout_v<alloc_info_request>);
static_assert(offsetof(alloc_info_request, offset) == 8);
static_assert(std::is_standard_layout_v<read_async_ioctl>);
static_assert(offsetof(read_async_ioctl, offset) == 8);
static_assert(std::is_standard_layout_v<advise_request>);
static_assert(std::is_standard_layout_v<sparse_range_request>);
static_assert(std::is_standard_layout_v<swap_contents_request>);
static_assert(std::is_standard_layout_v<swap_step_request>);

}  // namespace Network::Storage
