// The HTTP client over libcurl's easy interface.
//
// Each transfer takes a handle from the process-wide pool, runs on the
// calling thread and closes its connection at the end; any number of threads
// may use one client at once. One client exists per mount:
//
//   std::shared_ptr<Network::Http::Client> client =
//       Network::Http::Curl::CreateHttpClient(connection, ssl);  // ssl may be null
//   client->Get(request);
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "core/common/error.h"
#include "core/network/curl_client/connection_settings.h"
#include "core/network/curl_client/curl_processor.h"
#include "core/network/curl_client/http_client.h"
#include "core/network/curl_client/session_factory.h"
#include "core/network/curl_client/ssl_settings.h"

namespace Network::Http::Curl {

// The transport follows at most this many redirects, whatever the settings
// ask, so a redirect loop ends.
inline constexpr uint32_t kMaxRedirects = 20;

// HTTPS with `ssl` (copied), plain HTTP with null.
std::shared_ptr<Network::Http::Client> CreateHttpClient(const ConnectionSettings& connection,
                                                        const SslSettings* ssl);

// The host, with "https://" (TLS settings given) or "http://" in front when it
// names no scheme, and ":port" after it when the port is not 0 and the host
// names none.
std::string BuildBaseUrl(const ConnectionSettings& connection, const SslSettings* ssl);

// `baseUrl` + `path`, with one '/' put between them when neither supplies it
// (an empty path gets none; two slashes stay two).
std::string BuildUrl(const std::string& baseUrl, const std::string& path);

// Plain HTTP.
class Client : public Network::Http::Client {
 public:
  Client(std::shared_ptr<SessionFactory> pool, const ConnectionSettings& connection);

  void SetError(const Common::Error& error) override;
  void Head(Request& request) override;
  void Get(Request& request) override;
  void Put(Request& request, InputStream& body) override;
  void Post(Request& request, InputStream& body) override;
  void Delete(Request& request) override;
  std::string GetBaseUrl() const override;
  const SslSettings* GetSslSettings() const override { return nullptr; }

 private:
  void Transfer(Processor::Method method, Request& request, InputStream* body);

  const std::shared_ptr<SessionFactory> pool_;
  const ConnectionSettings connection_;
  mutable std::mutex mutex_;
  Common::Error error_;  // guarded by mutex_
};

// HTTPS: the same transfers, verified by the TLS settings.
class HttpsClient final : public Client {
 public:
  HttpsClient(std::shared_ptr<SessionFactory> pool, const ConnectionSettings& connection,
              const SslSettings& ssl);
  const SslSettings* GetSslSettings() const override { return &ssl_; }

 private:
  const SslSettings ssl_;
};

}  // namespace Network::Http::Curl
