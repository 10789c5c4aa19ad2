// A request body read from the caller's buffer, for every request that sends
// one the caller already holds in memory:
//
//   ExternalBufferBody body(data, size);     // `data` outlives the body
//   client.Put(request, body);               // the client pulls with Read
//   body.Rewind();                           // before sending it again
//
// It copies nothing: the buffer must stay unchanged while the request lives.
// Used by one request on one thread, like the request itself.
#pragma once

#include <cstdint>
#include <vector>

#include "core/network/curl_client/http_streams.h"

namespace Network::Storage {

class HashAlgorithm;

class ExternalBufferBody final : public Network::Http::InputStream {
 public:
  // `buffer` may be null when `size` is 0.
  ExternalBufferBody(const void* buffer, uint64_t size)
      : buffer_(static_cast<const uint8_t*>(buffer)), size_(size) {}

  uint64_t GetSize() override { return size_; }
  // Continues where the last Read stopped; 0 once the whole buffer went.
  size_t Read(void* buffer, size_t length, size_t& done) override;

  // The digest of the whole buffer, wherever reading stands.
  std::vector<uint8_t> ComputeHash(const HashAlgorithm& algorithm) const;
  // Starts reading from the first byte again, for a retried request.
  void Rewind() { readPosition_ = 0; }

 private:
  const uint8_t* buffer_;
  uint64_t size_;
  uint64_t readPosition_ = 0;
};

}  // namespace Network::Storage
