#include "core/network/storage/common/rest/signature_algorithms.h"

#include <algorithm>
#include <climits>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include "core/common/error.h"
#include "core/common/error_codes.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/common/rest/signature_algorithms");

namespace Network::Storage {

std::vector<uint8_t> Sha256::Compute(const void* data, size_t length) const {
  std::vector<uint8_t> digest(SHA256_DIGEST_LENGTH);
  // OpenSSL 3 can fail here (no provider for the digest); a zero digest
  // would then sign as if it were real.
  if (!SHA256(static_cast<const unsigned char*>(data), length, digest.data()))
    Common::ThrowError(Common::Error(Common::CoreError::kOutOfMemory, QEL_LOCATION));
  return digest;
}

std::vector<uint8_t> HmacSha256::Compute(const void* key, size_t keyLength, const void* data,
                                         size_t dataLength) const {
  return ApplyHMAC(EVP_sha256(), 32, key, keyLength, data, dataLength);
}

std::vector<uint8_t> HmacSha1::Compute(const void* key, size_t keyLength, const void* data,
                                       size_t dataLength) const {
  return ApplyHMAC(EVP_sha1(), 20, key, keyLength, data, dataLength);
}

const Sha256& GetSha256() {
  static const Sha256 instance;
  return instance;
}

const HmacSha256& GetHmacSha256() {
  static const HmacSha256 instance;
  return instance;
}

const HmacSha1& GetHmacSha1() {
  static const HmacSha1 instance;
  return instance;
}

std::vector<uint8_t> ApplyHMAC(const EVP_MD* digest, size_t expectedLength, const void* key,
                               size_t keyLength, const void* data, size_t dataLength) {
  // Room for any digest: the length check below must not come after an
  // overrun of a buffer sized for the expected one.
  std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned int written = 0;
  // OpenSSL takes the key length as an int; a longer key must not wrap.
  static const unsigned char kNoKey = 0;
  bool ok = keyLength <= static_cast<size_t>(INT_MAX) &&
            HMAC(digest, key ? key : &kNoKey, static_cast<int>(keyLength),
                 static_cast<const unsigned char*>(data), dataLength, out.data(),
                 &written) != nullptr;
  if (!ok || written != expectedLength)
    Common::ThrowError(Common::Error(Common::CoreError::kOutOfMemory, QEL_LOCATION));
  out.resize(written);
  return out;
}

std::string ToHexLower(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0xF]);
  }
  return text;
}

std::string EncodeBase64(const std::vector<uint8_t>& bytes) {
  std::string text((bytes.size() + 2) / 3 * 4, '\0');
  // EVP_EncodeBlock counts in int and writes a NUL after its output, so feed
  // it whole groups of three bytes in slices and let the string's own
  // terminator take the last NUL.
  constexpr size_t kSlice = 3 * (1u << 20);
  size_t in = 0;
  size_t out = 0;
  while (in < bytes.size()) {
    size_t n = std::min(kSlice, bytes.size() - in);
    out += EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()) + out, bytes.data() + in,
                           static_cast<int>(n));
    in += n;
  }
  return text;
}

}  // namespace Network::Storage
