// Test fixtures for requests: the scripted REST server as a child process on
// a free port of 127.0.0.1 (stopped by its PID), an account logic that signs
// nothing but counts its calls, and a connection context over both.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/network/curl_client/connection_settings.h"
#include "core/network/curl_client/curl_client.h"
#include "core/network/storage/common/client_settings.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/account_logic.h"
#include "core/network/storage/s3/client/s3_traits.h"
#include "support/scripted_server.h"

namespace Network::Storage::Testing {

class ScriptedRestServer : public ::Testing::ScriptedServerProcess {
 public:
  ScriptedRestServer() : ScriptedServerProcess("tests/network/storage/common/rest/scripted_rest_server.py") {}
};

// Paths are taken as they are; Sign only counts.
class CountingAccountLogic : public AccountLogic {
 public:
  std::string GetResourcePath(const std::string& resource) const override { return resource; }
  void Sign(Request&, const std::string& host) const override {
    ++signs;
    signedHost = host;
  }
  std::string GetRegion() const override { return "test-region"; }

  mutable int signs = 0;
  mutable std::string signedHost;
};

inline std::shared_ptr<ConnectionContext> MakeContext(const std::string& host,
                                                      std::shared_ptr<AccountLogic> logic) {
  Network::Http::ConnectionSettings connection;
  connection.host = host;
  return std::make_shared<ConnectionContext>(
      std::move(logic), nullptr, ClientSettings(), u"", false, nullptr,
      Network::Http::Curl::CreateHttpClient(connection, nullptr),
      std::make_shared<S3::Traits>("x-amz-", "x-amz-meta-"));
}

}  // namespace Network::Storage::Testing
