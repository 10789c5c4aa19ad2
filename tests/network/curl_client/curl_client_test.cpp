/*
 * Tests the curl-backed HTTP client in three groups: URL building with no connection, transfers
 * against a scripted local server, and TLS verification against a server started with a generated
 * certificate. Every transfer goes through a RecordingRequest, which keeps each status it sees,
 * the received headers in order, and the body, so the assertions read results from it. CodeOf
 * turns a thrown Common::Error into its code, and 0 means the transfer finished without throwing.
 * Fixtures build their server before their client, because the client is created from the server's
 * host.
 */
#include "core/network/curl_client/curl_client.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/common/error.h"
#include "core/network/storage/common/rest/response_receiver.h"
#include "scripted_server.h"

QEL_ERROR_SOURCE_UNIT("tests/network/curl_client/curl_client_test");

namespace Network::Http::Curl {
namespace {

using Testing::BufferBody;
using Testing::Certificate;
using Testing::RecordingRequest;
using Testing::ScriptedServer;

// Only the host and a 20-second connect timeout are set. Tests change the port, maxRedirects or
// credentials on the returned copy.
ConnectionSettings Settings(const std::string& host) {
  ConnectionSettings settings;
  settings.host = host;
  settings.connectTimeoutSeconds = 20;
  return settings;
}

// The code of the error `action` throws, 0 when it throws none.
template <typename Action>
uint32_t CodeOf(Action action) {
  try {
    action();
  } catch (const Common::Error& error) {
    return error.Code();
  }
  return 0;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A do-nothing SIGPIPE handler whose address the disposition test compares against.
void Ignore(int) {}

TEST(CurlClientTest, BaseUrlAndUrl) {
  SslSettings ssl;
  struct Case {
    std::string host;
    uint32_t port;
    bool tls;
    std::string url;
  };
  // The scheme comes from the host when it has one, else from whether SSL settings are passed. A
  // port is appended only when it is non-zero and the host has none. So an https host with port
  // 443 and no TLS keeps https and gains ":443", while a host that carries ":9000" ignores 8080.
  const Case cases[] = {
      {"s3.example", 0, true, "https://s3.example"},
      {"s3.example", 8080, false, "http://s3.example:8080"},
      {"http://s3.example:9000", 8080, true, "http://s3.example:9000"},
      {"https://s3.example", 443, false, "https://s3.example:443"},
      {"s3.example:9000", 8080, false, "http://s3.example:9000"},
      // The colons of an IPv6 literal are not a port.
      {"[::1]", 8080, false, "http://[::1]:8080"},
      {"https://[fe80::1]", 9443, false, "https://[fe80::1]:9443"},
      {"[::1]:9000", 8080, false, "http://[::1]:9000"},
  };
  for (const Case& c : cases) {
    ConnectionSettings settings = Settings(c.host);
    settings.port = c.port;
    EXPECT_EQ(BuildBaseUrl(settings, c.tls ? &ssl : nullptr), c.url) << c.host;
  }
  // The join adds a slash only when neither side has one and keeps both when both do. An empty
  // path leaves the base unchanged.
  EXPECT_EQ(BuildUrl("http://h/", "/b/k"), "http://h//b/k");
  EXPECT_EQ(BuildUrl("http://h", "b/k"), "http://h/b/k");
  EXPECT_EQ(BuildUrl("http://h", "/b/k"), "http://h/b/k");
  EXPECT_EQ(BuildUrl("http://h/", "b"), "http://h/b");
  EXPECT_EQ(BuildUrl("http://h", ""), "http://h");
  // The SSL pointer alone decides both the scheme and whether GetSslSettings returns non-null.
  EXPECT_EQ(CreateHttpClient(Settings("h"), &ssl)->GetBaseUrl(), "https://h");
  EXPECT_NE(CreateHttpClient(Settings("h"), &ssl)->GetSslSettings(), nullptr);
  EXPECT_EQ(CreateHttpClient(Settings("h"), nullptr)->GetSslSettings(), nullptr);
}

// server_ is declared before client_, so it is constructed first and Host() is valid in client_'s
// initializer.
class CurlClientServerTest : public ::testing::Test {
 protected:
  ScriptedServer server_;
  std::shared_ptr<Network::Http::Client> client_ = CreateHttpClient(Settings(server_.Host()), nullptr);
};

// Header names keep their trailing space, values lose surrounding blanks, empty values are kept,
// and arrival order is preserved.
TEST_F(CurlClientServerTest, ResponseHeadersAreSplitAndTrimmed) {
  RecordingRequest request("/headers");
  client_->Get(request);
  EXPECT_EQ(request.Status(), 200u);
  EXPECT_EQ(request.Body(), std::string(42, 'x'));
  using Header = std::pair<std::string, std::string>;
  std::vector<Header> expected = {
      {"Content-Length", "42"}, {"X-Spaced ", "v"}, {"X-Empty", ""}, {"Connection", "close"}};
  EXPECT_EQ(request.received, expected);
}

// The path goes out verbatim: dot segments and percent escapes are not normalized. A header set to
// an empty value is dropped entirely.
TEST_F(CurlClientServerTest, RequestLinesGoOutAsBuilt) {
  RecordingRequest request("/echo/a/../b/./c%20d");
  request.SetHeader("User-Agent", "tester");
  request.SetHeader("Accept", "");  // removes libcurl's default
  request.SetHeader("x-amz-date", "20240101T000000Z");
  client_->Get(request);
  std::string echo = request.Body();
  EXPECT_TRUE(Has(echo, "GET /echo/a/../b/./c%20d HTTP/1.1\r\n")) << echo;
  EXPECT_TRUE(Has(echo, "User-Agent: tester\r\n")) << echo;
  EXPECT_TRUE(Has(echo, "x-amz-date: 20240101T000000Z\r\n")) << echo;
  EXPECT_FALSE(Has(echo, "Accept")) << echo;
}

// Content-Length is set explicitly, and the echo must show it and no chunked encoding. The empty
// PUT checks that a zero-length body also travels this way.
TEST_F(CurlClientServerTest, BodiesTravelWithTheirLengthAndNoChunking) {
  struct Case {
    const char* method;
    std::string body;
  };
  for (const Case& c : {Case{"POST", "<Delete><Object/></Delete>"}, Case{"PUT", "chunk data"}, Case{"PUT", ""}}) {
    SCOPED_TRACE(c.method + (" " + c.body));
    RecordingRequest request("/echo");
    request.SetHeader("Content-Length", std::to_string(c.body.size()));
    BufferBody body(c.body);
    if (std::string(c.method) == "POST") {
      client_->Post(request, body);
    } else {
      client_->Put(request, body);
    }
    std::string echo = request.Body();
    EXPECT_EQ(request.Status(), 200u);
    EXPECT_TRUE(Has(echo, std::string(c.method) + " /echo HTTP/1.1\r\n")) << echo;
    EXPECT_TRUE(Has(echo, "Content-Length: " + std::to_string(c.body.size()) + "\r\n")) << echo;
    EXPECT_FALSE(Has(echo, "chunked")) << echo;
    // The echoed body is everything after the first blank line of the echoed request.
    EXPECT_EQ(echo.substr(echo.find("\r\n\r\n") + 4), c.body);
  }
}

TEST_F(CurlClientServerTest, MethodsWithoutBodies) {
  RecordingRequest head("/headers");
  client_->Head(head);
  EXPECT_EQ(head.Status(), 200u);
  EXPECT_EQ(head.Body(), "");
  RecordingRequest remove("/echo");
  client_->Delete(remove);
  EXPECT_EQ(remove.Status(), 200u);
  // A 404 without a body (HEAD) is a completed transfer.
  RecordingRequest missing("/missing");
  client_->Head(missing);
  EXPECT_EQ(missing.Status(), 404u);
}

// When a GET's 404 carries a body, the transfer throws this code and nothing reaches the body.
// statuses keeps every status seen, so after the redirect the 302 comes first and the 404 last.
TEST_F(CurlClientServerTest, The404BodyEndsTheTransferWithAWriteError) {
  RecordingRequest direct("/missing");
  EXPECT_EQ(CodeOf([&] { client_->Get(direct); }), 0x2260017u);
  EXPECT_EQ(direct.Status(), 404u);
  EXPECT_EQ(direct.Body(), "");
  // Behind a redirect the 404's own status is what the receiver sees, so its
  // body never lands in the caller's buffer.
  char buffer[64] = {};
  RecordingRequest redirected(
      "/redirect?to=/missing",
      std::make_shared<Network::Storage::ResponseToExternalBufferReceiver>(buffer, sizeof buffer));
  EXPECT_EQ(CodeOf([&] { client_->Get(redirected); }), 0x2260017u);
  EXPECT_EQ(redirected.statuses.front(), 302u);
  EXPECT_EQ(redirected.Status(), 404u);
  EXPECT_EQ(redirected.Body(), "");
}

// A redirect loop ends with the same error even when maxRedirects is the largest u32. With 0, the
// 302 itself is the result and no error is thrown.
TEST_F(CurlClientServerTest, RedirectsAreFollowedButLoopsStop) {
  RecordingRequest followed("/redirect?to=/xml");
  client_->Get(followed);
  EXPECT_EQ(followed.Status(), 200u);
  EXPECT_TRUE(Has(followed.Body(), "<ListBucketResult/>"));

  RecordingRequest loop("/loop");
  EXPECT_EQ(CodeOf([&] { client_->Get(loop); }), 0x226002fu);  // too many redirects

  ConnectionSettings unlimited = Settings(server_.Host());
  unlimited.maxRedirects = 0xFFFFFFFF;
  RecordingRequest again("/loop");
  EXPECT_EQ(CodeOf([&] { CreateHttpClient(unlimited, nullptr)->Get(again); }), 0x226002fu);

  ConnectionSettings none = Settings(server_.Host());
  none.maxRedirects = 0;
  RecordingRequest notFollowed("/redirect?to=/xml");
  CreateHttpClient(none, nullptr)->Get(notFollowed);
  EXPECT_EQ(notFollowed.Status(), 302u);
}

// An error thrown inside a receiver Write, a body Read or OnHeader comes out of the call with its
// own code or type, and std::bad_alloc is not converted.
TEST_F(CurlClientServerTest, FailuresInsideCallbacksComeBackAsThemselves) {
  class FailingReceiver : public Network::Storage::ResponseReceiver {
    void Reserve(uint64_t) override {}
    void Write(const void*, size_t, size_t&) override {
      Common::ThrowError(Common::Error(0x40004, QEL_LOCATION));
    }
    const char* GetData() const override { return ""; }
    uint64_t GetSize() const override { return 0; }
    uint64_t Commit() override { return 0; }
    void LeaveSpace(uint64_t) override {}
    bool Restart() override { return true; }
  };
  RecordingRequest request("/xml", std::make_shared<FailingReceiver>());
  EXPECT_EQ(CodeOf([&] { client_->Get(request); }), 0x40004u);

  class FailingBody : public BufferBody {
   public:
    FailingBody() : BufferBody("data") {}
    size_t Read(void*, size_t, size_t&) override { Common::ThrowError(Common::Error(0x40001, QEL_LOCATION)); }
  };
  RecordingRequest upload("/echo");
  FailingBody body;
  EXPECT_EQ(CodeOf([&] { client_->Put(upload, body); }), 0x40001u);

  class FailingRequest : public RecordingRequest {
   public:
    FailingRequest() : RecordingRequest("/headers") {}
    void OnHeader(const std::string&, const std::string&) override { throw std::bad_alloc(); }
  };
  FailingRequest headers;
  EXPECT_THROW(client_->Get(headers), std::bad_alloc);
}

TEST_F(CurlClientServerTest, AStoredErrorStopsTransfersBeforeTheyTakeAHandle) {
  std::shared_ptr<SessionFactory> pool = SessionFactory::GetInstance(60);
  RecordingRequest warmUp("/");
  client_->Get(warmUp);
  // The pool size is read after a warm-up transfer, so a handle created on first use does not skew
  // the comparison.
  size_t pooled = pool->GetPooledCount();
  Common::Error stored(0x40017, QEL_LOCATION);
  client_->SetError(stored);
  RecordingRequest refused("/");
  try {
    client_->Get(refused);
    FAIL() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error, stored);
  }
  // No status was recorded, so the stored error stopped the refused transfer before anything was
  // sent. Resetting to kNoError lets the next one through.
  EXPECT_TRUE(refused.statuses.empty());
  EXPECT_EQ(pool->GetPooledCount(), pooled);
  client_->SetError(Common::kNoError);
  RecordingRequest allowed("/");
  client_->Get(allowed);
  EXPECT_EQ(allowed.Status(), 200u);
}

TEST_F(CurlClientServerTest, BasicCredentialsAreSentAsUtf8) {
  ConnectionSettings settings = Settings(server_.Host());
  settings.user = u"user";
  // The password contains a non-ASCII letter, so it must be encoded as UTF-8 before it is
  // Basic-encoded.
  settings.password = u"p\u00e4ss";
  RecordingRequest request("/echo");
  CreateHttpClient(settings, nullptr)->Get(request);
  // base64("user:p\xc3\xa4ss")
  EXPECT_TRUE(Has(request.Body(), "Authorization: Basic dXNlcjpww6Rzcw==\r\n")) << request.Body();
}

TEST_F(CurlClientServerTest, ThreadsShareOneClient) {
  std::vector<std::thread> threads;
  // Four threads each run five GETs on the single fixture client at once.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this] {
      for (int i = 0; i < 5; ++i) {
        RecordingRequest request("/xml");
        client_->Get(request);
        EXPECT_EQ(request.Status(), 200u);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// The SIGPIPE disposition is process-wide: a transfer that switched it
// while it runs would race with transfers on other threads and with the
// host's own handler.
TEST_F(CurlClientServerTest, TransfersLeaveTheSigpipeDispositionAlone) {
  struct HandlerCheck : RecordingRequest {
    using RecordingRequest::RecordingRequest;
    // Runs during the transfer, so it sees any disposition change made while the transfer is in
    // flight.
    void OnHeader(const std::string& name, const std::string& value) override {
      struct sigaction current {};
      sigaction(SIGPIPE, nullptr, &current);
      if (current.sa_handler != &Ignore) changed = true;
      RecordingRequest::OnHeader(name, value);
    }
    bool changed = false;
  };
  struct sigaction own {}, previous {};
  own.sa_handler = &Ignore;
  sigemptyset(&own.sa_mask);
  // Ignore is installed first so that any change is detectable. The previous disposition is
  // restored at the end.
  ASSERT_EQ(sigaction(SIGPIPE, &own, &previous), 0);
  HandlerCheck request("/xml");
  client_->Get(request);
  EXPECT_EQ(request.Status(), 200u);
  EXPECT_FALSE(request.changed);
  sigaction(SIGPIPE, &previous, nullptr);
}

TEST(CurlClientTest, ARefusedConnectionIsATransportError) {
  Testing::ClosedPort closed;
  // ClosedPort supplies a port with nothing listening. The same request is sent twice: once for
  // the code and once for a non-empty message.
  auto client = CreateHttpClient(Settings("127.0.0.1:" + std::to_string(closed.Port())), nullptr);
  RecordingRequest request("/");
  EXPECT_EQ(CodeOf([&] { client->Get(request); }), 0x2260007u);
  std::u16string message;
  try {
    client->Get(request);
  } catch (const Common::Error& error) {
    message = error.GetMessage();
  }
  EXPECT_FALSE(message.empty());
}

// certificate_ is declared before server_, so the certificate and key files exist when the server
// starts with them. Get builds a fresh client per call with the given SSL settings and returns the
// error code.
class CurlClientTlsTest : public ::testing::Test {
 protected:
  uint32_t Get(const std::string& host, const SslSettings& ssl, std::string path = "/xml") {
    RecordingRequest request(path);
    return CodeOf([&] { CreateHttpClient(Settings(host), &ssl)->Get(request); });
  }

  Certificate certificate_;
  ScriptedServer server_{certificate_.Cert(), certificate_.Key()};
};

TEST_F(CurlClientTlsTest, CertificatesAreVerified) {
  const std::string certPath = certificate_.Cert();
  std::u16string cert(certPath.begin(), certPath.end());
  std::string localhost = "localhost:" + std::to_string(server_.Port());
  struct Case {
    const char* name;
    std::string host;
    SslSettings ssl;
    uint32_t code;
  };
  // server_.Host() is the name the certificate matches, and the "localhost" host is not. The
  // expected codes show which check each setting turns off.
  const Case cases[] = {
      {"no authority given", server_.Host(), {u"", true, true}, 0x226003c},
      {"the authority given", server_.Host(), {cert, true, true}, 0},
      {"a missing authority file", server_.Host(), {cert + u".missing", true, true}, 0x226004d},
      {"a host the certificate does not name", localhost, {cert, true, true}, 0x226003c},
      {"the same with host checks off", localhost, {cert, false, true}, 0},
      {"no peer check", server_.Host(), {u"", true, false}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Get(c.host, c.ssl), c.code) << c.name;
}

TEST_F(CurlClientTlsTest, TheAuthorityPathIsUtf8) {
  // The directory name holds a two-byte UTF-8 letter, so the UTF-16 path finds the file only if it
  // is converted to UTF-8.
  std::filesystem::path directory = std::filesystem::path(certificate_.Directory()) / "caf\xc3\xa9";
  std::filesystem::create_directory(directory);
  std::filesystem::copy_file(certificate_.Cert(), directory / "cert.pem");
  std::u16string path(certificate_.Directory().begin(), certificate_.Directory().end());
  path += u"/caf\u00e9/cert.pem";
  EXPECT_EQ(Get(server_.Host(), {path, true, true}), 0u);
}

TEST_F(CurlClientTlsTest, RedirectsNeverLeaveTls) {
  ScriptedServer plain;
  const std::string certPath = certificate_.Cert();
  std::u16string cert(certPath.begin(), certPath.end());
  std::string target = "http://" + plain.Host() + "/xml";
  // Redirecting to a plain http server fails, while a relative redirect on the same TLS server
  // succeeds.
  EXPECT_EQ(Get(server_.Host(), {cert, true, true}, "/redirect?to=" + target), 0x2260001u);
  EXPECT_EQ(Get(server_.Host(), {cert, true, true}, "/redirect?to=/xml"), 0u);
}

}  // namespace
}  // namespace Network::Http::Curl
