// The two ends of a transfer's bodies: where the HTTP client pulls a request
// body from and where it writes the response body. Both are called on the
// thread that runs the transfer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Network::Http {

// A request body.
class InputStream {
 public:
  virtual ~InputStream() = default;
  // The whole body's length, sent as the request's Content-Length.
  virtual uint64_t GetSize() = 0;
  // Copies up to `length` bytes into `buffer`; sets and returns `done`, the
  // number delivered. 0 ends the body.
  virtual size_t Read(void* buffer, size_t length, size_t& done) = 0;
};

// A response body.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  // A hint from the response's Content-Length; never a promise.
  virtual void Reserve(uint64_t bytes) = 0;
  // Takes a piece of the body and sets `done` to the number of bytes taken.
  // Taking fewer than `length` makes the transport abort the transfer with
  // its write error.
  virtual void Write(const void* data, size_t length, size_t& done) = 0;
};

}  // namespace Network::Http
