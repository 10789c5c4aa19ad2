/*
 * Implements each Signature Version 4 step as a pure function over strings and maps: header
 * collection, canonical URI and query, trimming of header values, the canonical request, the
 * scope, the string to sign and the chained HMAC key derivation. The steps share no state, and the
 * caller sets their order. The canonical request is hashed into the string to sign, and the
 * derived key signs that string.
 */
#include "core/network/storage/s3/client/signature_v4.h"

#include <algorithm>
#include <cctype>

#include "core/network/storage/common/rest/rest_text.h"
#include "core/network/storage/common/rest/signature_algorithms.h"
#include "core/network/storage/common/rest/object_path.h"

namespace Network::Storage::S3 {
namespace {

// Path segments and query names and values all go through this one encoding, which escapes '/', so
// BuildCanonicalUri splits on '/' before it encodes.
std::string StrictEncode(std::string_view text) { return UrlEncode(text, true); }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::vector<uint8_t> Hmac(const std::vector<uint8_t>& key, std::string_view data) {
  return GetHmacSha256().Compute(key.data(), key.size(), data.data(), data.size());
}

}  // namespace

SignedHeaderMap CollectSignedHeaders(const Network::Http::HeaderMap& headers,
                                     const std::string& host) {
  SignedHeaderMap signedHeaders;
  for (const auto& [name, value] : headers) {
    // Skipped before lower-casing, so an empty value never overwrites a non-empty one under a
    // differently cased name.
    if (value.empty()) continue;
    signedHeaders[ToLower(name)] = value;
  }
  // Set after the loop, so "host" always holds `host`, even when the headers carry their own Host.
  signedHeaders["host"] = host;
  return signedHeaders;
}

std::string JoinSignedHeaders(const SignedHeaderMap& headers) {
  std::string list;
  for (const auto& entry : headers) {
    if (!list.empty()) list += ';';
    list += entry.first;
  }
  return list;
}

// For "b/x$/", the loop emits "b", "/", "x%24", "/" and then the empty last segment, giving
// "b/x%24/". When no slash remains, slash - start is huge and substr takes the rest.
std::string BuildCanonicalUri(std::string_view resourcePath) {
  if (resourcePath.empty()) return "/";
  std::string uri;
  size_t start = 0;
  while (true) {
    size_t slash = resourcePath.find('/', start);
    uri += StrictEncode(resourcePath.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    uri += '/';
    start = slash + 1;
  }
  return uri;
}

std::string BuildCanonicalQuery(const std::vector<std::pair<std::string, std::string>>& query) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(query.size());
  for (const auto& [name, value] : query) encoded.emplace_back(StrictEncode(name), StrictEncode(value));
  // Pairs sort by encoded name, then by encoded value when a name repeats.
  std::sort(encoded.begin(), encoded.end());
  std::string text;
  for (const auto& [name, value] : encoded) {
    if (!text.empty()) text += '&';
    text += name;
    text += '=';
    text += value;
  }
  return text;
}

std::string TrimHeaderValueV4(std::string_view value) {
  std::string trimmed;
  trimmed.reserve(value.size());
  bool pendingBlank = false;
  for (char c : value) {
    if (IsBlank(c)) {
      // A blank run only sets a flag and is written as one space just before the next non-blank,
      // so leading and trailing runs vanish: "  a \t b  " becomes "a b".
      pendingBlank = !trimmed.empty();
      continue;
    }
    if (pendingBlank) trimmed += ' ';
    pendingBlank = false;
    trimmed += c;
  }
  return trimmed;
}

std::string BuildCanonicalRequest(std::string_view method, std::string_view canonicalUri,
                                  std::string_view canonicalQuery,
                                  const SignedHeaderMap& signedHeaders,
                                  std::string_view signedHeaderList, std::string_view payloadHash) {
  std::string request;
  request.append(method).append("\n");
  request.append(canonicalUri.empty() ? "/" : canonicalUri).append("\n");
  request.append(canonicalQuery).append("\n");
  for (const auto& [name, value] : signedHeaders)
    request.append(name).append(":").append(TrimHeaderValueV4(value)).append("\n");
  // This empty line closes the header block, because each header line already ends in LF.
  request.append("\n");
  request.append(signedHeaderList).append("\n");
  request.append(payloadHash);
  return request;
}

std::string BuildScopeV4(std::string_view date, std::string_view region) {
  std::string scope(date);
  scope.append("/").append(region).append("/").append(kServiceV4).append("/").append(kScopeTerminatorV4);
  return scope;
}

std::string BuildStringToSignV4(std::string_view timestamp, std::string_view scope,
                                std::string_view canonicalRequest) {
  std::string text(kAlgorithmV4);
  text.append("\n").append(timestamp).append("\n").append(scope).append("\n");
  text.append(ToHexLower(GetSha256().Compute(canonicalRequest.data(), canonicalRequest.size())));
  return text;
}

std::vector<uint8_t> DeriveSigningKeyV4(std::string_view secret, std::string_view date,
                                        std::string_view region) {
  std::vector<uint8_t> key;
  key.reserve(4 + secret.size());
  key.insert(key.end(), {'A', 'W', 'S', '4'});
  key.insert(key.end(), secret.begin(), secret.end());
  // Each Hmac call replaces the key with a 32-byte result, so only the first step sees the
  // secret's own length.
  key = Hmac(key, date);
  key = Hmac(key, region);
  key = Hmac(key, kServiceV4);
  return Hmac(key, kScopeTerminatorV4);
}

std::string ComputeSignatureV4(std::string_view secret, std::string_view date,
                               std::string_view region, std::string_view stringToSign) {
  return ToHexLower(Hmac(DeriveSigningKeyV4(secret, date, region), stringToSign));
}

}  // namespace Network::Storage::S3
