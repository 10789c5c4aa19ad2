/*
 * Implements the two buffering receivers. Each Write does the same steps: it takes nothing while
 * the status is 404, runs the shared body check through PassBodyCheck, caps what the receiver
 * keeps itself with LimitBufferedBody, and then appends. The self-buffer receiver grows a vector
 * of its own. The external receiver fills the caller's buffer up to its capacity and puts the
 * excess into an overflow vector. Commit copies the byte count into position_, and Restart clears
 * what an attempt delivered and rearms the check unless an answer was refused.
 */
#include "core/network/storage/common/rest/response_receiver.h"

#include <algorithm>
#include <cstring>

#include "core/common/error.h"
#include "core/common/error_codes.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/common/rest/response_receiver");

namespace Network::Storage {

namespace {

// `held` bytes kept and `length` more arriving.
void LimitBufferedBody(uint64_t held, size_t length) {
  // The min keeps the subtraction from wrapping once `held` reaches the cap. With held =
  // kMaxBufferedBody - 10, a length of 10 passes and 11 throws. At or past the cap, any nonzero
  // length throws; a length of 0 never does.
  if (length > ResponseReceiver::kMaxBufferedBody - std::min(held, ResponseReceiver::kMaxBufferedBody))
    Common::ThrowError(Common::MakeError(Common::FileError::kCorrupted, QEL_LOCATION));
}

}  // namespace

std::string ResponseReceiver::GetBody() const { return std::string(GetData(), GetSize()); }

bool ResponseReceiver::PassBodyCheck() {
  // An error status neither runs the check nor marks it passed, so a later attempt with a success
  // status still runs it.
  if (GetStatus() >= 300) return false;
  if (!bodyChecked_ && bodyCheck_) {
    try {
      bodyCheck_();
    } catch (...) {
      // Remembered before rethrowing so that Restart refuses to resend this request.
      refused_ = true;
      throw;
    }
  }
  // Set even when no check is installed, so a check runs at most once per attempt until
  // RearmBodyCheck clears this.
  bodyChecked_ = true;
  return true;
}

void ResponseToSelfBufferReceiver::Reserve(uint64_t bytes) {
  bytes_.reserve(std::min(bytes, kMaxReserve));
}

void ResponseToSelfBufferReceiver::Write(const void* data, size_t length, size_t& done) {
  done = 0;
  // Returning with done at 0 is the write error that makes the transport abandon a 404's body.
  if (IsNotFound()) return;
  PassBodyCheck();  // an error document is kept too: it is the error's text
  // The cap is checked before inserting, so an oversized piece throws with nothing appended.
  LimitBufferedBody(bytes_.size(), length);
  const char* bytes = static_cast<const char*>(data);
  bytes_.insert(bytes_.end(), bytes, bytes + length);
  done = length;
}

// data() of an empty vector may be null; callers get an empty C string instead.
const char* ResponseToSelfBufferReceiver::GetData() const { return bytes_.empty() ? "" : bytes_.data(); }

uint64_t ResponseToSelfBufferReceiver::Commit() {
  position_ = bytes_.size();
  return bytes_.size();
}

void ResponseToSelfBufferReceiver::LeaveSpace(uint64_t bytes) { bytes_.resize(bytes_.size() + bytes, 0); }

bool ResponseToSelfBufferReceiver::Restart() {
  if (IsRefused()) return false;
  RearmBodyCheck();
  bytes_.clear();
  position_ = 0;
  return true;
}

ResponseToExternalBufferReceiver::ResponseToExternalBufferReceiver(void* buffer, uint64_t capacity)
    : buffer_(static_cast<char*>(buffer)), capacity_(capacity) {}

void ResponseToExternalBufferReceiver::Reserve(uint64_t bytes) {
  // Only the part beyond the caller's buffer can land in the overflow: capacity 4096 with a hint
  // of 10000 reserves 5904.
  if (bytes > capacity_) overflow_.reserve(std::min(bytes - capacity_, kMaxReserve));
}

void ResponseToExternalBufferReceiver::Write(const void* data, size_t length, size_t& done) {
  done = 0;
  if (IsNotFound()) return;
  PassBodyCheck();  // an error document is kept too: it is the error's text
  const char* bytes = static_cast<const char*>(data);
  // written_ never exceeds capacity_, so this never wraps. Capacity 100, written 90 and a 30-byte
  // piece put 10 bytes in the buffer and 20 in the overflow, and done becomes 30.
  uint64_t room = capacity_ - written_;
  size_t inBuffer = static_cast<size_t>(std::min<uint64_t>(length, room));
  // The excess is kept for an error document's text, not for file data
  // beyond the range asked for.
  LimitBufferedBody(overflow_.size(), length - inBuffer);
  // Grow the overflow first: if that fails nothing has been taken.
  overflow_.insert(overflow_.end(), bytes + inBuffer, bytes + length);
  if (inBuffer) memcpy(buffer_ + written_, bytes, inBuffer);
  written_ += inBuffer;
  done = length;
}

std::string ResponseToExternalBufferReceiver::GetBody() const {
  std::string body(buffer_, written_);
  body.append(overflow_.data(), overflow_.size());
  return body;
}

uint64_t ResponseToExternalBufferReceiver::Commit() {
  position_ = written_;
  return written_;
}

void ResponseToExternalBufferReceiver::LeaveSpace(uint64_t bytes) {
  if (capacity_ - written_ < bytes)
    Common::ThrowError(Common::Error(Common::CoreError::kCondition, QEL_LOCATION));
  if (bytes) memset(buffer_ + written_, 0, bytes);
  written_ += bytes;
}

bool ResponseToExternalBufferReceiver::Restart() {
  if (IsRefused()) return false;
  RearmBodyCheck();
  written_ = 0;
  // The overflow belongs to the attempt too, so a retried error document does not keep the earlier
  // text.
  overflow_.clear();
  position_ = 0;
  return true;
}

}  // namespace Network::Storage
