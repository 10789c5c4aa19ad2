// What the HTTP client reads from a request and reports back into it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/network/curl_client/http_streams.h"

namespace Network::Http {

// Header names and query keys compare without regard to the case of ASCII
// letters (Common::LessIgnoringAsciiCase): lower-cased byte by byte, the
// shorter first when one is a prefix of the other.
struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const noexcept;
};

// Request headers, sent in this order; a key keeps the spelling under which
// it was first stored.
using HeaderMap = std::map<std::string, std::string, CaseInsensitiveLess>;

class Request {
 public:
  virtual ~Request() = default;
  // The encoded path and query, appended to the client's base URL.
  virtual const std::string& GetPath() const = 0;
  virtual const HeaderMap& GetHeaders() const = 0;
  // One response header line: the name as received, the value without the
  // blanks at both ends.
  virtual void OnHeader(const std::string& name, const std::string& value) = 0;
  virtual OutputStream& GetResponseStream() = 0;
  // The HTTP status: the first one seen while headers arrive, then the final
  // one once the transfer completed.
  virtual void OnStatus(uint64_t status) = 0;
};

}  // namespace Network::Http
