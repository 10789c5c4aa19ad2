// The HTTP connection settings of a mount: which host the flavour reaches,
// on which port, with which time-outs.
//
//   flavour                      host
//   0, 1  (amz-v4-h, amz)        Amazon rule; Region required
//   2, 7  (amz-v2, riak)         Amazon rule
//   3, 6  (cleversafe, mudoh)    Server as given, possibly empty
//   4     (iij)                  fixed IIJ host
//   5     (exoscale-sos)         fixed Exoscale host
//
// Addressing is path-style, so the host never carries the bucket name.
#pragma once

#include <cstdint>
#include <string>

#include "core/network/curl_client/connection_settings.h"

namespace Network::Storage::S3 {

// Server when set; otherwise the regional Amazon host for the regions that
// have one (us-east-1 excepted), else the global host.
std::string GetAmazonEndpointHost(const std::string& server, const std::string& region);

// The settings of `flavour` for an endpoint's Server, Region and Port.
// Throws Common::Error 0x2820006 "Mandatory parameter is expected." (content
// "Region is required for Amazon S3") for flavours 0 and 1 with no Region,
// and 0x40021 for a flavour number of 8 or more.
Network::Http::ConnectionSettings CreateHttpConnectionSettings(uint32_t flavour,
                                                               const std::string& server,
                                                               const std::string& region,
                                                               uint32_t port);

}  // namespace Network::Storage::S3
