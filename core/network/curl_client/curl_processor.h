// One transfer on one libcurl easy handle: sets the transfer's options,
// runs it on the calling thread and feeds status, headers and body back into
// the request. Lives on the caller's stack; ending it frees the header list
// and returns the handle to the pool, also after a failure.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>

#include <curl/curl.h>

#include "core/network/curl_client/connection_settings.h"
#include "core/network/curl_client/http_request.h"
#include "core/network/curl_client/http_streams.h"
#include "core/network/curl_client/ssl_settings.h"

namespace Network::Http::Curl {

class Processor {
 public:
  // `connection` and `ssl` (null for plain HTTP) are borrowed from the client.
  Processor(std::shared_ptr<CURL> handle, Request& request, const ConnectionSettings& connection,
            const SslSettings* ssl);
  ~Processor();

  Processor(const Processor&) = delete;
  Processor& operator=(const Processor&) = delete;

  enum class Method { kHead, kGet, kPut, kPost, kDelete };

  // Sets the options of the method; PUT and POST pull their body from
  // `body` during Perform.
  void SetMethod(Method method, InputStream* body);

  // Sets the common options and runs the transfer. Throws Common::Error
  // 0x2260000 | R when libcurl fails with R, with libcurl's own account as
  // the message; an exception raised by the request or a stream during the
  // transfer aborts it and is rethrown as it was.
  void Perform();

 private:
  static size_t OnWrite(char* data, size_t size, size_t count, void* self);
  static size_t OnRead(char* buffer, size_t size, size_t count, void* self);
  static size_t OnHeader(char* line, size_t size, size_t count, void* self);
  template <typename Value>
  void SetOption(CURLoption option, Value value);
  void ReportStatus();
  void SetHeaders();
  void SetTls();

  std::shared_ptr<CURL> handle_;
  Request& request_;
  const ConnectionSettings& connection_;
  const SslSettings* ssl_;
  InputStream* body_ = nullptr;
  curl_slist* headers_ = nullptr;
  bool statusReported_ = false;
  // What a callback caught; libcurl must not be unwound through.
  std::exception_ptr failure_;
};

}  // namespace Network::Http::Curl
