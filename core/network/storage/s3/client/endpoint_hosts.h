// Every endpoint host name the S3 flavours know, in one place.
#pragma once

namespace Network::Storage::S3::EndpointHosts {

// Amazon S3: the global endpoint, and the domain that regional hosts
// ("s3-" + region) end with.
inline constexpr char kAmazonGlobal[] = "s3.amazonaws.com";
inline constexpr char kAmazonDomainSuffix[] = ".amazonaws.com";

// Providers whose endpoint is fixed; their flavours ignore the Server setting.
inline constexpr char kIij[] = "gss.iijgio.com";
inline constexpr char kExoscale[] = "sos.exo.io";

}  // namespace Network::Storage::S3::EndpointHosts
