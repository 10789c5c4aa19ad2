// A connection context to the local S3 server (support/s3_server.h), signed
// with version 4 in the header and speaking the "x-amz-" vocabulary.
#pragma once

#include <memory>
#include <string>

#include "core/network/curl_client/connection_settings.h"
#include "core/network/curl_client/curl_client.h"
#include "core/network/storage/common/client_settings.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/s3/client/account_logic_amz_v4.h"
#include "core/network/storage/s3/client/s3_traits.h"
#include "support/s3_server.h"

namespace Testing {

// Builds a context for the test server from its endpoint, region and keys, with a curl HTTP
// client, default ClientSettings and S3 traits using the "x-amz-" and "x-amz-meta-" prefixes;
// homePath, administrator and taskManager are passed through unchanged. An unavailable server has
// an empty Endpoint(), so the host would be empty.
inline std::shared_ptr<Network::Storage::ConnectionContext> MakeS3Context(
    const S3Server& server, std::u16string homePath = u"", bool administrator = false,
    std::shared_ptr<Network::Storage::TaskManager> taskManager = nullptr) {
  // Only the host is set; every other connection setting keeps its default.
  Network::Http::ConnectionSettings connection;
  connection.host = server.Endpoint();
  return std::make_shared<Network::Storage::ConnectionContext>(
      std::make_shared<Network::Storage::S3::AccountLogicAmzV4>(true, server.Region(),
                                                                server.AccessKey(),
                                                                server.SecretKey()),
      std::move(taskManager), Network::Storage::ClientSettings(), std::move(homePath),
      administrator, nullptr, Network::Http::Curl::CreateHttpClient(connection, nullptr),
      std::make_shared<Network::Storage::S3::Traits>("x-amz-", "x-amz-meta-"));
}

}  // namespace Testing
