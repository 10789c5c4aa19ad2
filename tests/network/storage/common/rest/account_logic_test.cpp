/*
 * Checks that GetSignedHost turns a storage URL into the host and port it signs: the scheme's case
 * is ignored, a port matching the scheme's default is dropped, and any path is cut off.
 */
#include "core/network/storage/common/rest/account_logic.h"

#include <gtest/gtest.h>

namespace Network::Storage {
namespace {

TEST(SignedHost, MatchesTheHostHeaderThatLibcurlSends) {
  // A default port drops only under its own scheme: 443 stays under http, and 80 stays under
  // https.
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:8080", "127.0.0.1:8080"},
      {"http://s3.example.com:80", "s3.example.com"},
      {"HTTP://s3.example.com:80", "s3.example.com"},
      {"https://s3.example.com:443", "s3.example.com"},
      {"https://s3.example.com:80", "s3.example.com:80"},
      {"http://s3.example.com:443", "s3.example.com:443"},
      {"http://s3.example.com:8080", "s3.example.com:8080"},
      {"https://s3.example.com/base/path", "s3.example.com"},
      {"http://[::1]:80", "[::1]"},
      {"s3.example.com:9000/x", "s3.example.com:9000"},
      {"s3.example.com", "s3.example.com"},
  };
  // Streaming the URL names the failing case.
  for (const auto& [url, host] : cases) EXPECT_EQ(GetSignedHost(url), host) << url;
}

}  // namespace
}  // namespace Network::Storage
