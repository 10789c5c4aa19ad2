// The hash and keyed-hash algorithms that request signers are built from,
// and the two text encodings of their results.
//
// Each algorithm has one process-wide, stateless instance that any number of
// threads may use at once:
//
//   std::vector<uint8_t> key = GetHmacSha256().Compute(secret, n, text, m);
//   std::string hex = ToHexLower(GetSha256().Compute(body, size));
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <openssl/types.h>

namespace Network::Storage {

class HashAlgorithm {
 public:
  virtual std::vector<uint8_t> Compute(const void* data, size_t length) const = 0;
  virtual ~HashAlgorithm() = default;
};

// SHA-256 (FIPS 180-4): a 32-byte digest.
class Sha256 final : public HashAlgorithm {
 public:
  std::vector<uint8_t> Compute(const void* data, size_t length) const override;
};

class SignatureAlgorithm {
 public:
  virtual std::vector<uint8_t> Compute(const void* key, size_t keyLength, const void* data,
                                       size_t dataLength) const = 0;
  virtual ~SignatureAlgorithm() = default;
};

// HMAC (RFC 2104) with SHA-256: 32 bytes.
class HmacSha256 final : public SignatureAlgorithm {
 public:
  std::vector<uint8_t> Compute(const void* key, size_t keyLength, const void* data,
                               size_t dataLength) const override;
};

// HMAC (RFC 2104) with SHA-1: 20 bytes.
class HmacSha1 final : public SignatureAlgorithm {
 public:
  std::vector<uint8_t> Compute(const void* key, size_t keyLength, const void* data,
                               size_t dataLength) const override;
};

const Sha256& GetSha256();
const HmacSha256& GetHmacSha256();
const HmacSha1& GetHmacSha1();

// The HMAC of `data` under `key` with `digest`, exactly `expectedLength`
// bytes long. Throws Common::Error 0xFFF2 when OpenSSL fails or answers with
// another length.
std::vector<uint8_t> ApplyHMAC(const EVP_MD* digest, size_t expectedLength, const void* key,
                               size_t keyLength, const void* data, size_t dataLength);

// Two characters per byte, high nibble first, "0123456789abcdef".
std::string ToHexLower(const std::vector<uint8_t>& bytes);

// Appends Base64 (RFC 4648) of the bytes [first, end) to `output`, written
// with the 64 characters of `alphabet` (value 0 first), with '=' padding of
// the last group when `pad` is set, and without line breaks.
void EncodeBase64Range(std::string& output, const uint8_t* first, const uint8_t* end,
                       const char* alphabet, bool pad);

// Standard Base64 (RFC 4648) with '=' padding: (n + 2) / 3 * 4 characters.
std::string EncodeBase64(const std::vector<uint8_t>& bytes);

}  // namespace Network::Storage
