// Every signer flavour that a local Swift S3 server speaks (version 4 in the
// header and in the query string, version 2), against that server: buckets,
// objects with metadata, ranged reads, removal, awkward key names, listings
// and a wrong secret.
//
// The server is started with scripts/s3-server.sh for this program, or the
// one running in the folder named by QEL_S3_SCRATCH is used. Without Swift
// the tests are skipped.
#include <gtest/gtest.h>
#include <cctype>

#include <memory>
#include <string>

#include "core/common/error.h"
#include "core/common/guid.h"
#include "core/network/curl_client/curl_client.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/rest/response_receiver.h"
#include "core/network/storage/s3/client/account_logic_amz_v4.h"
#include "core/network/storage/s3/client/account_logic_v2.h"
#include "core/network/storage/s3/client/s3_traits.h"
#include "support/s3_server.h"

// Declares the error source unit that QEL_LOCATION in CodeOf refers to.
QEL_ERROR_SOURCE_UNIT("tests/network/storage/s3/client/s3_server_signing_test");

namespace Network::Storage::S3 {
namespace {

// These are compared directly with what CodeOf returns: a missing object and a refused signature.
constexpr uint32_t kNotFound = 0x40011;
constexpr uint32_t kForbidden = 0x2800193;

// The server of this program: started once, stopped at the end.
::Testing::S3Server& Server() {
  // A function-local static, constructed on first call, so all tests and StopServer share one
  // server.
  static ::Testing::S3Server server;
  return server;
}

class StopServer : public ::testing::Environment {
 public:
  // Runs after every test, so the server is stopped explicitly instead of being left to static
  // destruction.
  void TearDown() override { Server().Stop(); }
};
// Registers during static initialization, before the tests run; googletest owns the object, and
// kStopServer only lets the call stand at namespace scope.
const auto* const kStopServer = ::testing::AddGlobalTestEnvironment(new StopServer);

enum class Flavour { kV4Header, kV4Query, kV2 };

// The first argument to AccountLogicAmzV4 picks header signing (true) or query-string signing
// (false). The secret is a parameter so WrongSecretIsRefused can keep the right access key with a
// wrong secret.
std::shared_ptr<Network::Storage::AccountLogic> MakeSigner(Flavour flavour, const std::string& secret) {
  const ::Testing::S3Server& server = Server();
  switch (flavour) {
    case Flavour::kV4Header:
      return std::make_shared<AccountLogicAmzV4>(true, server.Region(), server.AccessKey(), secret);
    case Flavour::kV4Query:
      return std::make_shared<AccountLogicAmzV4>(false, server.Region(), server.AccessKey(), secret);
    case Flavour::kV2:
      return std::make_shared<AccountLogicAmzV2>(2, server.Region(), server.AccessKey(), secret);
  }
  // Reached only for a value outside the enum.
  return nullptr;
}

std::unique_ptr<ConnectionContext> MakeContext(Flavour flavour, const std::string& secret) {
  Network::Http::ConnectionSettings connection;
  connection.host = Server().Endpoint();
  return std::make_unique<ConnectionContext>(
      MakeSigner(flavour, secret), nullptr, ClientSettings{}, u"", false, nullptr,
      Network::Http::Curl::CreateHttpClient(connection, nullptr),
      std::make_shared<Traits>("x-amz-", "x-amz-meta-"));
}

// Turns a thrown error into its code and success into 0, so tests can compare results with 0u,
// kNotFound or kForbidden.
uint32_t CodeOf(Request& request) {
  try {
    ExecuteChecked(request, QEL_LOCATION);
  } catch (const Common::Error& error) {
    return error.Code();
  }
  return 0;
}

class S3ServerSigning : public ::testing::TestWithParam<Flavour> {
 protected:
  void SetUp() override {
    if (!Server().Available()) GTEST_SKIP() << Server().Why();
    context_ = MakeContext(GetParam(), Server().SecretKey());
    // Unique per run, so a server named by QEL_S3_SCRATCH can be reused.
    Common::Guid guid;
    ASSERT_TRUE(Common::MakeRandomGuid(guid, 0));
    // The test name includes the flavour, so each flavour gets its own bucket; the name is cut to
    // 40 characters. For example, "BucketHeadAnswers/V4Header" plus eight GUID characters becomes
    // "signing-bucketheadanswers-v4header-" followed by those characters. That is at most 8 + 40 +
    // 1 + 8 = 57 characters.
    bucket_ = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()).substr(0, 40) +
              "-" + Common::GuidToString(guid).substr(0, 8);
    // Each character that is not a letter or digit, such as the "/" before the flavour, becomes
    // "-", and letters are lowered.
    for (char& c : bucket_) c = std::isalnum(static_cast<unsigned char>(c)) ? std::tolower(c) : '-';
    bucket_ = "signing-" + bucket_;
    RequestPutNoBody create(*context_, bucket_);
    ASSERT_EQ(CodeOf(create), 0u) << "bucket " << bucket_;
  }

  std::unique_ptr<ConnectionContext> context_;
  std::string bucket_;
};

TEST_P(S3ServerSigning, BucketHeadAnswers) {
  RequestHead head(*context_, bucket_);
  EXPECT_EQ(CodeOf(head), 0u);
  EXPECT_EQ(head.GetStatus(), 200u);
}

TEST_P(S3ServerSigning, ObjectsRoundTripUnderAwkwardNames) {
  // Each key holds characters that need percent-encoding in the path and in the signature, and the
  // last one is a nested UTF-8 name.
  const std::string keys[] = {
      "plain.txt", "with blanks  in it", "dollar$sign", "paren(1)", "comma,list", "colon:name",
      "equals=sign", "quote'mark", "plus+amp&semi;at@star*pct%tilde~",
      "dir/sub/\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"};
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    const std::string resource = bucket_ + "/" + key;
    // Adding the key makes each body unique and still leaves "0123456789" at the start for the
    // ranged read.
    const std::string body = "0123456789:" + key;

    RequestPutFromExternalBuffer put(*context_, body.data(), body.size(), resource);
    put.SetHeader("x-amz-meta-vorlanesize", std::to_string(body.size()));
    ASSERT_EQ(CodeOf(put), 0u);

    RequestHead head(*context_, resource);
    ASSERT_EQ(CodeOf(head), 0u);
    EXPECT_EQ(head.GetResponseHeaders().at("x-amz-meta-vorlanesize"), std::to_string(body.size()));
    EXPECT_EQ(head.GetResponseHeaders().at("content-length"), std::to_string(body.size()));

    auto receiver = std::make_shared<ResponseToSelfBufferReceiver>();
    RequestGet get(*context_, resource, receiver);
    // Ranges are inclusive, so bytes 2 to 5 are four bytes, "2345", and the server answers 206
    // Partial Content.
    get.SetHeader("Range", "bytes=2-5");
    ASSERT_EQ(CodeOf(get), 0u);
    EXPECT_EQ(get.GetStatus(), 206u);
    EXPECT_EQ(std::string(receiver->GetData(), receiver->GetSize()), "2345");

    RequestDelete remove(*context_, resource);
    EXPECT_EQ(CodeOf(remove), 0u);
    RequestHead gone(*context_, resource);
    EXPECT_EQ(CodeOf(gone), kNotFound);
  }
}

// The server reads header values without the blanks around them.
TEST_P(S3ServerSigning, HeaderValuesWithOuterAndInnerBlanks) {
  // The PUT succeeding shows the signature matches what the server computes for these values. The
  // HEAD shows the outer blanks trimmed and the inner double blank kept.
  const std::string body = "x";
  RequestPutFromExternalBuffer put(*context_, body.data(), body.size(), bucket_ + "/blanks");
  put.SetHeader("x-amz-meta-spaced", "  two  words ");
  put.SetHeader("Content-Type", "text/plain ");
  ASSERT_EQ(CodeOf(put), 0u);
  RequestHead head(*context_, bucket_ + "/blanks");
  ASSERT_EQ(CodeOf(head), 0u);
  EXPECT_EQ(head.GetResponseHeaders().at("x-amz-meta-spaced"), "two  words");
}

TEST_P(S3ServerSigning, ListingSignsItsQueryParameters) {
  const std::string body = "x";
  for (const char* key : {"a b/one", "a b/two", "a b/sub/three", "other"}) {
    RequestPutFromExternalBuffer put(*context_, body.data(), body.size(), bucket_ + "/" + key);
    ASSERT_EQ(CodeOf(put), 0u) << key;
  }
  auto receiver = std::make_shared<ResponseToSelfBufferReceiver>();
  RequestGet list(*context_, bucket_, receiver);
  // The blank in the prefix and marker must be encoded the same way in the URL and in what is
  // signed, or the server refuses the request.
  list.SetQueryParameter("prefix", "a b/");
  list.SetQueryParameter("delimiter", "/");
  list.SetQueryParameter("max-keys", "1000");
  list.SetQueryParameter("marker", "a b/one");
  ASSERT_EQ(CodeOf(list), 0u);
  const std::string document = receiver->GetBody();
  // The marker skips "a b/one", the delimiter folds "a b/sub/three" into the prefix "a b/sub/",
  // and the prefix leaves out "other".
  EXPECT_NE(document.find("<Key>a b/two</Key>"), std::string::npos);
  EXPECT_NE(document.find("<Prefix>a b/sub/</Prefix>"), std::string::npos);
  EXPECT_EQ(document.find("<Key>a b/one</Key>"), std::string::npos);  // before the marker
  EXPECT_EQ(document.find("other"), std::string::npos);
}

TEST_P(S3ServerSigning, WrongSecretIsRefused) {
  // Same access key, wrong secret: both a read and a write must be refused with kForbidden.
  auto wrong = MakeContext(GetParam(), "not-the-secret");
  RequestHead head(*wrong, bucket_);
  EXPECT_EQ(CodeOf(head), kForbidden);
  RequestPutNoBody put(*wrong, bucket_ + "/k");
  EXPECT_EQ(CodeOf(put), kForbidden);
}

INSTANTIATE_TEST_SUITE_P(Flavours, S3ServerSigning,
                         ::testing::Values(Flavour::kV4Header, Flavour::kV4Query, Flavour::kV2),
                         [](const ::testing::TestParamInfo<Flavour>& info) {
                           // Gives each flavour a readable suffix in the test names; the empty
                           // name after the switch is reached only for a value outside the enum.
                           switch (info.param) {
                             case Flavour::kV4Header: return "V4Header";
                             case Flavour::kV4Query: return "V4Query";
                             case Flavour::kV2: return "V2";
                           }
                           return "";
                         });

}  // namespace
}  // namespace Network::Storage::S3
