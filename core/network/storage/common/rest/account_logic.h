// Network::Storage::AccountLogic: the request signer of a storage dialect.
//
// The request layer asks it once for the resource path of each request it
// builds, and once per execution to sign the request just before the query
// string is appended to the path and the request is sent:
//
//   Request request(context, "GET", logic.GetResourcePath("bucket/key"), ...);
//   logic.Sign(request, GetSignedHost(client.GetBaseUrl()));  // in Execute
//
// Implementations are immutable after construction: any number of requests
// are signed at the same time on one account logic. The secret a signer
// holds is key material only; it never reaches a request, a trace line or an
// error text.
#pragma once

#include <string>

namespace Network::Storage {

class Request;

class AccountLogic {
 public:
  virtual ~AccountLogic() = default;

  // The request path of `resource` (container/key): "/" + resource, or the
  // resource itself when it already begins with '/'. Not yet URL-encoded.
  virtual std::string GetResourcePath(const std::string& resource) const = 0;

  // Adds the signature (headers or query parameters) to `request`. `host` is
  // the host name alone or host:port, as GetSignedHost gives it. Failures of
  // the hash functions pass through as thrown Common::Error values.
  virtual void Sign(Request& request, const std::string& host) const = 0;

  // The region the signer signs for.
  virtual std::string GetRegion() const = 0;
};

// The host text a signature covers, which must equal the "Host" header that
// libcurl sends for `baseUrl`: the base URL without its scheme and without
// any path, and without the port when it is the scheme's default (":80" for
// http, ":443" for https). A text without "://" is taken as the host part
// already; only a path is removed from it.
std::string GetSignedHost(const std::string& baseUrl);

}  // namespace Network::Storage
