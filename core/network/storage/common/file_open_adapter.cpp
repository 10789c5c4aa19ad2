// The adapters that hand storage file objects to the file-object family:
// RIFile for files opened for reading, RIOFile for reading and appending.
#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include "core/common/error_codes.h"
#include "core/common/trace.h"
#include "core/network/storage/common/file_append.h"
#include "core/network/storage/common/file_open.h"
#include "core/network/storage/common/task.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/common/file_open");

namespace Network::Storage {
namespace {

// Pieces of an asynchronous read: one buffer of at most this many bytes.
constexpr int64_t kReadAsyncPiece = 0x200000;

// Must be called inside a catch handler, because the bare throw rethrows the exception being
// handled. A Common::Error passes as it is, bad_alloc becomes OutOfMemory, and anything else
// becomes a read error.
Common::Error ErrorOfCurrentException() {
  try {
    throw;
  } catch (const Common::Error& error) {
    return error;
  } catch (const std::bad_alloc&) {
    return Common::Error::OutOfMemory();
  } catch (...) {
    return Common::MakeError(Common::FileError::kRead, QEL_LOCATION);
  }
}

// The body of "REAS" on its own thread. `callback` hears OnComplete exactly
// once, whatever fails.
void ReadAsync(const std::shared_ptr<ReadOnlyFile>& file, int64_t offset, int64_t size,
               read_async_callback* callback) {
  Common::Error result;
  try {
    if (offset < 0 || size < 0) {
      Common::ThrowError(Common::MakeError(Common::FileError::kInvalidUsage, QEL_LOCATION));
    }
    // Example: a size of 5 MiB gives a 2 MiB buffer read three times (2, 2, 1 MiB). A size of 0
    // allocates nothing and the loop never runs, so the callback hears only OnComplete, with no
    // error.
    const uint64_t piece = static_cast<uint64_t>(std::min(size, kReadAsyncPiece));
    std::unique_ptr<uint8_t[]> buffer(piece ? new uint8_t[piece] : nullptr);
    uint64_t left = static_cast<uint64_t>(size);
    uint64_t at = static_cast<uint64_t>(offset);
    while (left != 0) {
      uint64_t done = 0;
      // Direct reads skip read-ahead. A read may deliver less than asked, so `at` and `left`
      // advance by `done`.
      file->Read(buffer.get(), at, std::min(piece, left), &done, true);
      if (done == 0) break;  // the end of the file
      callback->OnData(static_cast<int64_t>(at), buffer.get(), done);
      at += done;
      left -= done;
    }
  } catch (...) {
    result = ErrorOfCurrentException();
  }
  try {
    callback->OnComplete(result);
  } catch (...) {
    // The sender has had its one completion; what it threw goes no further.
    QEL_TRACE("Asynchronous read completion failed: %s",
              Common::FormatError(ErrorOfCurrentException()).c_str());
  }
}

// The read adapter over a ReadOnlyFile: it keeps a position for Read and the seeks, and stores the
// first thrown Error as the pending error. After that, most operations return at once, while Pread
// ignores the pending error and returns its own.
class RIFile : public virtual ri_file, public pread_file {
 public:
  explicit RIFile(std::shared_ptr<ReadOnlyFile> file) : file_(std::move(file)) {}

  void Read(void* buffer, uint64_t length, uint64_t* done) override {
    *done = 0;
    if (HasError()) return;
    try {
      file_->Read(buffer, position_, length, done, false);
    } catch (const Common::Error& error) {
      SetError(error);
    }
    // Also after a failure: what was delivered has been read.
    position_ += *done;
  }

  // Returns 0 both when an error is pending and when the size query fails; callers tell the cases
  // apart with HasError.
  uint64_t GetSize() override {
    uint64_t size = 0;
    Guarded([&] { size = file_->GetSize(); });
    return size;
  }

  uint64_t Seek(uint64_t offset) override {
    if (HasError()) return 0;
    position_ = offset;
    return position_;
  }

  uint64_t SeekRelative(int64_t delta) override {
    if (HasError()) return 0;
    // A negative delta wraps through unsigned arithmetic and so moves back: position 10 with delta
    // -3 gives 7.
    position_ += static_cast<uint64_t>(delta);
    return position_;
  }

  uint64_t SeekEnd(int64_t delta) override {
    if (HasError()) return 0;
    // GetSize stores its own failure, so the second check catches it before the position changes.
    const uint64_t size = GetSize();
    if (HasError()) return 0;
    // Example: a size of 100 and a delta of -10 give position 90.
    position_ = size + static_cast<uint64_t>(delta);
    return position_;
  }

  // The range is ignored: the whole file returns to LOCK_NONE.
  void Unlock(uint64_t offset, uint64_t length) override {
    Guarded([&] { file_->Unlock(); });
  }

  void LockShared(uint64_t offset, uint64_t length, bool wait) override {
    if (HasError()) return;
    // Levels cover the whole file and are never waited for.
    if (wait) {
      SetError(Common::MakeError(Common::FileError::kNotSupported, QEL_LOCATION));
      return;
    }
    Guarded([&] { file_->LockShared(); });
  }

  void IOCTL(ioctl_request& request) override {
    if (HasError()) return;
    switch (request.code) {
      case kIoctlAllocationInfo: {
        auto& info = IoctlPayload<alloc_info_request>(request);
        info.values.clear();
        if (info.offset < 0) {
          SetError(Common::MakeError(Common::FileError::kInvalidUsage, QEL_LOCATION));
          return;
        }
        Guarded([&] {
          file_->GetAllocInfo(static_cast<uint64_t>(info.offset), info.block, info.unit,
                              info.values);
        });
        if (HasError()) return;
        // A unit of 0 cannot place the values.
        if (info.unit == 0) {
          SetError(Common::MakeError(Common::FileError::kNotSupported, QEL_LOCATION));
          return;
        }
        // Example: offset 5000, unit 4096 and 3 values give start 4096, so the next request
        // continues at 4096 + 3 * 4096 = 16384.
        const uint64_t start = static_cast<uint64_t>(info.offset) / info.unit * info.unit;
        info.offset = static_cast<int64_t>(start + info.values.size() * info.unit);
        return;
      }
      case kIoctlGetPread:
        // This object itself serves Pread, which neither uses nor moves the position.
        IoctlPayload<get_pread_request>(request).reader = this;
        return;
      case kIoctlReadAsync:
        // A failure to start is not stored here: the callback hears it through OnComplete.
        StartReadAsync(IoctlPayload<read_async_ioctl>(request));
        return;
      case kIoctlAdvise: {
        const auto& advice = IoctlPayload<advise_request>(request);
        // Other advice values, negative offsets and empty lengths are accepted and do nothing.
        if (advice.offset >= 0 && advice.length > 0 && advice.advice == 1) {
          Guarded([&] { file_->StartSequentialRead(advice.offset, advice.length); });
        }
        return;
      }
      default:
        file_object::IOCTL(request);
    }
  }

  Common::Error Pread(void* buffer, uint64_t offset, uint64_t length, uint64_t* done) override {
    *done = 0;
    try {
      file_->Read(buffer, offset, length, done, true);
    } catch (const Common::Error& error) {
      return error;
    }
    return Common::kNoError;
  }

 protected:
  // Runs `body` unless an error is pending, storing what it throws.
  template <typename Body>
  void Guarded(Body&& body) {
    if (HasError()) return;
    try {
      body();
    } catch (const Common::Error& error) {
      SetError(error);
    }
  }

  uint64_t Position() const { return position_; }
  void SetPosition(uint64_t position) { position_ = position; }

 private:
  void StartReadAsync(const read_async_ioctl& read) {
    read_async_callback* callback = read.callback;
    if (!callback) {
      SetError(Common::MakeError(Common::FileError::kInvalidUsage, QEL_LOCATION));
      return;
    }
    try {
      // The lambda holds its own reference to the ReadOnlyFile, so the read keeps the file alive
      // even after this adapter is gone; the callback is only pointed to, not owned.
      RunOnNewThread([file = file_, offset = read.offset, size = read.size, callback] {
        ReadAsync(file, offset, size, callback);
      });
    } catch (...) {
      // No thread ran the read: its one completion comes from here.
      Common::Error error = ErrorOfCurrentException();
      // In this case the completion runs on the requesting thread, before IOCTL returns.
      callback->OnComplete(error);
    }
  }

  const std::shared_ptr<ReadOnlyFile> file_;
  uint64_t position_ = 0;
};

// The same ReadAppendFile is held twice: as RIFile's ReadOnlyFile, which serves reads, size and
// shared locks, and here, for appends, flushes, exclusive locks, sparse ranges and swaps.
class RIOFile final : public RIFile, public rio_file {
 public:
  explicit RIOFile(std::shared_ptr<ReadAppendFile> file) : RIFile(file), file_(std::move(file)) {}

  void Write(const void* buffer, uint64_t length, uint64_t* done) override {
    *done = 0;
    if (HasError()) return;
    try {
      // Example: at position 100 on a 100-byte file the data is appended; at position 50 the write
      // error is stored and the position stays where it was, since `done` is 0.
      if (Position() != file_->GetSize()) {
        // Stored files grow only at their end.
        Common::ThrowError(Common::MakeError(Common::FileError::kWrite, QEL_LOCATION));
      }
      file_->Append(buffer, length, done);
    } catch (const Common::Error& error) {
      SetError(error);
    }
    // Advances by what was appended, even when Append throws after a partial write.
    SetPosition(Position() + *done);
  }

  void Flush() override {
    Guarded([&] { file_->Flush(); });
  }

  void Truncate(uint64_t size) override {
    if (HasError()) return;
    SetError(Common::MakeError(Common::FileError::kNotSupported, QEL_LOCATION));
  }

  void LockExclusive(uint64_t offset, uint64_t length, bool wait) override {
    if (HasError()) return;
    if (wait) {
      SetError(Common::MakeError(Common::FileError::kNotSupported, QEL_LOCATION));
      return;
    }
    Guarded([&] { file_->LockExclusive(); });
  }

  void IOCTL(ioctl_request& request) override {
    if (HasError()) return;
    switch (request.code) {
      case kIoctlAddSparseRange: {
        const auto& range = IoctlPayload<sparse_range_request>(request);
        // The stored file takes the range as start and end: offset 10 with length 5 gives [10,
        // 15).
        Guarded([&] { file_->AddSparseRange(range.offset, range.offset + range.length); });
        return;
      }
      case kIoctlSwapContents: {
        rio_file* target = IoctlPayload<swap_contents_request>(request).target;
        if (!target) {
          SetError(Common::MakeError(Common::FileError::kInvalidUsage, QEL_LOCATION));
          return;
        }
        StartSwap(*target);
        return;
      }
      case kIoctlSwapStep: {
        auto& step = IoctlPayload<swap_step_request>(request);
        if (!step.peer) {
          SetError(Common::MakeError(Common::FileError::kInvalidUsage, QEL_LOCATION));
          return;
        }
        AnswerSwapStep(*step.peer, step.context, step.mode);
        return;
      }
      default:
        RIFile::IOCTL(request);
    }
  }

 private:
  // The target gives its content away in the first phase and hands the
  // second to this file.
  void StartSwap(rio_file& target) {
    // A target with a pending error is not asked, and nothing is recorded here.
    if (target.HasError()) return;
    swap_step_request step;
    step.peer = this;
    step.mode = kSwapGiveContent;
    // The target handles this in its AnswerSwapStep; the callback of its Swap sends the next step
    // back to this file, so the two IOCTL calls nest on one thread.
    target.IOCTL(step.header);
    // The target's failure becomes this file's error, so the requester sees it.
    if (target.HasError()) SetError(target.TakeError());
  }

  void AnswerSwapStep(rio_file& peer, const std::string& context, uint32_t mode) {
    Guarded([&] {
      file_->Swap(mode, context, [&](uint32_t replyMode, const std::string& replyContext) {
        swap_step_request step;
        step.peer = this;
        step.context = replyContext;
        step.mode = replyMode;
        peer.IOCTL(step.header);
        // A failure of the peer is thrown out of the callback and through Swap, and Guarded stores
        // it as this file's error.
        if (peer.HasError()) Common::ThrowError(peer.TakeError());
      });
      // Reached only after Swap returns without throwing; the contents have changed, so reading
      // starts again at 0.
      SetPosition(0);
    });
  }

  const std::shared_ptr<ReadAppendFile> file_;
};

}  // namespace

std::unique_ptr<ri_file> MakeRIFile(std::shared_ptr<Environment> environment,
                                    const std::u16string& path, bool noShareLock) {
  // Opening errors propagate as exceptions; the adapter starts with no pending error.
  return std::make_unique<RIFile>(MakeReadOnlyFile(std::move(environment), path, noShareLock));
}

std::unique_ptr<rio_file> MakeRIOFile(std::shared_ptr<Environment> environment,
                                      const std::u16string& path, bool noShareLock, bool create) {
  return std::make_unique<RIOFile>(
      MakeReadAppendFile(std::move(environment), path, noShareLock, create));
}

}  // namespace Network::Storage
