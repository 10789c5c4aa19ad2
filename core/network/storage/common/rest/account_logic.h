// Network::Storage::AccountLogic: the request signer of a storage dialect.
//
// The request layer asks it once for the resource path of each request it
// builds, and once per execution to sign the request just before the query
// string is appended to the path and the request is sent:
//
//   Request request(context, "GET", logic.GetResourcePath("bucket/key"), ...);
//   logic.Sign(request, "s3.example.com:9000");   // inside Request::Execute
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
  // the part of the client's base URL after "://": the host name alone or
  // host:port. Failures of the hash functions pass through as thrown
  // Common::Error values.
  virtual void Sign(Request& request, const std::string& host) const = 0;

  // The region the signer signs for.
  virtual std::string GetRegion() const = 0;
};

}  // namespace Network::Storage
