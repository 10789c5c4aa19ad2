/*
 * Chooses the host a mount connects to from its flavour number, Server and Region, and fixes the
 * port and time-outs of its connections. The Amazon-style flavours derive the host through
 * GetAmazonEndpointHost, which prefers an explicit Server. The other flavours take Server as given
 * or use a fixed provider host.
 */
#include "core/network/storage/s3/client/http_connection_settings.h"

#include <set>

#include "core/common/error.h"
#include "core/common/error_codes.h"
#include "core/common/message_catalogue.h"
#include "core/network/storage/common/rest/rest_errors.h"
#include "core/network/storage/s3/client/endpoint_hosts.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/s3/client/http_connection_settings");

namespace Network::Storage::S3 {
namespace {

// The Amazon regions that have a host of their own.
const std::set<std::string>& RegionalEndpointRegions() {
  // Never destroyed: read on the library's threads, which may run on while
  // the process exits.
  static const auto* regions = new std::set<std::string>{
      "us-east-1",      "us-west-2",      "us-west-1",      "eu-west-1",      "eu-central-1",
      "ap-southeast-1", "ap-southeast-2", "ap-northeast-1", "ap-northeast-2", "sa-east-1"};
  return *regions;
}

}  // namespace

// Example: server "" with region "eu-west-1" gives "s3-eu-west-1.amazonaws.com", while region
// "us-east-1" or a region outside the set gives "s3.amazonaws.com". Any non-empty server is
// returned unchanged, whatever the region.
std::string GetAmazonEndpointHost(const std::string& server, const std::string& region) {
  if (!server.empty()) return server;
  if (region != "us-east-1" && RegionalEndpointRegions().count(region))
    return "s3-" + region + EndpointHosts::kAmazonDomainSuffix;
  return EndpointHosts::kAmazonGlobal;
}

Network::Http::ConnectionSettings CreateHttpConnectionSettings(uint32_t flavour,
                                                               const std::string& server,
                                                               const std::string& region,
                                                               uint32_t port) {
  Network::Http::ConnectionSettings settings;
  switch (flavour) {
    case 0:
    case 1:
      // Only flavours 0 and 1 refuse an empty Region; flavours 2 and 7 fall back to the global
      // host for it.
      if (region.empty()) {
        constexpr Common::CodedMessage kMissing = RestError::kMandatoryParameter;
        Common::ThrowError(Common::Error(kMissing.code, Common::GetMessageText(kMissing.message),
                                         "Region is required for Amazon S3", QEL_LOCATION));
      }
      settings.host = GetAmazonEndpointHost(server, region);
      break;
    case 2:
    case 7:
      settings.host = GetAmazonEndpointHost(server, region);
      break;
    case 3:
    case 6:
      // Server is used as is, so an empty Server yields an empty host here without an error.
      settings.host = server;
      break;
    // Flavours 4 and 5 ignore both Server and Region.
    case 4:
      settings.host = EndpointHosts::kIij;
      break;
    case 5:
      settings.host = EndpointHosts::kExoscale;
      break;
    default:
      // Any flavour number from 8 up throws before any setting is filled.
      Common::ThrowError(Common::MakeError(Common::FileError::kUnsupportedType, QEL_LOCATION));
  }
  // The port and the limits below are the same for every accepted flavour.
  settings.port = port;
  settings.connectTimeoutSeconds = 90;
  settings.lowSpeedTimeSeconds = 60;
  settings.lowSpeedLimit = 1000;
  settings.maxRedirects = 20;
  return settings;
}

}  // namespace Network::Storage::S3
