/*
 * Builds, signs, sends and checks one REST exchange with the store. A Request collects headers and
 * query parameters. Execute has the account logic sign it once, appends the query string to the
 * path and then calls Send, the subclass's single call into the HTTP client, inside a retry loop.
 * That loop restarts the receiver and calls ResetBody before each new attempt. OnStatus, OnHeader
 * and the response stream keep the last attempt's status, lower-cased headers and body on the
 * request. ThrowIfError turns that outcome into a Common::Error, and GetHttpStatus and
 * GetErrorDocument read such errors back.
 */
#include "core/network/storage/common/rest/request.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>

#include "core/common/error_codes.h"
#include "core/common/error_parameters.h"
#include "core/common/message_catalogue.h"
#include "core/common/text_conversion.h"
#include "core/common/thread.h"
#include "core/network/curl_client/http_client.h"
#include "core/network/storage/common/rest/account_logic.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/error_document.h"
#include "core/network/storage/common/rest/object_path.h"
#include "core/network/storage/common/rest/response_receiver.h"
#include "core/network/storage/common/rest/rest_text.h"
#include "core/network/storage/common/rest/signature_algorithms.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/common/rest/request");

namespace Network::Storage {
namespace {

// Status errors use this code with the status in the low 16 bits: 404 becomes 0x2800194, and
// GetHttpStatus masks it back out.
constexpr uint32_t kHttpStatusFacility = 0x2800000;
// A body longer than this is not used as the error message; the status text replaces it.
constexpr size_t kMaxStatusMessageBody = 8192;

// Used when no catalogue is loaded.
constexpr char kDefaultProductName[] = "qel";

// The product name is catalogue message 0 in UTF-8, or the default, followed by a fixed version.
// With no catalogue the result is "qel S3 client, 1.0.1".
std::string MakeUserAgent() {
  std::string product;
  if (const char16_t* text = Common::GetMessageText(0)) Common::Utf16ToUtf8(product, text);
  if (product.empty()) product = kDefaultProductName;
  char version[32];
  snprintf(version, sizeof version, "%u.%u.%u", 1u, 0u, 1u);
  return product + " S3 client, " + version;
}

// These statuses are sent again without waiting. Execute handles 503 separately with a wait, and
// any other status ends the loop.
bool IsRetriedAtOnce(uint64_t status) {
  switch (status) {
    case 500: case 502: case 504: case 506: case 507: case 509:
      return true;
    default:
      return false;
  }
}

// What an error made from an error document carries of it.
constexpr char kServerCodeParameter[] = "serverCode";
constexpr char kSentStatusParameter[] = "sentStatus";

constexpr uint64_t kServiceUnavailable = 503;
constexpr uint64_t kNotFound = 404;

// A CR or LF in a header would end its line on the wire and start another
// of the sender's choosing; values come from settings files and from server
// documents (an ETag), so each is checked before anything is sent.
void RefuseLineBreaks(const HeaderMap& headers, Common::ErrorLocation location) {
  for (const auto& [name, value] : headers) {
    if (name.find_first_of("\r\n") == std::string::npos &&
        value.find_first_of("\r\n") == std::string::npos)
      continue;
    Common::ThrowError(Common::Error(Common::FileError::kInvalidUsage.code,
                                     Common::GetMessageText(Common::FileError::kInvalidUsage.message),
                                     name.c_str(), location));
  }
}

// The error for `status`, which is the answer's own or, for an error
// document inside a 2xx answer, the one its code stands for.
Common::Error MakeStatusError(const Request& request, uint64_t status, Common::ErrorLocation location) {
  // The status & 0xFFFF mask keeps the status within the 16 bits the facility leaves free.
  const uint32_t code = kHttpStatusFacility | static_cast<uint32_t>(status & 0xFFFF);
  std::string body = request.GetReceiver().GetBody();
  // The code is read before the body may be replaced by the status text, so a document longer than
  // 8192 bytes still yields its code.
  const std::optional<std::string> serverCode = ReadErrorCode(body.data(), body.size());
  if (body.empty() || body.size() > kMaxStatusMessageBody) body = "HTTP status code: " + std::to_string(status);
  // Without a code, the message is the narrow body. With one, the body is widened to UTF-16 and
  // the parameters record the code and the request's real status, which for a 2xx error document
  // differs from `status`.
  if (!serverCode) return Common::Error(code, body.c_str(), location);
  return Common::MakeParameterError(
      code, WidenToUtf16(body).c_str(), location,
      {Common::ErrorParameter::Narrow(kServerCodeParameter, serverCode->c_str()),
       Common::ErrorParameter::Number(kSentStatusParameter, request.GetStatus())});
}

}  // namespace

Request::Request(const ConnectionContext& context, const char* method, const std::string& resource,
                 std::shared_ptr<ResponseReceiver> receiver)
    : context_(&context),
      method_(method),
      resourcePath_(context.GetAccountLogic()->GetResourcePath(resource)),
      path_(UrlEncode(resourcePath_, false)),
      receiver_(std::move(receiver)),
      retryWait_(Common::Sleep) {
  // Set at construction, so a caller may still replace it with SetHeader before Execute.
  SetHeader("User-Agent", MakeUserAgent());
}

Request::~Request() = default;

void Request::OnHeader(const std::string& name, const std::string& value) {
  // Names are stored lower-cased, so a repeated header in any case overwrites the earlier one and
  // the last value wins.
  std::string lower = ToLower(name);
  responseHeaders_[lower] = value;
  // A HEAD's Content-Length is the object's size, and no body follows it.
  if (lower == "content-length" && method_ != "HEAD") receiver_->Reserve(ParseUInt64(value));
}

Network::Http::OutputStream& Request::GetResponseStream() { return *receiver_; }

void Request::OnStatus(uint64_t status) {
  status_ = status;
  receiver_->SetStatus(status);
}

// With no body, the digest is of zero bytes. Subclasses with a buffer override this to hash it.
std::vector<uint8_t> Request::ComputeBodyHash(const HashAlgorithm& algorithm) const {
  return algorithm.Compute("", 0);
}

void Request::SetHeader(const std::string& name, const std::string& value) {
  // try_emplace leaves an existing entry's key, and with it the first spelling, untouched; only
  // the value changes.
  auto [it, inserted] = headers_.try_emplace(name, value);
  if (!inserted) it->second = value;
}

void Request::SetQueryParameter(const std::string& key, const std::string& value) {
  auto [it, inserted] = query_.try_emplace(key, value);
  if (!inserted) it->second = value;
}

void Request::SetRetryWait(std::function<void(uint32_t)> wait) { retryWait_ = std::move(wait); }

// Leaves the receiver's data alone: Execute has already called Restart on it when this runs.
void Request::ResetBody() {
  responseHeaders_.clear();
  status_ = 0;
  receiver_->SetStatus(0);
}

void Request::Execute() {
  // The length comes from the body's size, so every attempt announces the whole body; ResetBody
  // rewinds it to match.
  if (Network::Http::InputStream* body = GetRequestBody())
    SetHeader("Content-Length", ToString(body->GetSize()));
  // An empty value makes the client send no Accept header at all.
  SetHeader("Accept", "");

  const ConnectionContext& context = *context_;
  // Once: every attempt carries the same signature, date and headers.
  context.GetAccountLogic()->Sign(*this, GetSignedHost(context.GetHttpClient()->GetBaseUrl()));
  RefuseLineBreaks(headers_, QEL_LOCATION);

  bool first = true;
  // The map is ordered by lower-cased keys and values are encoded leniently. For resource "bucket"
  // with prefix "a b" and delimiter "/", the path becomes "bucket?delimiter=/&prefix=a%20b".
  for (const auto& [key, value] : query_) {
    path_ += first ? (path_.empty() ? "/?" : "?") : "&";
    path_ += key;
    path_ += '=';
    path_ += UrlEncode(value, false);
    first = false;
  }

  // With N retries configured, at most N + 1 attempts are made.
  uint32_t retriesLeft = context.GetClientSettings().RequestRetries;
  for (;;) {
    try {
      Send();
    } catch (const Common::Error& error) {
      // A throwing attempt is recorded rather than propagated, so it can be retried and later
      // thrown by ThrowIfError.
      transportError_ = error;
    }
    // With no retries left, the last attempt's status and error stay on the request as they are.
    if (retriesLeft == 0) return;
    // A 404 is an answer whatever became of its body (receivers refuse it,
    // which ends the transfer with a write error): asking again changes nothing.
    if (status_ == kNotFound) return;
    // A transport failure takes precedence over whatever status arrived; it is retried at once,
    // even after a 503.
    if (transportError_.Succeeded()) {
      if (status_ == kServiceUnavailable) {
        // A receiver that cannot start over ends the request before the wait.
        if (!receiver_->Restart()) return;
        // The wait shrinks as retries run out: 3 left waits 4000 ms, 2 waits 2000 ms and 1 waits
        // 1000 ms. The min with 16 caps the shift so the value fits in 32 bits.
        retryWait_(static_cast<uint32_t>(500ull << std::min(retriesLeft, 16u)));
      } else if (!IsRetriedAtOnce(status_)) {
        return;
      } else if (!receiver_->Restart()) {
        return;
      }
    } else if (!receiver_->Restart()) {
      // Bytes of this attempt already reached a streaming reader: sending again
      // would hand it a second body behind the first one's start.
      return;
    }
    // The previous attempt's headers, status and error are cleared, so the next attempt's outcome
    // stands alone.
    --retriesLeft;
    ResetBody();
    transportError_ = Common::kNoError;
  }
}

RequestHead::RequestHead(const ConnectionContext& context, const std::string& resource)
    : Request(context, "HEAD", resource, std::make_shared<ResponseToSelfBufferReceiver>()) {}

void RequestHead::Send() { GetContext().GetHttpClient()->Head(*this); }

RequestGet::RequestGet(const ConnectionContext& context, const std::string& resource,
                       std::shared_ptr<ResponseReceiver> receiver)
    : Request(context, "GET", resource, std::move(receiver)) {}

void RequestGet::Send() { GetContext().GetHttpClient()->Get(*this); }

RequestPut::RequestPut(const ConnectionContext& context, const std::string& resource)
    : Request(context, "PUT", resource, std::make_shared<ResponseToSelfBufferReceiver>()) {}

void RequestPut::Send() { GetContext().GetHttpClient()->Put(*this, GetBodyStream()); }

RequestPutNoBody::RequestPutNoBody(const ConnectionContext& context, const std::string& resource)
    : RequestPut(context, resource) {}

// Reports zero bytes on every call, which makes the body empty.
size_t RequestPutNoBody::Read(void*, size_t, size_t& done) {
  done = 0;
  return 0;
}

RequestPutFromExternalBuffer::RequestPutFromExternalBuffer(const ConnectionContext& context,
                                                           const void* buffer, uint64_t size,
                                                           const std::string& resource)
    : RequestPut(context, resource), body_(buffer, size) {}

std::vector<uint8_t> RequestPutFromExternalBuffer::ComputeBodyHash(
    const HashAlgorithm& algorithm) const {
  return body_.ComputeHash(algorithm);
}

void RequestPutFromExternalBuffer::ResetBody() {
  RequestPut::ResetBody();
  // Rewinds the caller's buffer so a retry sends it from its first byte.
  body_.Rewind();
}

RequestDelete::RequestDelete(const ConnectionContext& context, const std::string& resource)
    : Request(context, "DELETE", resource, std::make_shared<ResponseToSelfBufferReceiver>()) {}

void RequestDelete::Send() { GetContext().GetHttpClient()->Delete(*this); }

RequestPost::RequestPost(const ConnectionContext& context, const void* buffer, uint64_t size,
                         const std::string& resource)
    : Request(context, "POST", resource, std::make_shared<ResponseToSelfBufferReceiver>()),
      body_(buffer, size) {}

void RequestPost::Send() { GetContext().GetHttpClient()->Post(*this, body_); }

std::vector<uint8_t> RequestPost::ComputeBodyHash(const HashAlgorithm& algorithm) const {
  return body_.ComputeHash(algorithm);
}

void RequestPost::ResetBody() {
  Request::ResetBody();
  body_.Rewind();
}

Common::Error MakeHttpStatusError(const Request& request, Common::ErrorLocation location) {
  return MakeStatusError(request, request.GetStatus(), location);
}

void ThrowIfError(const Request& request, Common::ErrorLocation location) {
  uint64_t status = request.GetStatus();
  // The write error that a 404's refused body leaves behind is no failure
  // of its own: the answer is "not found".
  if (request.GetTransportError().Failed() && status != kNotFound)
    Common::ThrowError(request.GetTransportError());
  // Only a body that is the store's own document is parsed, so a GET of object bytes is never read
  // as an error document.
  if (status >= 200 && status <= 299 && request.IsBodyStoreDocument()) {
    const ResponseReceiver& body = request.GetReceiver();
    if (const std::optional<std::string> code = ReadErrorCode(body.GetData(), body.GetSize()))
      status = GetErrorCodeStatus(*code);
  }
  // 301 is treated like 404. The status error goes inside as the inner error, where GetHttpStatus
  // and GetErrorDocument look for it.
  if (status == 404 || status == 301) {
    Common::Error error = Common::MakeError(Common::FileError::kNotFound, QEL_LOCATION);
    Common::ThrowError(error.AddInnerError(MakeStatusError(request, status, location)));
  }
  if (status == 409) {
    Common::Error error = Common::MakeError(Common::FileError::kAccessDenied, QEL_LOCATION);
    Common::ThrowError(error.AddInnerError(MakeStatusError(request, status, location)));
  }
  // This covers the remaining 3xx, 4xx and 5xx statuses, and the status derived from a 2xx error
  // document.
  if (status > 299) Common::ThrowError(MakeStatusError(request, status, location));
}

void ExecuteChecked(Request& request, Common::ErrorLocation location) {
  request.Execute();
  ThrowIfError(request, location);
}

uint64_t GetHttpStatus(const Common::Error& error) {
  const uint32_t code = error.Code();
  // Steps into the inner error that ThrowIfError puts under these two codes.
  if (code == Common::FileError::kNotFound.code || code == Common::FileError::kAccessDenied.code)
    return GetHttpStatus(error.InnerError());
  // 0x2800194 gives 404. Any code outside the facility, a transport error among them, gives 0.
  return (code & ~uint32_t{0xFFFF}) == kHttpStatusFacility ? code & 0xFFFF : 0;
}

ErrorDocumentAnswer GetErrorDocument(const Common::Error& error) {
  // Walks the error and its inner errors, and returns at the first one whose sentStatus is
  // nonzero.
  for (Common::Error at = error; at.Failed(); at = at.InnerError()) {
    if (const uint64_t sent = at.GetNumberParameter(kSentStatusParameter)) {
      const char* code = at.GetAnsiParameter(kServerCodeParameter);
      return {code ? code : "", sent};
    }
  }
  return {};
}

}  // namespace Network::Storage
