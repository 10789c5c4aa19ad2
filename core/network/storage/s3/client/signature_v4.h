// The steps of AWS Signature Version 4 for the S3 service, as functions over
// plain texts and maps, so that each step can be checked on its own:
//
//   SignedHeaderMap signedHeaders = CollectSignedHeaders(headers, host);
//   std::string canonical = BuildCanonicalRequest(method, BuildCanonicalUri(path),
//       BuildCanonicalQuery(query), signedHeaders, JoinSignedHeaders(signedHeaders),
//       payloadHash);
//   std::string scope = BuildScopeV4(date, region);
//   std::string signature = ComputeSignatureV4(secret, date, region,
//       BuildStringToSignV4(timestamp, scope, canonical));
//
// AccountLogicAmzV4 puts them together for a request.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/network/curl_client/http_request.h"

namespace Network::Storage::S3 {

inline constexpr char kAlgorithmV4[] = "AWS4-HMAC-SHA256";
inline constexpr char kServiceV4[] = "s3";
inline constexpr char kScopeTerminatorV4[] = "aws4_request";
inline constexpr char kUnsignedPayload[] = "UNSIGNED-PAYLOAD";
inline constexpr char kPresignExpirySeconds[] = "3600";

// Lower-cased header name to value, in the byte order of the names.
using SignedHeaderMap = std::map<std::string, std::string>;

// Every header whose value is not empty, under its lower-cased name, plus
// "host" = `host`. Headers with empty values are not sent, so they cannot be
// signed.
SignedHeaderMap CollectSignedHeaders(const Network::Http::HeaderMap& headers,
                                     const std::string& host);

// The names of `headers` joined with ';'.
std::string JoinSignedHeaders(const SignedHeaderMap& headers);

// The canonical URI of an unencoded resource path: each segment encoded
// with the strict set (only A-Z a-z 0-9 - . _ ~ kept), the '/' between
// segments kept; "/" for an empty path. The store encodes the path it
// received this way before it checks the signature, so a character that
// travels raw in the request line (such as '$' or ':') is still signed in
// its encoded form.
std::string BuildCanonicalUri(std::string_view resourcePath);

// Every parameter as strictly encoded name "=" strictly encoded value, in
// the byte order of the encoded names (not the order of `query`), joined
// with '&'; empty for no parameters.
std::string BuildCanonicalQuery(const std::vector<std::pair<std::string, std::string>>& query);

// A header value with the blanks at both ends removed and every inner run
// of blanks reduced to one.
std::string TrimHeaderValueV4(std::string_view value);

// The six lines method, canonical URI, canonical query, canonical headers
// (each "name:value\n"), signed-header list and payload hash, joined by LF.
std::string BuildCanonicalRequest(std::string_view method, std::string_view canonicalUri,
                                  std::string_view canonicalQuery,
                                  const SignedHeaderMap& signedHeaders,
                                  std::string_view signedHeaderList, std::string_view payloadHash);

// date/region/s3/aws4_request; `date` is yyyymmdd.
std::string BuildScopeV4(std::string_view date, std::string_view region);

// "AWS4-HMAC-SHA256" LF timestamp LF scope LF hex SHA-256 of the canonical
// request; `timestamp` is yyyymmddThhmmssZ.
std::string BuildStringToSignV4(std::string_view timestamp, std::string_view scope,
                                std::string_view canonicalRequest);

// The key chain "AWS4" + secret -> date -> region -> "s3" -> "aws4_request".
std::vector<uint8_t> DeriveSigningKeyV4(std::string_view secret, std::string_view date,
                                        std::string_view region);

// The 64 lower-case hex digits of the HMAC-SHA256 of `stringToSign` under
// the derived key.
std::string ComputeSignatureV4(std::string_view secret, std::string_view date,
                               std::string_view region, std::string_view stringToSign);

}  // namespace Network::Storage::S3
