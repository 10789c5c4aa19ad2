/*
 * Serves a caller-owned buffer as an HTTP request body, copying bytes from a read position that
 * each Read advances, while ComputeHash always covers the whole buffer.
 */
#include "core/network/storage/common/rest/external_buffer_body.h"

#include <algorithm>
#include <cstring>

#include "core/network/storage/common/rest/signature_algorithms.h"

namespace Network::Storage {

size_t ExternalBufferBody::Read(void* buffer, size_t length, size_t& done) {
  uint64_t n = std::min<uint64_t>(length, size_ - readPosition_);
  if (n) memcpy(buffer, buffer_ + readPosition_, n);
  readPosition_ += n;
  done = static_cast<size_t>(n);
  return done;
}

std::vector<uint8_t> ExternalBufferBody::ComputeHash(const HashAlgorithm& algorithm) const {
  // A null buffer, allowed with size 0, is replaced by an empty literal so that Compute never
  // receives a null pointer.
  return algorithm.Compute(buffer_ ? buffer_ : reinterpret_cast<const uint8_t*>(""), size_);
}

}  // namespace Network::Storage
