// A response body handed to a reader on another thread while the transfer
// is still running.
//
// The transfer's thread writes pieces and finally calls Finish with the
// transfer's outcome; one reader takes the bytes with AppendBuffer, which
// blocks until enough arrived or the transfer finished:
//
//   auto response = std::make_shared<SequentialResponse>(rangeLength);
//   // transfer thread: client writes pieces; then response->Finish(outcome)
//   response->AppendBuffer(destination, n);  // reader thread
//   if (response->GetError().Failed()) ...
//
// Each piece is copied once into the queue and once into the reader's
// buffer, and is freed as soon as the reader has taken it. The transfer's
// thread never waits for the reader: a range is at most kMaxQueuedBytes
// long, the whole of it may queue, and a body that runs past it is refused
// as corrupt (0x4000d), so a reader that stops reading for a while leaves
// bytes behind but holds no thread. Once the reader has all it expects or
// has called StopReading, Write throws 0x4000f "Canceled." and so ends the
// transfer.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "core/common/error.h"
#include "core/common/event.h"
#include "core/network/storage/common/rest/response_receiver.h"

namespace Network::Storage {

class SequentialResponse final : public ResponseReceiver {
 public:
  // The longest range a response takes, and so the most it ever queues.
  static constexpr uint64_t kMaxQueuedBytes = 8u << 20;

  // `expectedSize` above kMaxQueuedBytes throws 0xc: the queue's bound.
  explicit SequentialResponse(uint64_t expectedSize);
  ~SequentialResponse() override;

  SequentialResponse(const SequentialResponse&) = delete;
  SequentialResponse& operator=(const SequentialResponse&) = delete;

  void Reserve(uint64_t bytes) override {}
  // Queues the piece for the reader without waiting; the body of an answer
  // with a status of 300 or more (an error document) is taken but not
  // queued. A piece that would take the body past the expected size throws
  // 0x4000d, which also becomes GetError, and is not queued. The body check
  // runs before an attempt's first piece. Transfer's thread only.
  void Write(const void* data, size_t length, size_t& done) override;
  void LeaveSpace(uint64_t bytes) override;
  // The bytes are not kept here once the reader took them.
  const char* GetData() const override { return ""; }
  uint64_t GetSize() const override { return 0; }
  uint64_t Commit() override { return 0; }
  // True, dropping what is queued, while the reader has taken nothing yet
  // and still reads, and no answer was refused (by the body check, or for
  // running past the expected size).
  bool Restart() override;

  // Copies up to `length` bytes into `destination`, waiting for them. Returns
  // early, leaving the rest of `destination` unfilled, when the transfer has
  // finished (GetError tells how), when the expected size is reached, or
  // after StopReading. One reader at a time.
  void AppendBuffer(void* destination, uint64_t length);
  // The reader wants no more bytes: what is queued is dropped, and the
  // transfer ends at its next piece rather than fetch bytes nobody takes.
  // A reader that gives up before the end calls it. Reader's thread.
  void StopReading();

  // The transfer's outcome, replacing whatever error was stored.
  void Finish(const Common::Error& outcome);
  Common::Error GetError() const;
  bool IsFinished() const;
  uint64_t GetExpectedSize() const { return expectedSize_; }

 private:
  // Queues a copy of `length` bytes, zeros when `bytes` is null, behind the
  // others; throws as Write describes, before copying anything.
  void Append(const uint8_t* bytes, uint64_t length);
  // Copies from the front piece under the mutex; false once the reader has
  // all it expects.
  bool TakeFrontLocked(uint8_t*& out, uint64_t& length);

  mutable pthread_mutex_t mutex_;
  // Set after every piece and at the finish; the reader waits on it only
  // when it found nothing queued, so a Set it missed is still pending.
  Common::Event arrived_{false, false};
  const uint64_t expectedSize_;
  // Guarded by mutex_: the pieces not yet taken, how much of the front one
  // was taken, the bytes they still hold, the outcome and whether it came,
  // and whether the reader wants no more.
  std::deque<std::vector<uint8_t>> pieces_;
  size_t frontTaken_ = 0;
  uint64_t queuedBytes_ = 0;
  Common::Error error_;
  bool finished_ = false;
  bool readerDone_ = false;
};

}  // namespace Network::Storage
