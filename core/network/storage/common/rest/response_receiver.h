// Where the body of an HTTP response goes.
//
// The HTTP client writes each piece of a body into the request's receiver as
// it arrives, on the transfer's thread. While the status of the current
// attempt is 404 a receiver takes nothing, so the transport abandons a 404's
// body with its write error and the caller decides from the status.
//
//   ResponseToSelfBufferReceiver: grows a buffer of its own (XML documents,
//     error texts).
//   ResponseToExternalBufferReceiver: fills a buffer the caller owns and keeps
//     any excess aside (ranged reads of file data).
//   SequentialResponse (sequential_response.h): hands the body to a reader on
//     another thread while the transfer runs (read-ahead).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/network/curl_client/http_streams.h"

namespace Network::Storage {

class ResponseReceiver : public Network::Http::OutputStream {
 public:
  // A Content-Length is only a hint, and a HEAD's is the object's size with
  // no body behind it: Reserve never sets aside more than this.
  static constexpr uint64_t kMaxReserve = 1u << 20;
  // What a receiver keeps of its own (a document, an error text, the excess
  // beyond a caller's buffer) is capped far above any real listing page or
  // error document, so a server cannot make it grow without bound: a body
  // beyond makes Write throw 0x4000d, which ends the transfer.
  static constexpr uint64_t kMaxBufferedBody = 8u << 20;

  virtual const char* GetData() const = 0;
  // The whole body received, as bytes in a string.
  virtual std::string GetBody() const;
  virtual uint64_t GetSize() const = 0;
  // Marks what has been received as committed and returns its length.
  virtual uint64_t Commit() = 0;
  // Appends `bytes` zero bytes.
  virtual void LeaveSpace(uint64_t bytes) = 0;
  // Drops what an earlier attempt delivered so that a retried request starts
  // clean. False when bytes already went where they cannot be taken back (a
  // streaming reader took them), or when an answer was refused (IsRefused):
  // such a request must not be retried.
  virtual bool Restart() = 0;

  // Run before the first byte of each attempt's body with a status below 300
  // is taken, by every receiver, so that no byte of an answer its caller
  // refuses reaches anyone (a streaming reader, a caller's buffer): a throw
  // ends the transfer with that error, and the request is not tried again.
  // The status and headers of the answer are complete when it runs; an
  // answer without a body never meets it, so a caller looks again once the
  // request ended. Set on the request's thread before Execute and cleared
  // after it; the check may refer to the request.
  void SetBodyCheck(std::function<void()> check) { bodyCheck_ = std::move(check); }

  void SetStatus(uint64_t status) { status_.store(status, std::memory_order_relaxed); }
  uint64_t GetStatus() const { return status_.load(std::memory_order_relaxed); }
  uint64_t GetPosition() const { return position_.load(std::memory_order_relaxed); }
  void SetPosition(uint64_t position) { position_.store(position, std::memory_order_relaxed); }

 protected:
  bool IsNotFound() const { return GetStatus() == 404; }
  // For Write, before it takes any byte of a piece: false while the status
  // is 300 or more (an error document, not the data asked for); otherwise
  // runs the body check once per attempt and true. A refusal throws on and
  // is remembered. Transfer's thread only.
  bool PassBodyCheck();
  // Whether an answer was refused (by the body check, or by the receiver
  // itself through MarkRefused): its request must not be sent again.
  // Transfer's thread only, as are the two below.
  bool IsRefused() const { return refused_; }
  void MarkRefused() { refused_ = true; }
  // A new attempt: its body is checked again.
  void RearmBodyCheck() { bodyChecked_ = false; }

  // The committed byte count; for a streaming response the bytes handed to
  // its reader, read from the reader's thread.
  std::atomic<uint64_t> position_{0};

 private:
  std::atomic<uint64_t> status_{0};
  std::function<void()> bodyCheck_;
  // Transfer's thread only: whether this attempt's body passed the check,
  // and whether an answer was refused.
  bool bodyChecked_ = false;
  bool refused_ = false;
};

class ResponseToSelfBufferReceiver final : public ResponseReceiver {
 public:
  void Reserve(uint64_t bytes) override;
  void Write(const void* data, size_t length, size_t& done) override;
  const char* GetData() const override;
  uint64_t GetSize() const override { return bytes_.size(); }
  uint64_t Commit() override;
  void LeaveSpace(uint64_t bytes) override;
  bool Restart() override;

 private:
  std::vector<char> bytes_;
};

// Bytes never land past `capacity` in the caller's buffer, which must
// outlive the receiver; what does not fit goes to an overflow of its own.
class ResponseToExternalBufferReceiver final : public ResponseReceiver {
 public:
  ResponseToExternalBufferReceiver(void* buffer, uint64_t capacity);

  void Reserve(uint64_t bytes) override;
  void Write(const void* data, size_t length, size_t& done) override;
  const char* GetData() const override { return buffer_; }
  // Bytes in the caller's buffer; the overflow is not counted.
  uint64_t GetSize() const override { return written_; }
  // The caller's bytes followed by the overflow.
  std::string GetBody() const override;
  uint64_t Commit() override;
  // Throws Common::Error 0xC, writing nothing, when fewer than `bytes` are
  // free in the caller's buffer.
  void LeaveSpace(uint64_t bytes) override;
  bool Restart() override;

 private:
  char* buffer_;
  uint64_t capacity_;
  uint64_t written_ = 0;
  std::vector<char> overflow_;
};

}  // namespace Network::Storage
