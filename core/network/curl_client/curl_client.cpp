/*
 * Builds the HTTP client and its URLs, and runs each request. CreateHttpClient takes the pooled
 * session factory and returns an HttpsClient when TLS settings are given, a plain Client
 * otherwise. Each verb goes through Transfer. Transfer first throws any error stored by SetError,
 * then takes a pooled handle and gives it to a Processor, which sets the method and performs the
 * transfer on the calling thread.
 */
#include "core/network/curl_client/curl_client.h"

#include <utility>

QEL_ERROR_SOURCE_UNIT("core/network/curl_client/curl_client");

namespace Network::Http::Curl {
namespace {

constexpr uint64_t kPoolIdleSeconds = 60;

}  // namespace

std::shared_ptr<Network::Http::Client> CreateHttpClient(const ConnectionSettings& connection,
                                                        const SslSettings* ssl) {
  std::shared_ptr<SessionFactory> pool = SessionFactory::GetInstance(kPoolIdleSeconds);
  if (ssl) return std::make_shared<HttpsClient>(std::move(pool), connection, *ssl);
  return std::make_shared<Client>(std::move(pool), connection);
}

std::string BuildBaseUrl(const ConnectionSettings& connection, const SslSettings* ssl) {
  std::string url = connection.host;
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) {
    url.insert(0, ssl ? "https://" : "http://");
    scheme = url.find("://");
  }
  // The port, if the host names one, follows the "]" of an IPv6 literal.
  size_t hostStart = scheme + 3;
  if (url.compare(hostStart, 1, "[") == 0) hostStart = url.find(']', hostStart);
  if (connection.port != 0 && hostStart != std::string::npos &&
      url.find(':', hostStart) == std::string::npos)
    url += ":" + std::to_string(connection.port);
  return url;
}

std::string BuildUrl(const std::string& baseUrl, const std::string& path) {
  std::string url = baseUrl;
  if (!path.empty() && path.front() != '/' && (url.empty() || url.back() != '/')) url += '/';
  url += path;
  return url;
}

Client::Client(std::shared_ptr<SessionFactory> pool, const ConnectionSettings& connection)
    : pool_(std::move(pool)), connection_(connection) {}

void Client::SetError(const Common::Error& error) {
  std::lock_guard<std::mutex> guard(mutex_);
  error_ = error;
}

void Client::Head(Request& request) { Transfer(Processor::Method::kHead, request, nullptr); }
void Client::Get(Request& request) { Transfer(Processor::Method::kGet, request, nullptr); }
void Client::Put(Request& request, InputStream& body) { Transfer(Processor::Method::kPut, request, &body); }
void Client::Post(Request& request, InputStream& body) { Transfer(Processor::Method::kPost, request, &body); }
void Client::Delete(Request& request) { Transfer(Processor::Method::kDelete, request, nullptr); }

std::string Client::GetBaseUrl() const { return BuildBaseUrl(connection_, GetSslSettings()); }

void Client::Transfer(Processor::Method method, Request& request, InputStream* body) {
  const SslSettings* ssl = GetSslSettings();
  std::shared_ptr<CURL> handle;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Once an error is stored, every later transfer fails here, before any pooled handle is taken.
    if (error_.Failed()) Common::ThrowError(error_);
  }
  handle = pool_->GetSessionHandle();
  Processor processor(std::move(handle), request, connection_, ssl);
  processor.SetMethod(method, body);
  processor.Perform();
}

HttpsClient::HttpsClient(std::shared_ptr<SessionFactory> pool, const ConnectionSettings& connection,
                         const SslSettings& ssl)
    : Client(std::move(pool), connection), ssl_(ssl) {}

}  // namespace Network::Http::Curl
