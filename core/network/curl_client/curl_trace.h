// libcurl's own account of a transfer, written to the program's trace when
// the environment variable CURL_TRACE_LEVEL asks for it (exactly "info",
// "headers", "xml" or "all"; anything else leaves it off):
//
//   level    written                                    prefix
//   info     libcurl's messages                         "* "
//   headers  + header lines in and out                  "<= "  ">= "
//   xml      + bodies that are XML documents, in full;  "<== " "==> "
//            any other body as one line "...\n"
//   all      + every body piece and TLS record piece    "<=== " "===> "
//
// Lines go to the trace sink with level 2 and flags 0 whatever the program's
// own trace level is. Credentials never reach the trace: signatures and
// Basic credentials are replaced by "<redacted>" (key ids and scopes stay).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <curl/curl.h>

namespace Network::Http::Curl {

class CurlTrace {
 public:
  enum Level { kOff = 0, kInfo = 1, kHeaders = 2, kXml = 3, kAll = 4 };

  // Reads CURL_TRACE_LEVEL anew; when on, makes `handle` report to this
  // trace.
  explicit CurlTrace(CURL* handle);
  ~CurlTrace();

  CurlTrace(const CurlTrace&) = delete;
  CurlTrace& operator=(const CurlTrace&) = delete;

  int GetLevel() const { return level_; }

  // One piece that libcurl reports.
  void Write(curl_infotype type, const char* data, size_t size);

 private:
  struct Body {
    bool done = false;  // nothing more of this body is written
    bool xml = false;   // this body is written in full
  };

  static int OnDebug(CURL* handle, curl_infotype type, char* data, size_t size, void* self);
  void WriteBody(const char* prefix, Body& body, std::string_view data);

  CURL* handle_ = nullptr;
  int level_ = kOff;
  Body received_;
  Body sent_;
};

// `text` with every credential replaced by "<redacted>": the value of any
// "Signature=" (the version-4 Authorization header, X-Amz-Signature and
// Signature query parameters), Basic credentials, and the signature after
// the key id of "Authorization: <scheme> <key id>:<signature>".
std::string RedactCredentials(std::string_view text);

}  // namespace Network::Http::Curl
