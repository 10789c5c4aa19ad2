// The four S3 signers on real request objects: which headers and query
// parameters they add, what they sign, and the published version-2 example.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/rest/response_receiver.h"
#include "core/network/storage/common/rest/signature_algorithms.h"
#include "core/network/storage/s3/client/account_logic_amz_v4.h"
#include "core/network/storage/s3/client/account_logic_v2.h"
#include "core/network/storage/s3/client/s3_traits.h"
#include "core/network/storage/s3/client/signature_v2.h"

namespace Network::Storage::S3 {
namespace {

constexpr char kKeyId[] = "AKIAIOSFODNN7EXAMPLE";
constexpr char kSecret[] = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
constexpr char kTimestamp[] = "20240229T235907Z";
constexpr char kEmptyHash[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::unique_ptr<ConnectionContext> MakeContext(std::shared_ptr<Network::Storage::AccountLogic> logic,
                                               const char* headerPrefix = "x-amz-",
                                               const char* metadataPrefix = "x-amz-meta-") {
  return std::make_unique<ConnectionContext>(std::move(logic), nullptr, ClientSettings{}, u"", false,
                                             nullptr, nullptr,
                                             std::make_shared<Traits>(headerPrefix, metadataPrefix));
}

std::string Header(const Request& request, const std::string& name) {
  auto found = request.GetHeaders().find(name);
  return found == request.GetHeaders().end() ? "<none>" : found->second;
}

std::string Query(const Request& request, const std::string& name) {
  auto found = request.GetQueryParameters().find(name);
  return found == request.GetQueryParameters().end() ? "<none>" : found->second;
}

// What Execute adds before it signs.
void PrepareAsExecuteDoes(Request& request) { request.SetHeader("Accept", ""); }

TEST(AccountLogicAmzV4, HeaderFormSignsPayloadDateAndHost) {
  auto logic = std::make_shared<AccountLogicAmzV4>(true, "us-east-1", kKeyId, kSecret);
  auto context = MakeContext(logic);
  RequestHead head(*context, "bucket/key");
  PrepareAsExecuteDoes(head);
  logic->SignAt(head, "s3.example.com", kTimestamp);

  EXPECT_EQ(Header(head, "x-amz-date"), kTimestamp);
  EXPECT_EQ(Header(head, "x-amz-content-sha256"), kEmptyHash);
  const std::string authorization = Header(head, "Authorization");
  const std::string expectedStart =
      "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20240229/us-east-1/s3/aws4_request, "
      "SignedHeaders=host;user-agent;x-amz-content-sha256;x-amz-date, Signature=";
  ASSERT_EQ(authorization.substr(0, expectedStart.size()), expectedStart);
  EXPECT_EQ(authorization.size(), expectedStart.size() + 64);
  EXPECT_TRUE(head.GetQueryParameters().empty());
}

TEST(AccountLogicAmzV4, HeaderFormHashesTheBody) {
  auto logic = std::make_shared<AccountLogicAmzV4>(true, "us-east-1", kKeyId, kSecret);
  auto context = MakeContext(logic);
  const char body[] = "hello";
  RequestPutFromExternalBuffer put(*context, body, 5, "bucket/key");
  logic->SignAt(put, "s3.example.com", kTimestamp);
  EXPECT_EQ(Header(put, "x-amz-content-sha256"), ToHexLower(GetSha256().Compute(body, 5)));
}

TEST(AccountLogicAmzV4, QueryFormAddsParametersAndNoHeaders) {
  auto logic = std::make_shared<AccountLogicAmzV4>(false, "eu-west-1", kKeyId, kSecret);
  auto context = MakeContext(logic);
  RequestGet get(*context, "bucket", std::make_shared<ResponseToSelfBufferReceiver>());
  PrepareAsExecuteDoes(get);
  get.SetQueryParameter("prefix", "dir/");
  logic->SignAt(get, "127.0.0.1:9000", kTimestamp);

  EXPECT_EQ(Header(get, "x-amz-date"), "<none>");
  EXPECT_EQ(Header(get, "x-amz-content-sha256"), "<none>");
  EXPECT_EQ(Header(get, "Authorization"), "<none>");
  EXPECT_EQ(Query(get, "X-Amz-Algorithm"), "AWS4-HMAC-SHA256");
  EXPECT_EQ(Query(get, "X-Amz-Credential"), "AKIAIOSFODNN7EXAMPLE/20240229/eu-west-1/s3/aws4_request");
  EXPECT_EQ(Query(get, "X-Amz-Date"), kTimestamp);
  EXPECT_EQ(Query(get, "X-Amz-Expires"), "3600");
  EXPECT_EQ(Query(get, "X-Amz-SignedHeaders"), "host;user-agent");
  EXPECT_EQ(Query(get, "X-Amz-Signature").size(), 64u);
  EXPECT_EQ(Query(get, "prefix"), "dir/");
}

TEST(AccountLogicAmzV4, RegionGoesIntoScopeAndKey) {
  AccountLogicAmzV4 regional(true, "us-east-1", kKeyId, kSecret);
  AccountLogicAmzV4 regionless(true, "no-region", kKeyId, kSecret);
  EXPECT_EQ(regionless.GetRegion(), "no-region");
  auto sign = [](const AccountLogicAmzV4& logic) {
    return logic.ComputeSignature("HEAD", "/b", {}, {}, "h", kTimestamp, [] { return std::string(kEmptyHash); })
        .headers.back()
        .second;
  };
  const std::string a = sign(regional), b = sign(regionless);
  EXPECT_NE(b.find("/20240229/no-region/s3/aws4_request,"), std::string::npos);
  EXPECT_NE(a.substr(a.size() - 64), b.substr(b.size() - 64));
}

TEST(S3AccountLogic, ResourcePathIsPathStyle) {
  AccountLogicAmzV4 v4(true, "r", kKeyId, kSecret);
  AccountLogicAmzV2 v2(2, "r", kKeyId, kSecret);
  for (const Network::Storage::AccountLogic* logic : {static_cast<Network::Storage::AccountLogic*>(&v4),
                                                     static_cast<Network::Storage::AccountLogic*>(&v2)}) {
    EXPECT_EQ(logic->GetResourcePath("b/k"), "/b/k");
    EXPECT_EQ(logic->GetResourcePath("/b/k"), "/b/k");
    EXPECT_EQ(logic->GetResourcePath(""), "/");
  }
}

TEST(AccountLogicAmzV2, PublishedExample) {
  auto logic = std::make_shared<AccountLogicAmzV2>(2, "us-east-1", kKeyId, kSecret);
  auto context = MakeContext(logic);
  RequestGet get(*context, "johnsmith/photos/puppy.jpg", std::make_shared<ResponseToSelfBufferReceiver>());
  PrepareAsExecuteDoes(get);
  logic->SignAt(get, "Tue, 27 Mar 2007 19:36:42 +0000");
  EXPECT_EQ(Header(get, "Date"), "Tue, 27 Mar 2007 19:36:42 +0000");
  EXPECT_EQ(Header(get, "Authorization"), "AWS AKIAIOSFODNN7EXAMPLE:bWq2s1WEIj+Ydj0vQ697zp+IXMU=");
}

constexpr char kDate[] = "Thu, 29 Feb 2024 23:59:07 GMT";

struct SignerCase {
  const char* name;
  std::shared_ptr<AccountLogicV2Base> logic;
  const char* headerPrefix;
};

// The string to sign of `request` after the signer set its Date.
std::string StringToSign(AccountLogicV2Base& logic, Request& request) {
  logic.SignAt(request, kDate);
  return BuildStringToSignV2(request, logic.GetOptions());
}

TEST(AccountLogicV2, StringToSignPerFlavour) {
  auto amz = std::make_shared<AccountLogicAmzV2>(2, "us-east-1", kKeyId, kSecret);
  auto exoscale = std::make_shared<AccountLogicAmzV2>(5, "ch-gva-2", kKeyId, kSecret);
  auto mudoh = std::make_shared<AccountLogicMudoh>("ignored", kKeyId, kSecret);
  auto amzContext = MakeContext(amz), exoscaleContext = MakeContext(exoscale);
  auto mudohContext = MakeContext(mudoh, "x-oss-", "x-oss-meta-");

  RequestDelete remove(*amzContext, "b/k");
  EXPECT_EQ(StringToSign(*amz, remove), std::string("DELETE\n\n\n") + kDate + "\n/b/k");

  const char document[] = "<Delete/>";
  for (auto [logic, context, resource] :
       {std::tuple{amz, amzContext.get(), "/b?delete"}, std::tuple{exoscale, exoscaleContext.get(), "/b?delete="}}) {
    RequestPost post(*context, document, sizeof document - 1, "b");
    post.SetQueryParameter("delete", "");
    post.SetHeader("Content-MD5", "md5==");
    post.SetHeader("Content-Type", "text/xml");
    EXPECT_EQ(StringToSign(*logic, post), std::string("POST\nmd5==\ntext/xml\n") + kDate + "\n" + resource);
  }

  RequestGet list(*amzContext, "b", std::make_shared<ResponseToSelfBufferReceiver>());
  list.SetQueryParameter("prefix", "p");
  list.SetQueryParameter("delimiter", "/");
  list.SetQueryParameter("max-keys", "1000");
  EXPECT_EQ(StringToSign(*amz, list), std::string("GET\n\n\n") + kDate + "\n/b");

  // The key as it is sent, or as it is for the variant that signs it raw.
  RequestHead encoded(*amzContext, "b/a b");
  EXPECT_EQ(StringToSign(*amz, encoded), std::string("HEAD\n\n\n") + kDate + "\n/b/a%20b");
  RequestHead raw(*mudohContext, "b/a b");
  EXPECT_EQ(StringToSign(*mudoh, raw), std::string("HEAD\n\n\n") + kDate + "\n/b/a b");
}

TEST(AccountLogicV2, ProviderHeadersFollowTheDialectPrefix) {
  auto amz = std::make_shared<AccountLogicAmzV2>(2, "us-east-1", kKeyId, kSecret);
  auto iij = std::make_shared<AccountLogicIIJ>("us-east-1", kKeyId, kSecret);
  auto mudoh = std::make_shared<AccountLogicMudoh>("us-east-1", kKeyId, kSecret);
  auto amzContext = MakeContext(amz);
  auto iijContext = MakeContext(iij, "x-iijgio-", "x-iijgio-meta-");
  auto mudohContext = MakeContext(mudoh, "x-oss-", "x-oss-meta-");

  RequestPutNoBody copy(*amzContext, "b/k2");
  copy.SetHeader("x-amz-metadata-directive", "REPLACE");
  copy.SetHeader("X-Amz-Copy-Source", "/b/k1");
  copy.SetHeader("x-amz-meta-vorlanesize", "12");
  copy.SetHeader("x-amz-meta-empty", "");
  EXPECT_EQ(StringToSign(*amz, copy), std::string("PUT\n\n\n") + kDate +
                                          "\nx-amz-copy-source:/b/k1\nx-amz-meta-empty:\n"
                                          "x-amz-meta-vorlanesize:12\nx-amz-metadata-directive:REPLACE\n/b/k2");

  RequestHead iijHead(*iijContext, "b/k");
  iijHead.SetHeader("x-amz-meta-a", "1");
  iijHead.SetHeader("X-IIJGIO-Meta-B", "2");
  EXPECT_EQ(StringToSign(*iij, iijHead), std::string("HEAD\n\n\n") + kDate + "\nx-iijgio-meta-b:2\n/b/k");

  RequestHead ossHead(*mudohContext, "b/k");
  ossHead.SetHeader("x-oss-meta-c", "3");
  ossHead.SetHeader("x-amz-meta-a", "1");
  EXPECT_EQ(StringToSign(*mudoh, ossHead), std::string("HEAD\n\n\n") + kDate + "\nx-oss-meta-c:3\n/b/k");
}

TEST(AccountLogicV2, WordsRegionsAndOptions) {
  AccountLogicAmzV2 amz(7, "us-west-2", kKeyId, kSecret);
  AccountLogicAmzV2 exoscale(5, "ch-gva-2", kKeyId, kSecret);
  AccountLogicIIJ iij("us-west-2", kKeyId, kSecret);
  AccountLogicMudoh mudoh("us-west-2", kKeyId, kSecret);
  const std::tuple<const AccountLogicV2Base*, const char*, const char*, uint32_t> cases[] = {
      {&amz, "AWS", "us-west-2", 0},
      {&exoscale, "AWS", "ch-gva-2", kV2DeleteWithEquals},
      {&iij, "IIJGIO", "JP-WEST1", 0},
      {&mudoh, "OSS", "cn-hongkong", kV2UnencodedResource},
  };
  for (const auto& [logic, word, region, options] : cases) {
    EXPECT_STREQ(logic->GetWord(), word);
    EXPECT_EQ(logic->GetRegion(), region);
    EXPECT_EQ(logic->GetOptions(), options) << word;
  }
  EXPECT_EQ(amz.GetFlavour(), 7u);

  auto signer = std::make_shared<AccountLogicIIJ>("r", kKeyId, kSecret);
  auto context = MakeContext(signer, "x-iijgio-", "x-iijgio-meta-");
  RequestHead head(*context, "b/k");
  signer->SignAt(head, kDate);
  const std::string authorization = Header(head, "Authorization");
  EXPECT_EQ(authorization.substr(0, 28), "IIJGIO AKIAIOSFODNN7EXAMPLE:");
  EXPECT_EQ(authorization.size(), 28u + 28u);  // Base64 of 20 bytes
}

TEST(AccountLogicSigners, SecretNeverReachesTheRequest) {
  auto v4Header = std::make_shared<AccountLogicAmzV4>(true, "r", kKeyId, kSecret);
  auto v4Query = std::make_shared<AccountLogicAmzV4>(false, "r", kKeyId, kSecret);
  auto v2 = std::make_shared<AccountLogicAmzV2>(2, "r", kKeyId, kSecret);
  for (const std::shared_ptr<Network::Storage::AccountLogic>& logic :
       {std::shared_ptr<Network::Storage::AccountLogic>(v4Header), std::shared_ptr<Network::Storage::AccountLogic>(v4Query),
        std::shared_ptr<Network::Storage::AccountLogic>(v2)}) {
    auto context = MakeContext(logic);
    RequestHead head(*context, "b/k");
    logic->Sign(head, "h");
    for (const auto& [name, value] : head.GetHeaders()) EXPECT_EQ(value.find("EXAMPLEKEY"), std::string::npos) << name;
    for (const auto& [name, value] : head.GetQueryParameters())
      EXPECT_EQ(value.find("EXAMPLEKEY"), std::string::npos) << name;
  }
}

// One signer serves every request of a mount, from many threads at once.
TEST(AccountLogicSigners, SignConcurrentlyOnOneSigner) {
  AccountLogicAmzV4 v4(true, "us-east-1", kKeyId, kSecret);
  const QueryMap query = {{"acl", ""}, {"prefix", "p"}};
  auto signV4 = [&v4, &query] {
    return v4.ComputeSignature("GET", "/b/k", {}, query, "h", kTimestamp, [] { return std::string(kEmptyHash); })
        .headers.back()
        .second;
  };
  auto signV2 = [&query] {
    HeaderMap headers = {{"Date", kDate}};
    return ComputeAuthorizationV2("AWS", kKeyId, kSecret,
                                  BuildStringToSignV2("GET", "/b/k", query, headers, "x-amz-", 0));
  };
  std::vector<std::string> v4Results(4), v2Results(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 50; ++round) {
        v4Results[i] = signV4();
        v2Results[i] = signV2();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(v4Results[i], signV4());
    EXPECT_EQ(v2Results[i], signV2());
  }
}

}  // namespace
}  // namespace Network::Storage::S3
