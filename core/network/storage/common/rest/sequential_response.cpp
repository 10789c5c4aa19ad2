#include "core/network/storage/common/rest/sequential_response.h"

#include <algorithm>
#include <cstring>

#include "core/common/error_codes.h"
#include "core/common/mutex.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/common/rest/sequential_response");

namespace Network::Storage {

SequentialResponse::SequentialResponse(uint64_t expectedSize) : expectedSize_(expectedSize) {
  if (expectedSize > kMaxQueuedBytes)
    Common::ThrowError(Common::Error(Common::CoreError::kCondition, QEL_LOCATION));
  Common::InitMutex(&mutex_);
}

SequentialResponse::~SequentialResponse() { Common::DestroyMutex(&mutex_); }

void SequentialResponse::Write(const void* data, size_t length, size_t& done) {
  done = 0;
  if (IsNotFound()) return;
  // A failed answer's body (an error document) is taken and dropped: the
  // reader would take it as file bytes before the request knew it failed,
  // and a reader that took bytes stops the request from being retried.
  if (PassBodyCheck()) Append(static_cast<const uint8_t*>(data), length);
  done = length;
}

void SequentialResponse::LeaveSpace(uint64_t bytes) { Append(nullptr, bytes); }

void SequentialResponse::Append(const uint8_t* bytes, uint64_t length) {
  {
    Common::MutexLocker lock(&mutex_);
    // Nobody will take these bytes: end the transfer rather than keep it.
    if (readerDone_) Common::ThrowError(Common::MakeError(Common::FileError::kCanceled, QEL_LOCATION));
    // What this attempt delivered, taken or not, never passes the range: the
    // queue stays bounded with no wait for the reader.
    if (length > expectedSize_ - position_ - queuedBytes_) {
      MarkRefused();
      error_ = Common::MakeError(Common::FileError::kCorrupted, QEL_LOCATION);
      Common::ThrowError(error_);
    }
    if (bytes)
      pieces_.emplace_back(bytes, bytes + length);
    else
      pieces_.emplace_back(length, uint8_t{0});
    queuedBytes_ += length;
  }
  arrived_.Set();
}

bool SequentialResponse::Restart() {
  Common::MutexLocker lock(&mutex_);
  if (position_ != 0 || readerDone_ || IsRefused()) return false;
  RearmBodyCheck();
  pieces_.clear();
  frontTaken_ = 0;
  queuedBytes_ = 0;
  return true;
}

void SequentialResponse::StopReading() {
  Common::MutexLocker lock(&mutex_);
  readerDone_ = true;
  pieces_.clear();
  frontTaken_ = 0;
  queuedBytes_ = 0;
}

void SequentialResponse::AppendBuffer(void* destination, uint64_t length) {
  uint8_t* out = static_cast<uint8_t*>(destination);
  while (length > 0) {
    {
      Common::MutexLocker lock(&mutex_);
      if (!pieces_.empty()) {
        if (!TakeFrontLocked(out, length)) return;
        continue;
      }
      // Nothing more will come for this reader; it learns why from GetError.
      if (finished_ || readerDone_) return;
    }
    arrived_.Wait();
  }
}

bool SequentialResponse::TakeFrontLocked(uint8_t*& out, uint64_t& length) {
  std::vector<uint8_t>& front = pieces_.front();
  const uint64_t n = std::min<uint64_t>(front.size() - frontTaken_, length);
  memcpy(out, front.data() + frontTaken_, n);
  out += n;
  length -= n;
  position_ += n;
  frontTaken_ += n;
  queuedBytes_ -= n;
  if (frontTaken_ == front.size()) {
    pieces_.pop_front();
    frontTaken_ = 0;
  }
  if (position_ != expectedSize_) return true;
  readerDone_ = true;  // all it expects: more would be corrupt
  return false;
}

void SequentialResponse::Finish(const Common::Error& outcome) {
  {
    Common::MutexLocker lock(&mutex_);
    error_ = outcome;
    finished_ = true;
  }
  arrived_.Set();
}

Common::Error SequentialResponse::GetError() const {
  Common::MutexLocker lock(&mutex_);
  return error_;
}

bool SequentialResponse::IsFinished() const {
  Common::MutexLocker lock(&mutex_);
  return finished_;
}

}  // namespace Network::Storage
