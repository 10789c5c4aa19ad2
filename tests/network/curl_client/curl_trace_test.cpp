/*
 * Checks what the curl client writes through the process-wide trace sink as CURL_TRACE_LEVEL
 * changes. A fixture swaps in a capturing sink and runs one GET or POST per call against a
 * scripted local server, then hands back the lines written since the previous call. Tests count
 * lines by prefix to see what each level adds. Other tests check that basic, proxy and signature
 * credentials reach the trace only as "<redacted>", and a table drives RedactCredentials directly.
 */
#include "core/network/curl_client/curl_trace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "core/common/trace_sink.h"
#include "core/network/curl_client/curl_client.h"
#include "scripted_server.h"

namespace Network::Http::Curl {
namespace {

using Testing::BufferBody;
using Testing::Certificate;
using Testing::RecordingRequest;
using Testing::ScriptedServer;

// Collects trace lines for the tests; the mutex lets Write and Take run on different threads.
class CapturingSink : public Common::TraceSink {
 public:
  void Write(uint32_t reserved, uint32_t level, uint32_t flags, uint32_t reserved2,
             const char16_t* line) override {
    std::lock_guard<std::mutex> guard(mutex_);
    // Every trace line from the client is expected at level 2 with no flags; any other value fails
    // the running test.
    EXPECT_EQ(level, 2u);
    EXPECT_EQ(flags, 0u);
    std::string narrow;
    // Keeps the low byte of each UTF-16 unit, which is enough for the ASCII prefixes and strings
    // the tests search for.
    for (; *line; ++line) narrow.push_back(static_cast<char>(*line));
    lines_.push_back(narrow);
  }
  // Errors are not part of what these tests check, so they are dropped.
  void LogError(uint32_t, uint32_t, const Common::Error&) override {}

  // Moves the collected lines out, leaving the vector empty, so the next call returns only lines
  // written after this one.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> guard(mutex_);
    return std::move(lines_);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

ConnectionSettings Settings(const std::string& host) {
  ConnectionSettings settings;
  settings.host = host;
  return settings;
}

// True only when prefix sits at position 0, because rfind starting at 0 can match nowhere else.
bool StartsWith(const std::string& line, const std::string& prefix) { return line.rfind(prefix, 0) == 0; }

size_t Count(const std::vector<std::string>& lines, const std::string& prefix) {
  size_t n = 0;
  // Each match adds its bool as 1.
  for (const std::string& line : lines) n += StartsWith(line, prefix);
  return n;
}

// Joins lines with '|' so a failing expectation shows the whole trace on one line.
std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "|";
  return all;
}

class CurlTraceTest : public ::testing::Test {
 protected:
  // The previous sink comes back in TearDown, and the trace level is unset there too, so a later
  // test does not start traced.
  void SetUp() override { previous_ = Common::SetTraceSink(&sink_); }
  void TearDown() override {
    Common::SetTraceSink(previous_);
    unsetenv("CURL_TRACE_LEVEL");
  }

  // Sets or unsets CURL_TRACE_LEVEL, then runs one request: a GET when postBody is empty,
  // otherwise a POST of postBody. Tests switch levels between calls on the same client, so each
  // request is expected to pick up the current level. A nullptr level unsets the variable, which
  // is a different case from setting it to an empty string.
  std::vector<std::string> Traced(const char* level, const std::string& path,
                                  const std::string& postBody = "") {
    if (level) {
      setenv("CURL_TRACE_LEVEL", level, 1);
    } else {
      unsetenv("CURL_TRACE_LEVEL");
    }
    RecordingRequest request(path);
    if (postBody.empty()) {
      client_->Get(request);
    } else {
      BufferBody body(postBody);
      client_->Post(request, body);
    }
    // A failed request could make an empty trace look like a pass, so the status is checked as
    // well.
    EXPECT_EQ(request.Status(), 200u);
    return sink_.Take();
  }

  CapturingSink sink_;
  Common::TraceSink* previous_ = nullptr;
  ScriptedServer server_;
  // Members initialize in declaration order, so server_ is running before its Host() fills
  // settings_, and settings_ is ready before client_ is built from it.
  ConnectionSettings settings_ = Settings(server_.Host());
  std::shared_ptr<Network::Http::Client> client_ = CreateHttpClient(settings_, nullptr);
};

// Unset, empty, upper case, capitalised, numeric and unknown words all leave the trace empty; only
// the exact lower-case names used below turn it on.
TEST_F(CurlTraceTest, OnlyTheExactLevelNamesSwitchItOn) {
  for (const char* level : {static_cast<const char*>(nullptr), "", "INFO", "Headers", "3", "verbose"}) {
    EXPECT_TRUE(Traced(level, "/xml").empty()) << (level ? level : "(unset)");
  }
}

// Levels run info, headers, xml, all. info writes only lines starting "* ". headers adds request
// lines ">= " and response lines "<= ", but no body lines "<== " or "==> ".
TEST_F(CurlTraceTest, EachLevelAddsToTheOneBelow) {
  std::vector<std::string> info = Traced("info", "/xml");
  EXPECT_GT(Count(info, "* "), 0u);
  EXPECT_EQ(Count(info, "* "), info.size()) << Joined(info);

  std::vector<std::string> headers = Traced("headers", "/xml");
  EXPECT_GT(Count(headers, "* "), 0u);
  EXPECT_GT(Count(headers, ">= GET /xml HTTP/1.1\r\n"), 0u) << Joined(headers);
  EXPECT_GT(Count(headers, "<= HTTP/1.1 200 OK\r\n"), 0u) << Joined(headers);
  EXPECT_EQ(Count(headers, "<== "), 0u);
  EXPECT_EQ(Count(headers, "==> "), 0u);

  // At "xml" an XML body is written whole, any other body as dots, once.
  std::vector<std::string> xml = Traced("xml", "/xml");
  EXPECT_EQ(Count(xml, "<== <?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult/>\n"), 1u)
      << Joined(xml);
  std::vector<std::string> data = Traced("xml", "/headers");
  EXPECT_EQ(Count(data, "<== "), 1u);
  EXPECT_EQ(Count(data, "<== ...\n"), 1u);
  std::vector<std::string> late = Traced("xml", "/latexml");
  EXPECT_EQ(Count(late, "<== "), 1u);
  EXPECT_EQ(Count(late, "<== ...\n"), 1u);
  std::vector<std::string> posted = Traced("xml", "/echo", "<?xml version=\"1.0\"?><Delete/>");
  EXPECT_EQ(Count(posted, "==> <?xml version=\"1.0\"?><Delete/>\n"), 1u) << Joined(posted);
  std::vector<std::string> uploaded = Traced("xml", "/echo", "file data");
  EXPECT_EQ(Count(uploaded, "==> ...\n"), 1u) << Joined(uploaded);

  // At "all" the /headers response body, 42 'x' characters, is written in full rather than as
  // dots.
  std::vector<std::string> all = Traced("all", "/headers");
  EXPECT_EQ(Count(all, "<== " + std::string(42, 'x') + "\n"), 1u) << Joined(all);
}

// At "all" a TLS transfer also writes "===> " and "<=== " lines; at "xml" it writes neither.
TEST_F(CurlTraceTest, TheAllLevelWritesTlsRecords) {
  Certificate certificate;
  ScriptedServer tls(certificate.Cert(), certificate.Key());
  const std::string cert = certificate.Cert();
  SslSettings ssl{std::u16string(cert.begin(), cert.end()), true, true};
  // Replaces the fixture client with one aimed at the TLS server and given the fresh certificate
  // through SslSettings.
  client_ = CreateHttpClient(Settings(tls.Host()), &ssl);
  std::vector<std::string> all = Traced("all", "/xml");
  EXPECT_GT(Count(all, "===> "), 0u);
  EXPECT_GT(Count(all, "<=== "), 0u);
  std::vector<std::string> xml = Traced("xml", "/xml");
  EXPECT_EQ(Count(xml, "===> "), 0u);
  EXPECT_EQ(Count(xml, "<=== "), 0u);
}

// Basic credentials from the settings, and signatures in the query and in an explicit
// Authorization header, must reach the server but never the trace.
TEST_F(CurlTraceTest, CredentialsNeverReachTheTrace) {
  settings_.user = u"admin";
  settings_.password = u"basic-secret";
  setenv("CURL_TRACE_LEVEL", "headers", 1);
  RecordingRequest basic("/echo");
  // settings_ changes after client_ was built from it, so a new client is made to pick up the user
  // and password.
  CreateHttpClient(settings_, nullptr)->Get(basic);
  // The echoed request proves the client sent the encoded credentials, so their absence from the
  // trace below comes from redaction and not from omission.
  ASSERT_NE(basic.Body().find("YWUeuE85PsSktAYfc1YrdwL9"), std::string::npos);  // admin:basic-secret
  std::string traced = Joined(sink_.Take());
  EXPECT_EQ(traced.find("YWUeuE85PsSktAYfc1YrdwL9"), std::string::npos) << traced;
  EXPECT_NE(traced.find(">= GET /echo HTTP/1.1\r\n"), std::string::npos) << traced;
  EXPECT_NE(traced.find("Authorization: Basic <redacted>\r\n"), std::string::npos) << traced;

  RecordingRequest request(
      "/echo?X-Amz-Credential=AKIDEXAMPLE%2F20240101%2Fus-east-1%2Fs3%2Faws4_request"
      "&X-Amz-Signature=query-secret&Signature=v2-secret");
  request.SetHeader("Authorization",
                    "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20240101/us-east-1/s3/aws4_request, "
                    "SignedHeaders=host;x-amz-date, Signature=header-secret");
  client_->Get(request);
  std::string all = Joined(sink_.Take());
  // Each signature value must be gone from every line, while the Credential scope stays readable
  // and each parameter keeps its name with "<redacted>" as value.
  for (const char* secret : {"query-secret", "v2-secret", "header-secret"})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in " << all;
  EXPECT_NE(all.find("Credential=AKIDEXAMPLE/20240101/us-east-1/s3/aws4_request"), std::string::npos) << all;
  EXPECT_NE(all.find("X-Amz-Signature=<redacted>"), std::string::npos) << all;
  EXPECT_NE(all.find("Signature=<redacted>\r\n"), std::string::npos) << all;
}

TEST_F(CurlTraceTest, ProxyCredentialsNeverReachTheTrace) {
  // The scripted server serves as its own proxy: it answers the absolute URL.
  setenv("http_proxy", ("http://user:pass@" + server_.Host()).c_str(), 1);
  // Both spellings are unset so neither can exempt the local host from the proxy.
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  setenv("CURL_TRACE_LEVEL", "headers", 1);
  RecordingRequest request("/echo");
  client_->Get(request);
  // Unset before the assertions, so a failing ASSERT cannot leave the proxy in place for later
  // tests.
  unsetenv("http_proxy");
  // The server saw the encoded user and password, so the header was sent; the trace must show it
  // only redacted.
  ASSERT_NE(request.Body().find("Proxy-Authorization: Basic dXNlcjpwYXNz"), std::string::npos)
      << request.Body();  // user:pass
  std::string traced = Joined(sink_.Take());
  EXPECT_EQ(traced.find("dXNlcjpwYXNz"), std::string::npos) << traced;
  EXPECT_NE(traced.find("Proxy-Authorization: Basic <redacted>\r\n"), std::string::npos) << traced;
}

// Header names match in any case and inside brackets, but a longer name such as
// X-Proxy-Authorization is left alone. Signature parameters lose only their values. SignedHeaders,
// Credential and lines naming a user stay as they are.
TEST(RedactCredentialsTest, EveryFormOfCredential) {
  const std::pair<std::string, std::string> cases[] = {
      {"Authorization: AWS4-HMAC-SHA256 Credential=AK/20240101/eu-west-1/s3/aws4_request, "
       "SignedHeaders=host, Signature=0123abcd\r\n",
       "Authorization: AWS4-HMAC-SHA256 Credential=AK/20240101/eu-west-1/s3/aws4_request, "
       "SignedHeaders=host, Signature=<redacted>\r\n"},
      {"Host: h\r\nauthorization: AWS AKID:c2lnbmF0dXJl\r\nX: y\r\n",
       "Host: h\r\nauthorization: AWS AKID:<redacted>\r\nX: y\r\n"},
      {"Authorization: OSS AKID:c2ln", "Authorization: OSS AKID:<redacted>"},
      {"Authorization: Basic dXNlcjpwYXNz\r\n", "Authorization: Basic <redacted>\r\n"},
      {"Host: h\r\nProxy-Authorization: Basic dXNlcjpwYXNz\r\n",
       "Host: h\r\nProxy-Authorization: Basic <redacted>\r\n"},
      {"[proxy-authorization: Basic dXNlcjpwYXNz]\n", "[proxy-authorization: Basic <redacted>]\n"},
      {"X-Proxy-Authorization: Basic kept\r\n", "X-Proxy-Authorization: Basic kept\r\n"},
      {"Authorization: Bearer token\r\n", "Authorization: Bearer <redacted>\r\n"},
      {"GET /b/k?X-Amz-Date=1&X-Amz-Signature=abc&x=1 HTTP/1.1\r\n",
       "GET /b/k?X-Amz-Date=1&X-Amz-Signature=<redacted>&x=1 HTTP/1.1\r\n"},
      {"Issue another request to this URL: 'http://h/b?AWSAccessKeyId=AK&Signature=s%2Bg'\n",
       "Issue another request to this URL: 'http://h/b?AWSAccessKeyId=AK&Signature=<redacted>'\n"},
      {"X-Amz-SignedHeaders=host;x-amz-date\n", "X-Amz-SignedHeaders=host;x-amz-date\n"},
      {"Server auth using Basic with user 'admin'\n", "Server auth using Basic with user 'admin'\n"},
      // Over HTTP/2 libcurl tells every request header in a message of its own.
      {"h2h3 [authorization: AWS AKID:c2lnbmF0dXJl]\n", "h2h3 [authorization: AWS AKID:<redacted>]\n"},
      {"[HTTP/2] [1] [authorization: Basic dXNlcjpwYXNz]\n",
       "[HTTP/2] [1] [authorization: Basic <redacted>]\n"},
  };
  // Unchanged inputs must come back byte for byte, so the table also shows nothing is
  // over-redacted.
  for (const auto& [text, expected] : cases) EXPECT_EQ(RedactCredentials(text), expected);
}

}  // namespace
}  // namespace Network::Http::Curl
