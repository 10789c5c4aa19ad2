/*
 * Sets request headers by name. The provider and metadata variants put the connection traits'
 * header or metadata prefix in front of the name.
 */
#include "core/network/storage/common/rest/provider_headers.h"

#include <string>

#include "core/network/storage/common/rest/rest_text.h"
#include "core/network/storage/common/traits.h"

namespace Network::Storage {

void SetHeader(Network::Http::HeaderMap& headers, std::string_view name, std::string_view value) {
  headers.insert_or_assign(std::string(name), std::string(value));
}

void SetProviderHeader(Network::Http::HeaderMap& headers, Traits& traits, std::string_view name,
                       std::string_view value) {
  // The traits supply the prefix on each call, so one call site names the header in whichever
  // dialect the connection uses.
  SetHeader(headers, Concat(traits.GetHeaderPrefix(), name), value);
}

void SetMetadataHeader(Network::Http::HeaderMap& headers, Traits& traits, std::string_view name,
                       std::string_view value) {
  SetHeader(headers, Concat(traits.GetMetadataPrefix(), name), value);
}

}  // namespace Network::Storage
