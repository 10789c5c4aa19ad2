// Headers named in a dialect's own vocabulary: provider headers carry the
// dialect's header prefix ("x-amz-" + "copy-source"), user metadata its
// metadata prefix ("x-amz-meta-" + "vorlanesize").
//
// They work on the request's header map, so they serve any request before
// it is signed; the traits are the connection context's.
#pragma once

#include <string_view>

#include "core/network/curl_client/http_request.h"

namespace Network::Storage {

class Traits;

// Inserts or replaces the header; a name that differs from an existing one
// only in case replaces its value and keeps the first spelling.
void SetHeader(Network::Http::HeaderMap& headers, std::string_view name, std::string_view value);

void SetProviderHeader(Network::Http::HeaderMap& headers, Traits& traits, std::string_view name,
                       std::string_view value);
void SetMetadataHeader(Network::Http::HeaderMap& headers, Traits& traits, std::string_view name,
                       std::string_view value);

}  // namespace Network::Storage
