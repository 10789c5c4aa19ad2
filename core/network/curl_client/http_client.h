// The HTTP client: one transfer per call, on the calling thread.
//
// A transfer reports into its request: the status and the response headers
// through Request, the body into the request's response stream. HTTP
// statuses are not errors here; a transport failure throws Common::Error
// 0x2260000 | the libcurl result.
#pragma once

#include <string>

#include "core/common/error.h"
#include "core/network/curl_client/http_request.h"
#include "core/network/curl_client/http_streams.h"
#include "core/network/curl_client/ssl_settings.h"

namespace Network::Http {

class Client {
 public:
  virtual ~Client() = default;
  // While a failure is stored every transfer throws a copy of it before it
  // starts; storing the success value lets transfers run again.
  virtual void SetError(const Common::Error& error) = 0;
  virtual void Head(Request& request) = 0;
  virtual void Get(Request& request) = 0;
  virtual void Put(Request& request, InputStream& body) = 0;
  virtual void Post(Request& request, InputStream& body) = 0;
  virtual void Delete(Request& request) = 0;
  // Scheme, host and port that request paths are appended to.
  virtual std::string GetBaseUrl() const = 0;
  // Null for plain HTTP.
  virtual const SslSettings* GetSslSettings() const = 0;
};

}  // namespace Network::Http
