/*
 * Tests CreateHttpConnectionSettings, which turns a flavour number, Server, Region and port into
 * HTTP connection settings. The table checks how the host is chosen for each flavour; every row
 * also checks the fixed timeouts, limits and empty credentials. A separate test covers the region
 * requirement of flavours 0 and 1 and the refusal of flavour 8.
 */
#include "core/network/storage/s3/client/http_connection_settings.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/common/error.h"
#include "core/network/storage/s3/client/endpoint_hosts.h"

namespace Network::Storage::S3 {
namespace {

TEST(HttpConnectionSettingsTest, HostOfEveryFlavour) {
  struct Case {
    uint32_t flavour;
    std::string server;
    std::string region;
    std::string host;
  };
  const std::string global = EndpointHosts::kAmazonGlobal;
  // A given Server is used as is for flavours 1, 3 and 6, while flavours 4 and 5 ignore it for
  // their fixed hosts. Without a Server, the Amazon flavours build s3-<region> plus the domain
  // suffix only for some regions. us-east-1, eu-west-2, us-east-2 and an empty region fall back to
  // the global host.
  const Case cases[] = {
      {1, "minio.local:9000", "eu-west-1", "minio.local:9000"},  // Server wins; the region still signs
      {0, "", "us-east-1", global},                              // not the regional form
      {1, "", "eu-west-1", std::string("s3-eu-west-1") + EndpointHosts::kAmazonDomainSuffix},
      {0, "", "sa-east-1", std::string("s3-sa-east-1") + EndpointHosts::kAmazonDomainSuffix},
      {1, "", "eu-west-2", global},  // outside the set
      {0, "", "us-east-2", global},
      {2, "", "", global},  // no region needed
      {7, "", "", global},
      {2, "", "ap-northeast-2", std::string("s3-ap-northeast-2") + EndpointHosts::kAmazonDomainSuffix},
      {3, "store.example:8443", "", "store.example:8443"},
      {3, "", "", ""},  // the first request fails, not this
      {6, "oss.example", "x", "oss.example"},
      {4, "ignored.example", "", EndpointHosts::kIij},
      {5, "ignored.example", "ch", EndpointHosts::kExoscale},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flavour);
    SCOPED_TRACE(c.region);
    // Every row passes port 0, which comes back unchanged.
    Network::Http::ConnectionSettings settings = CreateHttpConnectionSettings(c.flavour, c.server, c.region, 0);
    EXPECT_EQ(settings.host, c.host);
    EXPECT_EQ(settings.port, 0u);
    EXPECT_TRUE(settings.user.empty());
    EXPECT_TRUE(settings.password.empty());
    // The timeouts, speed limit and redirect count are the same for every flavour.
    EXPECT_EQ(settings.connectTimeoutSeconds, 90u);
    EXPECT_EQ(settings.lowSpeedTimeSeconds, 60u);
    EXPECT_EQ(settings.lowSpeedLimit, 1000u);
    EXPECT_EQ(settings.maxRedirects, 20u);
  }
  // A nonzero port is carried through untouched.
  EXPECT_EQ(CreateHttpConnectionSettings(2, "", "", 8080).port, 8080u);
}

TEST(HttpConnectionSettingsTest, AmazonSignatureVersion4NeedsARegion) {
  for (uint32_t flavour : {0u, 1u}) {
    try {
      // The region is required even when a Server is given.
      CreateHttpConnectionSettings(flavour, "server.example", "", 0);
      FAIL() << "no error";
    } catch (const Common::Error& error) {
      EXPECT_EQ(error.Code(), 0x2820006u);
      EXPECT_STREQ(error.GetAnsiParameter("content"), "Region is required for Amazon S3");
      EXPECT_STREQ(error.Location().function, "CreateHttpConnectionSettings");
    }
  }
  try {
    // Flavour 8 lies past flavours 0 to 7 and gets the same code as an unknown flavour name.
    CreateHttpConnectionSettings(8, "", "", 0);
    FAIL() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.Code(), 0x40021u);
  }
}

}  // namespace
}  // namespace Network::Storage::S3
