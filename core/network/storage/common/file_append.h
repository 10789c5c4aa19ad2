// ReadAppendFile: the storage file object behind a file opened for reading
// and appending.
//
// Stored files grow only at their end. This object passes appended bytes to
// the stored file, keeps the cached size current, collects the ranges
// declared sparse until the next Flush, and carries out the two phases of a
// content swap. Opening for appending takes LOCK_NORMAL; applying sparse
// ranges and swapping hold LOCK_EXCLUSIVE for their duration.
//
//   std::shared_ptr<ReadAppendFile> file =
//       MakeReadAppendFile(environment, u"/b/log", false, /*create=*/true);
//   uint64_t done = 0;
//   file->Append(data, n, &done);
//   file->AddSparseRange(0, 4096);
//   file->Flush();                 // durable, then the sparse ranges applied
//
// A failed Append or Flush leaves its error pending for the object's life:
// every later Append and Flush fails with it at once, so no byte is
// appended after a gap. Append, AddSparseRange, Flush and Swap are
// serialised by the object's mutex; Read (ReadOnlyFile) may run beside them
// on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/network/storage/common/file_open.h"

namespace Network::Storage {

class ReadAppendFile : public ReadOnlyFile {
 public:
  // What the first phase of a swap sends to the second: the mode and the
  // content description of the file that gives its content away.
  using SwapReply = std::function<void(uint32_t mode, const std::string& context)>;

  // Opens as ReadOnlyFile does; with `create` the cached size is 0 at once,
  // since the old contents will be replaced.
  ReadAppendFile(std::shared_ptr<Environment> environment, std::u16string path, bool create);
  // Nothing is flushed: bytes appended since the last Flush are dropped by
  // the stored file.
  ~ReadAppendFile() override;

  // LOCK_EXCLUSIVE.
  virtual void LockExclusive();

  // Appends `length` bytes at the end; `*done` is 0 first, then `length`.
  void Append(const void* data, uint64_t length, uint64_t* done);
  // Records [start, end) for the next Flush; an empty range is ignored.
  void AddSparseRange(uint64_t start, uint64_t end);
  // Makes the appended bytes durable, then applies the sparse ranges.
  void Flush();
  // One phase of a content swap. kSwapGiveContent (with an empty context)
  // describes this file's content and calls `reply` with kSwapTakeContent
  // and that description; kSwapTakeContent takes over the content that
  // `context` describes. Both flush first and hold LOCK_EXCLUSIVE. Other
  // modes, and a non-empty context in the first phase, throw 0x4000e
  // without flushing. `reply` runs with this object's mutex held.
  void Swap(uint32_t mode, const std::string& context, const SwapReply& reply);

 private:
  // Mutex held.
  void ApplySparseLocked();

  // Guarded by mutex_, which also keeps the stored file's appends, flushes
  // and swaps of this object in sequence. Recursive: Swap flushes with it
  // held. Taken before the lock level's semaphore.
  std::recursive_mutex mutex_;
  std::vector<SparseRange> sparseRanges_;
  Common::Error pendingError_;
};

// Opens the file for appending (a missing file throws 0x40011 unless
// `create`); unless `noShareLock` takes LOCK_NORMAL; with `create` flushes at
// once, so that the stored file is created or emptied now rather than at the
// first write.
std::shared_ptr<ReadAppendFile> MakeReadAppendFile(std::shared_ptr<Environment> environment,
                                                   const std::u16string& path, bool noShareLock,
                                                   bool create);

}  // namespace Network::Storage
