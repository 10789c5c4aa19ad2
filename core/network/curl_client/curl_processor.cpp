#include "core/network/curl_client/curl_processor.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "core/common/ascii_case.h"
#include "core/common/error.h"
#include "core/common/text_conversion.h"
#include "core/network/curl_client/curl_client.h"
#include "core/network/curl_client/curl_trace.h"

QEL_ERROR_SOURCE_UNIT("core/network/curl_client/curl_processor");

namespace Network::Http::Curl {
namespace {

constexpr uint32_t kTransportFacility = 0x2260000;

[[noreturn]] void ThrowCurlError(CURLcode result, const char* message, Common::ErrorLocation location) {
  Common::ThrowError(Common::Error(kTransportFacility | static_cast<uint32_t>(result), message, location));
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

Processor::Processor(std::shared_ptr<CURL> handle, Request& request,
                     const ConnectionSettings& connection, const SslSettings* ssl)
    : handle_(std::move(handle)), request_(request), connection_(connection), ssl_(ssl) {}

Processor::~Processor() { curl_slist_free_all(headers_); }

template <typename Value>
void Processor::SetOption(CURLoption option, Value value) {
  CURLcode result = curl_easy_setopt(handle_.get(), option, value);
  if (result != CURLE_OK) ThrowCurlError(result, curl_easy_strerror(result), QEL_LOCATION);
}

void Processor::SetMethod(Method method, InputStream* body) {
  switch (method) {
    case Method::kHead:
      SetOption(CURLOPT_NOBODY, 1L);
      SetOption(CURLOPT_CUSTOMREQUEST, "HEAD");
      break;
    case Method::kGet:
      SetOption(CURLOPT_HTTPGET, 1L);
      break;
    case Method::kPut:
      body_ = body;
      SetOption(CURLOPT_CUSTOMREQUEST, "PUT");
      SetOption(CURLOPT_READDATA, static_cast<void*>(this));
      SetOption(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body->GetSize()));
      SetOption(CURLOPT_READFUNCTION, &Processor::OnRead);
      SetOption(CURLOPT_UPLOAD, 1L);
      break;
    case Method::kPost:
      body_ = body;
      SetOption(CURLOPT_POST, 1L);
      SetOption(CURLOPT_READDATA, static_cast<void*>(this));
      SetOption(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body->GetSize()));
      // Without the size libcurl streams a POST chunked while the request
      // also carries its Content-Length, and servers refuse the mixture.
      SetOption(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->GetSize()));
      SetOption(CURLOPT_READFUNCTION, &Processor::OnRead);
      break;
    case Method::kDelete:
      SetOption(CURLOPT_CUSTOMREQUEST, "DELETE");
      SetOption(CURLOPT_NOBODY, 1L);
      break;
  }
}

void Processor::Perform() {
  const std::string baseUrl = BuildBaseUrl(connection_, ssl_);
  const std::string url = BuildUrl(baseUrl, request_.GetPath());
  const uint32_t redirects = std::min(connection_.maxRedirects, kMaxRedirects);
  SetOption(CURLOPT_FOLLOWLOCATION, redirects != 0 ? 1L : 0L);
  SetOption(CURLOPT_MAXREDIRS, static_cast<long>(redirects));
  SetOption(CURLOPT_CONNECTTIMEOUT, static_cast<long>(connection_.connectTimeoutSeconds));
  SetOption(CURLOPT_LOW_SPEED_TIME, static_cast<long>(connection_.lowSpeedTimeSeconds));
  SetOption(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(connection_.lowSpeedLimit));
  SetOption(CURLOPT_URL, url.c_str());
  SetOption(CURLOPT_WRITEFUNCTION, &Processor::OnWrite);
  SetOption(CURLOPT_WRITEDATA, static_cast<void*>(this));
  SetOption(CURLOPT_HEADERFUNCTION, &Processor::OnHeader);
  SetOption(CURLOPT_HEADERDATA, static_cast<void*>(this));
  SetOption(CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect must not take a request that started on TLS off it.
  SetOption(CURLOPT_REDIR_PROTOCOLS_STR, Common::EqualsIgnoringAsciiCase(std::string_view(baseUrl).substr(0, 8), "https://") ? "https" : "http,https");
  SetOption(CURLOPT_FORBID_REUSE, 1L);
  // Without it libcurl sets SIGPIPE to ignored and back around every
  // transfer: transfers on several threads race on that process-wide
  // disposition and can leave the host's own handler changed. Library
  // threads block every signal, so a broken connection raises none here.
  SetOption(CURLOPT_NOSIGNAL, 1L);
  // Object keys go out exactly as built: "/./" and "/../" are names here.
  SetOption(CURLOPT_PATH_AS_IS, 1L);
  SetHeaders();
  if (!connection_.user.empty()) {
    SetOption(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    SetOption(CURLOPT_USERNAME, Common::ToUtf8String(connection_.user).c_str());
    SetOption(CURLOPT_PASSWORD, Common::ToUtf8String(connection_.password).c_str());
  }
  if (ssl_) SetTls();
  CurlTrace trace(handle_.get());

  char errorText[CURL_ERROR_SIZE] = {};
  SetOption(CURLOPT_ERRORBUFFER, errorText);
  CURLcode result = curl_easy_perform(handle_.get());
  curl_easy_setopt(handle_.get(), CURLOPT_ERRORBUFFER, nullptr);
  if (failure_) std::rethrow_exception(failure_);
  if (result != CURLE_OK) ThrowCurlError(result, errorText, QEL_LOCATION);
  ReportStatus();
}

void Processor::SetHeaders() {
  curl_slist_free_all(headers_);
  headers_ = nullptr;
  const HeaderMap headers = request_.GetHeaders();
  if (headers.empty()) return;
  for (const auto& [name, value] : headers) {
    // "Name: " with nothing after it makes libcurl send no line for the name
    // and leave out a default of its own (an empty Accept removes Accept).
    std::string line = name + ": " + value;
    curl_slist* appended = curl_slist_append(headers_, line.c_str());
    if (!appended) throw std::bad_alloc();
    headers_ = appended;
  }
  SetOption(CURLOPT_HTTPHEADER, headers_);
}

void Processor::SetTls() {
  SetOption(CURLOPT_SSL_VERIFYPEER, ssl_->verifyPeer ? 1L : 0L);
  SetOption(CURLOPT_SSL_VERIFYHOST, ssl_->verifyHost ? 2L : 0L);
  if (!ssl_->certificateAuthorityBundlePath.empty())
    SetOption(CURLOPT_CAINFO, Common::ToUtf8String(ssl_->certificateAuthorityBundlePath).c_str());
}

void Processor::ReportStatus() {
  long status = 0;
  curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &status);
  request_.OnStatus(static_cast<uint64_t>(status));
  statusReported_ = true;
}

size_t Processor::OnWrite(char* data, size_t size, size_t count, void* self) {
  Processor& processor = *static_cast<Processor*>(self);
  size_t done = 0;
  try {
    processor.request_.GetResponseStream().Write(data, size * count, done);
  } catch (...) {
    processor.failure_ = std::current_exception();
    return 0;
  }
  return done;
}

size_t Processor::OnRead(char* buffer, size_t size, size_t count, void* self) {
  Processor& processor = *static_cast<Processor*>(self);
  size_t done = 0;
  try {
    processor.body_->Read(buffer, size * count, done);
  } catch (...) {
    processor.failure_ = std::current_exception();
    return CURL_READFUNC_ABORT;
  }
  return done;
}

size_t Processor::OnHeader(char* line, size_t size, size_t count, void* self) {
  Processor& processor = *static_cast<Processor*>(self);
  const size_t length = size * count;
  std::string_view text(line, length);
  try {
    // Each response's status line reports its status before its body comes,
    // so a receiver never takes the body of a final 404 for that of the
    // redirect or interim response in front of it.
    if (!processor.statusReported_ || text.starts_with("HTTP/")) processor.ReportStatus();
    size_t colon = text.find(':');
    if (colon == std::string_view::npos) return length;
    std::string_view value = text.substr(colon + 1);
    while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
    while (!value.empty() && IsBlank(value.back())) value.remove_suffix(1);
    processor.request_.OnHeader(std::string(text.substr(0, colon)), std::string(value));
  } catch (...) {
    processor.failure_ = std::current_exception();
    return 0;
  }
  return length;
}

}  // namespace Network::Http::Curl
