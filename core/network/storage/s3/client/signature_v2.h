// The string to sign of AWS Signature Version 2 and of its provider variants
// ("IIJGIO", "OSS"), which differ only in their header prefix and options:
//
//   method LF Content-MD5 LF Content-Type LF Date LF
//   provider headers ("name:value" LF each, lower-cased names in byte order)
//   resource [ "?" sub-resource [ "=" value ] { "&" ... } ]
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/network/storage/common/rest/request.h"

namespace Network::Storage::S3 {

// A "delete" sub-resource without a value is written "delete=".
inline constexpr uint32_t kV2DeleteWithEquals = 1;
// The resource is the unencoded resource path, not the path as sent.
inline constexpr uint32_t kV2UnencodedResource = 2;

// One of the 16 query parameters that name a sub-resource and are signed
// ("acl", "delete", "uploadId", ...); compared exactly.
bool IsSubResourceV2(const std::string& name);

// The string to sign for `resource` (already chosen: encoded or not, without
// query). Only the sub-resource parameters of `query` are signed, in the
// map's order, with their values as they are; only headers whose lower-cased
// name begins with the lower-cased `headerPrefix` are signed as provider
// headers, whatever their value.
std::string BuildStringToSignV2(std::string_view method, std::string_view resource,
                                const QueryMap& query, const HeaderMap& headers,
                                std::string_view headerPrefix, uint32_t options);

// The same for a request before its query string joins its path: the
// resource is its path as sent or, with kV2UnencodedResource, its resource
// path; the header prefix is that of its connection's traits.
std::string BuildStringToSignV2(const Request& request, uint32_t options);

}  // namespace Network::Storage::S3
