/*
 * Builds the Signature Version 2 string to sign. Blanks are trimmed from the values of signed
 * headers, and provider headers are gathered under lower-cased names into a sorted map. Only query
 * parameters in the fixed sub-resource set are appended to the resource. The request overload only
 * picks the resource form and the header prefix, then calls the text-based builder.
 */
#include "core/network/storage/s3/client/signature_v2.h"

#include <cctype>
#include <map>
#include <set>

#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/rest_text.h"
#include "core/network/storage/common/traits.h"

namespace Network::Storage::S3 {
namespace {

// The server reads a header value without the blanks around it (and the
// client sends them), so they cannot be part of what is signed.
std::string TrimBlanks(std::string_view value) {
  // For "  a b \t", first is 2 and the last non-blank is at 4, so the result is the 3 characters
  // "a b"; an all-blank value yields empty.
  const size_t first = value.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::string();
  return std::string(value.substr(first, value.find_last_not_of(" \t") - first + 1));
}

// A missing header signs as an empty line, so the number of lines stays the same.
std::string HeaderValue(const HeaderMap& headers, const std::string& name) {
  auto found = headers.find(name);
  return found == headers.end() ? std::string() : TrimBlanks(found->second);
}

}  // namespace

bool IsSubResourceV2(const std::string& name) {
  // Never destroyed: signers may still run while the process exits.
  static const auto* kSubResources = new std::set<std::string>{
      "acl",     "lifecycle", "location",  "logging",   "notification", "partNumber",
      "policy",  "requestPayment", "torrent", "uploadId", "uploads",     "versionId",
      "versioning", "versions", "website", "delete"};
  return kSubResources->count(name) != 0;
}

std::string BuildStringToSignV2(std::string_view method, std::string_view resource,
                                const QueryMap& query, const HeaderMap& headers,
                                std::string_view headerPrefix, uint32_t options) {
  const std::string prefix = ToLower(headerPrefix);
  std::map<std::string, std::string> providerHeaders;
  for (const auto& [name, value] : headers) {
    std::string lower = ToLower(name);
    // The std::map keeps the names in byte order; two headers that differ only in case collapse to
    // one, and the one visited last wins.
    if (lower.compare(0, prefix.size(), prefix) == 0) providerHeaders[lower] = TrimBlanks(value);
  }

  std::string text(method);
  text.append("\n").append(HeaderValue(headers, "Content-MD5"));
  text.append("\n").append(HeaderValue(headers, "Content-Type"));
  text.append("\n").append(HeaderValue(headers, "Date")).append("\n");
  for (const auto& [name, value] : providerHeaders) text.append(name).append(":").append(value).append("\n");

  text.append(resource);
  // The first signed parameter takes '?' and every later one '&'; with none, the resource stands
  // alone.
  char separator = '?';
  for (const auto& [name, value] : query) {
    if (!IsSubResourceV2(name)) continue;
    text += separator;
    separator = '&';
    text += name;
    if (!value.empty())
      text.append("=").append(value);
    else if (name == "delete" && (options & kV2DeleteWithEquals))
      text += '=';
  }
  return text;
}

std::string BuildStringToSignV2(const Request& request, uint32_t options) {
  const std::string& resource =
      (options & kV2UnencodedResource) ? request.GetResourcePath() : request.GetPath();
  return BuildStringToSignV2(request.GetMethod(), resource, request.GetQueryParameters(),
                             request.GetHeaders(), request.GetContext().GetTraits()->GetHeaderPrefix(),
                             options);
}

}  // namespace Network::Storage::S3
