// Network::Storage::File: one stored file as the open-file objects see it.
//
// A stored file is append-only: bytes are read anywhere below its size and
// written only at its end. Lock levels are announced to it, but the stored
// files of this system keep no lock in the store.
//
//   std::shared_ptr<File> file = environment->OpenFile(u"/bucket/log", 0);
//   file->Append(data, n);
//   file->Flush();                  // durable, size recorded
//   uint64_t done = 0;
//   file->Read(0, buffer, n, done, 0);
//
// Every operation reports failure by throwing Common::Error. Append, Flush
// and the lock calls of one file come from one thread at a time (the
// caller's per-object queue); reads may come from several threads at once,
// also while appending.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Network::Storage {

enum LockLevel : uint32_t {
  LOCK_SHARED = 0,
  LOCK_NORMAL = 1,
  LOCK_EXCLUSIVE = 2,
  LOCK_NONE = 3,
};

// A byte range [start, end) that the writer declared to hold no data.
struct SparseRange {
  uint64_t start = 0;
  uint64_t end = 0;
};

class File {
 public:
  virtual ~File() = default;

  // The file's length in bytes. Any thread.
  virtual uint64_t GetSize() = 0;
  // Announces a change of the caller's lock level.
  virtual void ChangeLock(LockLevel oldLevel, LockLevel newLevel) = 0;
  virtual void Unlock(LockLevel oldLevel) = 0;
  // Called once per lease period while a level other than none is held.
  virtual void RenewLock(LockLevel level) = 0;
  // Advises that reads will follow one another from `offset` on, about
  // `length` bytes at a time. Any thread.
  virtual void StartSequentialRead(uint64_t offset, uint64_t length) = 0;
  // Reads up to `length` bytes at `offset`; `done` tells how many. Fewer
  // only at the end of the file. A `flag` other than 0 forbids read-ahead.
  // Any thread; may block on the store.
  virtual void Read(uint64_t offset, void* buffer, uint64_t length, uint64_t& done,
                    uint32_t flag) = 0;
  // Appends at the end of the file. The bytes are durable only after Flush.
  virtual void Append(const void* data, uint64_t length) = 0;
  // Makes every appended byte durable and records the file's size.
  virtual void Flush() = 0;
  // Hands over the ranges declared sparse since the last flush.
  virtual void ApplySparse(const std::vector<SparseRange>& ranges) = 0;
  // The allocation map from `offset` on: `values` per `unit` bytes, in
  // blocks of `block`.
  virtual void GetAllocInfo(uint64_t offset, uint64_t& block, uint64_t& unit,
                            std::vector<uint64_t>& values) = 0;
  // First phase of a content swap: describes this file's content.
  virtual std::string GetSwapContentContext() = 0;
  // Second phase: takes over the content that `context` describes.
  virtual void SwapContent(const std::string& context) = 0;
};

}  // namespace Network::Storage
