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
// buffer, and is freed as soon as the reader has taken it.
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
  explicit SequentialResponse(uint64_t expectedSize);
  ~SequentialResponse() override;

  SequentialResponse(const SequentialResponse&) = delete;
  SequentialResponse& operator=(const SequentialResponse&) = delete;

  void Reserve(uint64_t bytes) override {}
  // Queues the piece for the reader; the body of an answer with a status of
  // 300 or more (an error document) is taken but not queued.
  void Write(const void* data, size_t length, size_t& done) override;
  void LeaveSpace(uint64_t bytes) override;
  // The bytes are not kept here once the reader took them.
  const char* GetData() const override { return ""; }
  uint64_t GetSize() const override { return 0; }
  uint64_t Commit() override { return 0; }
  // True, dropping what is queued, while the reader has taken nothing yet.
  bool Restart() override;

  // Copies up to `length` bytes into `destination`, waiting for them. Returns
  // early, leaving the rest of `destination` unfilled, when the transfer has
  // finished, when the expected size is reached, or when the body grew past
  // the expected size (then GetError is 0x4000d "The file is corrupted.").
  // One reader at a time.
  void AppendBuffer(void* destination, uint64_t length);

  // The transfer's outcome, replacing whatever error was stored.
  void Finish(const Common::Error& outcome);
  Common::Error GetError() const;
  bool IsFinished() const;
  uint64_t GetExpectedSize() const { return expectedSize_; }

 private:
  void Append(std::vector<uint8_t> piece);
  // Copies from the front piece under the mutex; false when the read ends.
  bool TakeFront(uint8_t*& out, uint64_t& length);

  mutable pthread_mutex_t mutex_;
  // Set after every piece and at the finish; the reader waits on it only
  // when it found nothing queued, so a Set it missed is still pending.
  Common::Event arrived_{false, false};
  const uint64_t expectedSize_;
  // Guarded by mutex_: the pieces not yet taken, how much of the front one
  // was taken, the outcome and whether it came.
  std::deque<std::vector<uint8_t>> pieces_;
  size_t frontTaken_ = 0;
  Common::Error error_;
  bool finished_ = false;
};

}  // namespace Network::Storage
