#include "core/network/curl_client/curl_trace.h"

#include <algorithm>
#include <cctype>

#include "core/common/ascii_case.h"
#include "core/common/text_conversion.h"
#include "core/common/trace.h"

namespace Network::Http::Curl {
namespace {

constexpr uint32_t kTransportTraceLevel = 2;
constexpr uint32_t kTransportTraceFlags = 0;
constexpr char kRedacted[] = "<redacted>";

int ParseLevel(const std::u16string& value) {
  if (value == u"info") return CurlTrace::kInfo;
  if (value == u"headers") return CurlTrace::kHeaders;
  if (value == u"xml") return CurlTrace::kXml;
  if (value == u"all") return CurlTrace::kAll;
  return CurlTrace::kOff;
}

size_t FindNoCase(std::string_view text, std::string_view what, size_t from) {
  auto at = std::search(text.begin() + std::min(from, text.size()), text.end(), what.begin(), what.end(),
                        [](char a, char b) {
                          return Common::ToLowerAscii(a) == Common::ToLowerAscii(b);
                        });
  return at == text.end() ? std::string_view::npos : static_cast<size_t>(at - text.begin());
}

bool EndsValue(char c) {
  return c == '&' || c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' ||
         c == '\'' || c == '<' || c == '>';
}

// Replaces [from, to) of `text` with the redaction mark when it is not empty.
size_t Redact(std::string& text, size_t from, size_t to) {
  if (to <= from) return to;
  text.replace(from, to - from, kRedacted);
  return from + sizeof kRedacted - 1;
}

void RedactSignatureValues(std::string& text) {
  constexpr std::string_view kKey = "signature=";
  size_t at = 0;
  while ((at = FindNoCase(text, kKey, at)) != std::string::npos) {
    size_t from = at + kKey.size();
    size_t to = from;
    while (to < text.size() && !EndsValue(text[to])) ++to;
    at = Redact(text, from, to);
  }
}

// "Authorization: Basic <credentials>" and "Authorization: <scheme> <key
// id>:<signature>"; the version-4 form is covered by its "Signature=".
// Over HTTP/2 libcurl also tells each request header in a message of its
// own, bracketed: "h2h3 [authorization: AWS <key id>:<signature>]".
// "Proxy-Authorization" carries the proxy's user and password (from
// http_proxy=http://user:pass@host) the same way.
void RedactAuthorizationLines(std::string& text) {
  constexpr std::string_view kName = "authorization:";
  constexpr std::string_view kProxy = "proxy-";
  size_t at = 0;
  while ((at = FindNoCase(text, kName, at)) != std::string::npos) {
    size_t nameStart = at;
    if (at >= kProxy.size() && FindNoCase(std::string_view(text).substr(at - kProxy.size(), kProxy.size()), kProxy, 0) == 0)
      nameStart = at - kProxy.size();
    bool bracketed = nameStart > 0 && text[nameStart - 1] == '[';
    bool lineStart = nameStart == 0 || text[nameStart - 1] == '\n' || bracketed;
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    if (!lineStart) {
      at += kName.size();
      continue;
    }
    if (bracketed) {
      size_t close = text.rfind(']', end - 1);
      if (close != std::string::npos && close > at) end = close;
    }
    size_t scheme = text.find_first_not_of(" \t", at + kName.size());
    if (scheme == std::string::npos || scheme >= end) {
      at = end;
      continue;
    }
    size_t schemeEnd = std::min(text.find_first_of(" \t", scheme), end);
    size_t credentials = std::min(text.find_first_not_of(" \t", schemeEnd), end);
    std::string_view schemeName(text.data() + scheme, schemeEnd - scheme);
    std::string_view value(text.data() + credentials, end - credentials);
    if (Common::EqualsIgnoringAsciiCase(schemeName, "basic")) {
      at = Redact(text, credentials, end);
    } else if (FindNoCase(value, kRedacted, 0) != std::string_view::npos) {
      at = end;  // its Signature= is already gone
    } else {
      size_t colon = value.rfind(':');
      at = Redact(text, colon == std::string_view::npos ? credentials : credentials + colon + 1, end);
    }
  }
}

void WriteLine(std::string_view prefix, std::string_view data, std::string_view suffix) {
  std::string line;
  line.reserve(prefix.size() + data.size() + suffix.size());
  line.append(prefix).append(data).append(suffix);
  // Widened byte by byte: libcurl's pieces are not necessarily UTF-8.
  Common::WriteTrace(kTransportTraceLevel, kTransportTraceFlags, 0,
                     Common::WidenToUtf16(line).c_str());
}

}  // namespace

std::string RedactCredentials(std::string_view text) {
  std::string redacted(text);
  RedactSignatureValues(redacted);
  RedactAuthorizationLines(redacted);
  return redacted;
}

CurlTrace::CurlTrace(CURL* handle) {
  level_ = ParseLevel(Common::GetEnvironmentVariable(u"CURL_TRACE_LEVEL"));
  if (level_ == kOff) return;
  handle_ = handle;
  curl_easy_setopt(handle_, CURLOPT_DEBUGDATA, static_cast<void*>(this));
  curl_easy_setopt(handle_, CURLOPT_DEBUGFUNCTION, &CurlTrace::OnDebug);
  curl_easy_setopt(handle_, CURLOPT_VERBOSE, 1L);
}

CurlTrace::~CurlTrace() {
  if (handle_) curl_easy_setopt(handle_, CURLOPT_DEBUGFUNCTION, nullptr);
}

int CurlTrace::OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* self) {
  try {
    static_cast<CurlTrace*>(self)->Write(type, data, size);
  } catch (...) {
    // A trace line that cannot be made is lost; the transfer goes on.
  }
  return 0;
}

void CurlTrace::Write(curl_infotype type, const char* data, size_t size) {
  std::string_view piece(data, size);
  switch (type) {
    case CURLINFO_TEXT:
      if (level_ >= kInfo) WriteLine("* ", RedactCredentials(piece), "");
      break;
    case CURLINFO_HEADER_IN:
      if (level_ >= kHeaders) WriteLine("<= ", RedactCredentials(piece), "");
      break;
    case CURLINFO_HEADER_OUT:
      if (level_ >= kHeaders) WriteLine(">= ", RedactCredentials(piece), "");
      break;
    case CURLINFO_DATA_IN:
      WriteBody("<== ", received_, piece);
      break;
    case CURLINFO_DATA_OUT:
      WriteBody("==> ", sent_, piece);
      break;
    case CURLINFO_SSL_DATA_IN:
      if (level_ >= kAll) WriteLine("<=== ", piece, "");
      break;
    case CURLINFO_SSL_DATA_OUT:
      if (level_ >= kAll) WriteLine("===> ", piece, "");
      break;
    default:
      break;
  }
}

void CurlTrace::WriteBody(const char* prefix, Body& body, std::string_view data) {
  if (level_ < kXml || body.done) return;
  if (level_ == kAll || body.xml) {
    WriteLine(prefix, data, "\n");
    return;
  }
  if (data.substr(0, 15).find("<?xml") != std::string_view::npos) {
    body.xml = true;
    WriteLine(prefix, data, "\n");
  } else {
    body.done = true;
    WriteLine(prefix, "...", "\n");
  }
}

}  // namespace Network::Http::Curl
