// One REST exchange with the object store.
//
// A request is made on a resource ("container/key"), given headers and query
// parameters, executed once, examined and destroyed, all on one thread:
//
//   RequestHead head(context, "bucket/dir/file");
//   head.SetHeader("Range", "bytes=0-0");
//   ExecuteChecked(head, QEL_LOCATION);   // throws Common::Error on failure
//   head.GetResponseHeaders().at("etag");
//
// Execute has the connection's account logic sign the request once, sends it
// through the connection's HTTP client and retries transport failures and a
// few server statuses; it throws only for failures that are not the server's
// or the transport's. ThrowIfError turns the outcome into a Common::Error.
//
// Header names and query keys compare without regard to case and are sent in
// the order of their lower-cased forms; response header names are stored in
// lower case.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/common/error_location.h"
#include "core/network/curl_client/http_request.h"
#include "core/network/curl_client/http_streams.h"
#include "core/network/storage/common/rest/external_buffer_body.h"

namespace Network::Storage {

class ConnectionContext;
class HashAlgorithm;
class ResponseReceiver;

using HeaderMap = Network::Http::HeaderMap;
using QueryMap = std::map<std::string, std::string, Network::Http::CaseInsensitiveLess>;

class Request : public Network::Http::Request {
 public:
  ~Request() override;

  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  // The URL-encoded resource path; once Execute ran, with the query string.
  const std::string& GetPath() const override { return path_; }
  const HeaderMap& GetHeaders() const override { return headers_; }
  void OnHeader(const std::string& name, const std::string& value) override;
  Network::Http::OutputStream& GetResponseStream() override;
  void OnStatus(uint64_t status) override;

  // The digest of the request body under `algorithm` (of zero bytes for a
  // request without a body).
  virtual std::vector<uint8_t> ComputeBodyHash(const HashAlgorithm& algorithm) const;
  // Signs once and sends, up to 1 + the connection's request retries times:
  // transport failures and statuses 500, 502, 504, 506, 507 and 509 are
  // retried at once, 503 after waiting 500 << retries left ms. Before a retry
  // the receiver starts over, so a failed attempt's body never precedes the
  // good one; a receiver that cannot (its streaming reader already took
  // bytes) ends the request with the failed attempt's outcome. HTTP and
  // transport failures stay on the request for ThrowIfError. A 404 is never
  // retried, with or without a body. Throws 0x4001f naming the header, before
  // anything is sent, when a header holds a CR or LF. Once per request.
  virtual void Execute();
  // One attempt through the connection's HTTP client.
  virtual void Send() = 0;

  // Inserts or replaces; an existing name keeps its first spelling.
  void SetHeader(const std::string& name, const std::string& value);
  void SetQueryParameter(const std::string& key, const std::string& value);

  // Whether the answer's body is the store's own document on the request:
  // every method's but a GET's, whose body may be an object's bytes, and a
  // GET's that its caller marked so (a listing). ThrowIfError reads a 2xx
  // such body that is an error document as that error. Mark before Execute.
  bool IsBodyStoreDocument() const { return method_ != "GET" || bodyIsDocument_; }
  void MarkBodyAsStoreDocument() { bodyIsDocument_ = true; }

  const ConnectionContext& GetContext() const { return *context_; }
  // "HEAD", "GET", "PUT", "DELETE" or "POST".
  const std::string& GetMethod() const { return method_; }
  // The account logic's path of the resource, before URL encoding.
  const std::string& GetResourcePath() const { return resourcePath_; }
  const QueryMap& GetQueryParameters() const { return query_; }
  // Of the last attempt: 0 before any response.
  uint64_t GetStatus() const { return status_; }
  const HeaderMap& GetResponseHeaders() const { return responseHeaders_; }
  // The failure of the last attempt; success when it completed.
  const Common::Error& GetTransportError() const { return transportError_; }
  ResponseReceiver& GetReceiver() const { return *receiver_; }

  // How Execute waits before retrying a busy server; Common::Sleep unless
  // replaced (tests do, to avoid real waits).
  void SetRetryWait(std::function<void(uint32_t milliseconds)> wait);

 protected:
  // `context` must outlive the request.
  Request(const ConnectionContext& context, const char* method, const std::string& resource,
          std::shared_ptr<ResponseReceiver> receiver);

  // The request body, or null when the method sends none.
  virtual Network::Http::InputStream* GetRequestBody() { return nullptr; }
  // Forgets the last attempt's response headers and status; requests with a
  // body also rewind it, so that every attempt sends the whole body.
  virtual void ResetBody();

 private:
  const ConnectionContext* context_;
  std::string method_;
  std::string resourcePath_;
  std::string path_;
  HeaderMap headers_;
  QueryMap query_;
  HeaderMap responseHeaders_;
  std::shared_ptr<ResponseReceiver> receiver_;
  Common::Error transportError_;
  uint64_t status_ = 0;
  bool bodyIsDocument_ = false;
  std::function<void(uint32_t)> retryWait_;
};

class RequestHead final : public Request {
 public:
  RequestHead(const ConnectionContext& context, const std::string& resource);
  void Send() override;
};

class RequestGet final : public Request {
 public:
  // The body goes to `receiver`, which the caller may keep.
  RequestGet(const ConnectionContext& context, const std::string& resource,
             std::shared_ptr<ResponseReceiver> receiver);
  void Send() override;
};

class RequestPut : public Request {
 public:
  void Send() override;
  virtual Network::Http::InputStream& GetBodyStream() = 0;

 protected:
  RequestPut(const ConnectionContext& context, const std::string& resource);
  Network::Http::InputStream* GetRequestBody() override { return &GetBodyStream(); }
};

// A PUT with an empty body (Content-Length 0).
class RequestPutNoBody final : public RequestPut, public Network::Http::InputStream {
 public:
  RequestPutNoBody(const ConnectionContext& context, const std::string& resource);
  Network::Http::InputStream& GetBodyStream() override { return *this; }
  uint64_t GetSize() override { return 0; }
  size_t Read(void* buffer, size_t length, size_t& done) override;
};

// A PUT whose body is the caller's buffer, which must outlive the request.
class RequestPutFromExternalBuffer final : public RequestPut {
 public:
  RequestPutFromExternalBuffer(const ConnectionContext& context, const void* buffer,
                               uint64_t size, const std::string& resource);
  Network::Http::InputStream& GetBodyStream() override { return body_; }
  std::vector<uint8_t> ComputeBodyHash(const HashAlgorithm& algorithm) const override;

 protected:
  void ResetBody() override;

 private:
  ExternalBufferBody body_;
};

class RequestDelete final : public Request {
 public:
  RequestDelete(const ConnectionContext& context, const std::string& resource);
  void Send() override;
};

// A POST whose body is the caller's buffer, which must outlive the request.
class RequestPost final : public Request {
 public:
  RequestPost(const ConnectionContext& context, const void* buffer, uint64_t size,
              const std::string& resource);
  void Send() override;
  std::vector<uint8_t> ComputeBodyHash(const HashAlgorithm& algorithm) const override;

 protected:
  Network::Http::InputStream* GetRequestBody() override { return &body_; }
  void ResetBody() override;

 private:
  ExternalBufferBody body_;
};

// Common::Error 0x2800000 | status. Its message is the response body when
// that is 1 to 8192 bytes long, otherwise "HTTP status code: <status>".
// When the body is an error document (error_document.h), the error carries
// its code and the status it came with (GetErrorDocument).
Common::Error MakeHttpStatusError(const Request& request, Common::ErrorLocation location);

// Throws, in this order: the transport error of the last attempt, unless
// its status was 404; 0x40011 for 404 and 301, 0x40014 for 409 (each with
// the status error inside); the status error for any other status above
// 299. A 2xx whose body is an error document is that error, thrown as the
// status its code stands for would be (GetErrorCodeStatus: a code not
// known here as a 500), where the body is the store's document
// (IsBodyStoreDocument). Does nothing for 0 to 299 otherwise.
void ThrowIfError(const Request& request, Common::ErrorLocation location);

// Execute, then ThrowIfError.
void ExecuteChecked(Request& request, Common::ErrorLocation location);

// The HTTP status behind an error of ThrowIfError: the status error's own,
// or that of the status error inside 0x40011 or 0x40014. 0 for any other
// error, a transport failure among them.
uint64_t GetHttpStatus(const Common::Error& error);

// What the error document behind an error of ThrowIfError said: its code
// ("AccessDenied", "SlowDown", ...) and the status the store sent it with,
// which for a document inside a 2xx answer differs from GetHttpStatus.
// An empty code and status 0 when the error, and its causes, carry none
// (no body, a 404's, which is never read, or another document).
struct ErrorDocumentAnswer {
  std::string code;
  uint64_t sentStatus = 0;
};
ErrorDocumentAnswer GetErrorDocument(const Common::Error& error);

}  // namespace Network::Storage
