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

// The instances are never destroyed: signers may still run on the library's
// threads while the process exits.
const Sha256& GetSha256() {
  static const Sha256* instance = new Sha256;
  return *instance;
}

const HmacSha256& GetHmacSha256() {
  static const HmacSha256* instance = new HmacSha256;
  return *instance;
}

const HmacSha1& GetHmacSha1() {
  static const HmacSha1* instance = new HmacSha1;
  return *instance;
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

void EncodeBase64Range(std::string& output, const uint8_t* first, const uint8_t* end,
                       const char* alphabet, bool pad) {
  const size_t length = static_cast<size_t>(end - first);
  output.reserve(output.size() + (length + 2) / 3 * 4);
  const uint8_t* byte = first;
  for (; end - byte >= 3; byte += 3) {
    const uint32_t group = uint32_t{byte[0]} << 16 | uint32_t{byte[1]} << 8 | byte[2];
    output.push_back(alphabet[group >> 18]);
    output.push_back(alphabet[(group >> 12) & 63]);
    output.push_back(alphabet[(group >> 6) & 63]);
    output.push_back(alphabet[group & 63]);
  }
  if (byte == end) return;
  // One or two bytes are left: two or three characters, padded to four.
  const bool two = end - byte == 2;
  const uint32_t group = uint32_t{byte[0]} << 16 | (two ? uint32_t{byte[1]} << 8 : 0);
  output.push_back(alphabet[group >> 18]);
  output.push_back(alphabet[(group >> 12) & 63]);
  if (two) output.push_back(alphabet[(group >> 6) & 63]);
  if (pad) output.append(two ? 1 : 2, '=');
}

std::string EncodeBase64(const std::vector<uint8_t>& bytes) {
  static const char kStandardAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  EncodeBase64Range(text, bytes.data(), bytes.data() + bytes.size(), kStandardAlphabet, true);
  return text;
}

}  // namespace Network::Storage
