/*
 * Signs S3 requests with signature version 4, in one of two forms chosen at construction. In the
 * header form the body hash and the timestamp become "x-amz-" headers, join the signed headers,
 * and the result goes into "Authorization". In the query form the body is not hashed; five
 * "X-Amz-" parameters join the signed query, and the result goes into "X-Amz-Signature".
 * ComputeSignature works only on the parts it is given, and SignAt copies its additions onto the
 * request, so a fixed timestamp gives output that can be repeated.
 */
#include "core/network/storage/s3/client/account_logic_amz_v4.h"

#include "core/network/storage/common/rest/signature_algorithms.h"
#include "core/network/storage/s3/client/signature_v4.h"
#include "core/network/storage/common/rest/rest_time.h"

namespace Network::Storage::S3 {
namespace {

// Put in front of each query-form parameter name, so "Algorithm" goes out as "X-Amz-Algorithm".
constexpr char kAmzPrefix[] = "X-Amz-";

}  // namespace

AccountLogicAmzV4::AccountLogicAmzV4(bool headerForm, std::string region, std::string accessKeyId,
                                     std::string secretAccessKey)
    : headerForm_(headerForm),
      region_(std::move(region)),
      accessKeyId_(std::move(accessKeyId)),
      secretAccessKey_(std::move(secretAccessKey)) {}

void AccountLogicAmzV4::Sign(Request& request, const std::string& host) const {
  SignAt(request, host, GetCurrentTimeIso());
}

void AccountLogicAmzV4::SignAt(Request& request, const std::string& host,
                               const std::string& timestamp) const {
  // The body hash is wrapped in a lambda so that the query form, which never calls it, never reads
  // the body.
  SignatureAdditions additions = ComputeSignature(
      request.GetMethod(), request.GetResourcePath(), request.GetHeaders(), request.GetQueryParameters(),
      host, timestamp, [&request] { return ToHexLower(request.ComputeBodyHash(GetSha256())); });
  // The additions are applied only after the signature is computed, so the signature covers the
  // request as it was, plus what ComputeSignature itself merged in.
  for (const auto& [name, value] : additions.headers) request.SetHeader(name, value);
  for (const auto& [name, value] : additions.query) request.SetQueryParameter(name, value);
}

SignatureAdditions AccountLogicAmzV4::ComputeSignature(
    const std::string& method, const std::string& resourcePath, const HeaderMap& headers,
    const QueryMap& query, const std::string& host, const std::string& timestamp,
    const std::function<std::string()>& payloadHash) const {
  // The first eight characters of yyyymmddThhmmssZ are yyyymmdd, the date that goes into both the
  // scope and the key derivation.
  const std::string date = timestamp.substr(0, 8);
  const std::string scope = BuildScopeV4(date, region_);
  SignatureAdditions additions;

  // A copy, so that the header form can sign the headers it is about to add without changing the
  // caller's map.
  HeaderMap signedSource = headers;
  std::string payload = kUnsignedPayload;
  if (headerForm_) {
    payload = payloadHash();
    additions.headers = {{"x-amz-Date", timestamp}, {"x-amz-Content-Sha256", payload}};
    // insert_or_assign means that a caller header with the same name is replaced by the value that
    // is signed and then sent.
    for (const auto& [name, value] : additions.headers) signedSource.insert_or_assign(name, value);
  }
  const SignedHeaderMap signedHeaders = CollectSignedHeaders(signedSource, host);
  const std::string signedHeaderList = JoinSignedHeaders(signedHeaders);

  // In the header form the caller's query is signed unchanged.
  std::vector<std::pair<std::string, std::string>> signedQuery(query.begin(), query.end());
  if (!headerForm_) {
    const std::pair<const char*, std::string> parameters[] = {
        {"Algorithm", kAlgorithmV4},
        {"Date", timestamp},
        {"Expires", kPresignExpirySeconds},
        {"SignedHeaders", signedHeaderList},
        {"Credential", accessKeyId_ + "/" + scope}};
    // The parameters are merged into a copy of the map, which replaces any same-named parameter,
    // so the signed query and the query that is sent agree.
    QueryMap withParameters = query;
    for (const auto& [name, value] : parameters) {
      additions.query.emplace_back(kAmzPrefix + std::string(name), value);
      withParameters.insert_or_assign(additions.query.back().first, value);
    }
    signedQuery.assign(withParameters.begin(), withParameters.end());
  }

  const std::string canonical =
      BuildCanonicalRequest(method, BuildCanonicalUri(resourcePath), BuildCanonicalQuery(signedQuery),
                            signedHeaders, signedHeaderList, payload);
  const std::string signature =
      ComputeSignatureV4(secretAccessKey_, date, region_, BuildStringToSignV4(timestamp, scope, canonical));

  // For example, this gives "<algorithm> Credential=<id>/<scope>, SignedHeaders=<list>,
  // Signature=<hex>".
  if (headerForm_) {
    additions.headers.emplace_back("Authorization", std::string(kAlgorithmV4) + " Credential=" + accessKeyId_ +
                                                        "/" + scope + ", SignedHeaders=" + signedHeaderList +
                                                        ", Signature=" + signature);
  } else {
    // This is added last and left out of the signed query, because it is computed from that query.
    additions.query.emplace_back("X-Amz-Signature", signature);
  }
  return additions;
}

}  // namespace Network::Storage::S3
