// The steps of signature version 4 against the examples that AWS publishes
// for S3 (key AKIAIOSFODNN7EXAMPLE, bucket examplebucket, 24 May 2013).
#include "core/network/storage/s3/client/signature_v4.h"

#include <gtest/gtest.h>

#include "core/network/storage/common/rest/signature_algorithms.h"

namespace Network::Storage::S3 {
namespace {

constexpr char kSecret[] = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
constexpr char kHost[] = "examplebucket.s3.amazonaws.com";
constexpr char kTimestamp[] = "20130524T000000Z";
constexpr char kDate[] = "20130524";
constexpr char kRegion[] = "us-east-1";
constexpr char kEmptyHash[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

struct Example {
  const char* name;
  const char* method;
  const char* path;
  std::vector<std::pair<std::string, std::string>> query;
  Network::Http::HeaderMap headers;
  const char* payloadHash;
  const char* signedHeaderList;
  const char* signature;
};

std::string Sign(const Example& example, std::string* canonical = nullptr) {
  SignedHeaderMap signedHeaders = CollectSignedHeaders(example.headers, kHost);
  std::string list = JoinSignedHeaders(signedHeaders);
  EXPECT_EQ(list, example.signedHeaderList) << example.name;
  std::string request =
      BuildCanonicalRequest(example.method, BuildCanonicalUri(example.path),
                            BuildCanonicalQuery(example.query), signedHeaders, list, example.payloadHash);
  if (canonical) *canonical = request;
  return ComputeSignatureV4(kSecret, kDate, kRegion,
                            BuildStringToSignV4(kTimestamp, BuildScopeV4(kDate, kRegion), request));
}

TEST(SignatureV4, PublishedHeaderExamples) {
  const std::string putHash = ToHexLower(GetSha256().Compute("Welcome to Amazon S3.", 21));
  const Example examples[] = {
      {"GET object with Range", "GET", "/test.txt", {},
       {{"Range", "bytes=0-9"}, {"x-amz-content-sha256", kEmptyHash}, {"x-amz-date", kTimestamp}},
       kEmptyHash, "host;range;x-amz-content-sha256;x-amz-date",
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"PUT object with '$' in its name", "PUT", "/test$file.text", {},
       {{"Date", "Fri, 24 May 2013 00:00:00 GMT"},
        {"x-amz-date", kTimestamp},
        {"x-amz-storage-class", "REDUCED_REDUNDANCY"},
        {"x-amz-content-sha256", putHash}},
       putHash.c_str(), "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class",
       "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
      {"GET bucket lifecycle", "GET", "/", {{"lifecycle", ""}},
       {{"x-amz-date", kTimestamp}, {"x-amz-content-sha256", kEmptyHash}},
       kEmptyHash, "host;x-amz-content-sha256;x-amz-date",
       "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
      {"GET bucket listing", "GET", "/", {{"prefix", "J"}, {"max-keys", "2"}},
       {{"x-amz-date", kTimestamp}, {"x-amz-content-sha256", kEmptyHash}},
       kEmptyHash, "host;x-amz-content-sha256;x-amz-date",
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
  };
  for (const Example& example : examples) EXPECT_EQ(Sign(example), example.signature) << example.name;
}

TEST(SignatureV4, PublishedCanonicalRequestOfRangedGet) {
  std::string canonical;
  Sign({"GET object with Range", "GET", "/test.txt", {},
        {{"Range", "bytes=0-9"}, {"x-amz-content-sha256", kEmptyHash}, {"x-amz-date", kTimestamp}},
        kEmptyHash, "host;range;x-amz-content-sha256;x-amz-date", ""},
       &canonical);
  EXPECT_EQ(canonical,
            "GET\n/test.txt\n\n"
            "host:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\n"
            "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
            "x-amz-date:20130524T000000Z\n\n"
            "host;range;x-amz-content-sha256;x-amz-date\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(SignatureV4, PublishedPresignedExample) {
  const std::string scope = BuildScopeV4(kDate, kRegion);
  const std::vector<std::pair<std::string, std::string>> query = {
      {"X-Amz-Algorithm", kAlgorithmV4},
      {"X-Amz-Credential", "AKIAIOSFODNN7EXAMPLE/" + scope},
      {"X-Amz-Date", kTimestamp},
      {"X-Amz-Expires", "86400"},
      {"X-Amz-SignedHeaders", "host"}};
  const std::string canonicalQuery = BuildCanonicalQuery(query);
  EXPECT_EQ(canonicalQuery,
            "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2F"
            "us-east-1%2Fs3%2Faws4_request&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&"
            "X-Amz-SignedHeaders=host");
  SignedHeaderMap headers = CollectSignedHeaders({}, kHost);
  const std::string canonical = BuildCanonicalRequest("GET", BuildCanonicalUri("/test.txt"), canonicalQuery,
                                                      headers, JoinSignedHeaders(headers), kUnsignedPayload);
  EXPECT_EQ(ComputeSignatureV4(kSecret, kDate, kRegion, BuildStringToSignV4(kTimestamp, scope, canonical)),
            "aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404");
}

TEST(SignatureV4, CanonicalUriEncodesEachSegmentStrictly) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"},
      {"/", "/"},
      {"/b/k", "/b/k"},
      {"/b/test$file.text", "/b/test%24file.text"},
      {"/b/a b/c~d", "/b/a%20b/c~d"},
      {"/b/x'(),:=+&?;@*%", "/b/x%27%28%29%2C%3A%3D%2B%26%3F%3B%40%2A%25"},
      {"/b/\xC3\xA9", "/b/%C3%A9"},
      {"/b/dir/", "/b/dir/"},
      {"/b//k", "/b//k"},
  };
  for (const auto& [path, uri] : cases) EXPECT_EQ(BuildCanonicalUri(path), uri) << path;
}

TEST(SignatureV4, CanonicalQuerySortsEncodedNames) {
  // Upper-case letters sort before lower-case ones; an empty value keeps '='.
  EXPECT_EQ(BuildCanonicalQuery({{"prefix", "a b/"}, {"delete", ""}, {"X-Amz-Date", "T"}, {"max-keys", "2"}}),
            "X-Amz-Date=T&delete=&max-keys=2&prefix=a%20b%2F");
  EXPECT_EQ(BuildCanonicalQuery({}), "");
}

TEST(SignatureV4, SignedHeadersSkipEmptyValuesAndTrimBlanks) {
  Network::Http::HeaderMap headers = {
      {"User-Agent", "agent"}, {"Accept", ""}, {"X-Amz-Meta-Note", "  a   b \t c  "}};
  SignedHeaderMap signedHeaders = CollectSignedHeaders(headers, "127.0.0.1:9000");
  EXPECT_EQ(JoinSignedHeaders(signedHeaders), "host;user-agent;x-amz-meta-note");
  EXPECT_EQ(signedHeaders["host"], "127.0.0.1:9000");
  EXPECT_EQ(BuildCanonicalRequest("HEAD", "/b", "", signedHeaders, "l", "p"),
            "HEAD\n/b\n\nhost:127.0.0.1:9000\nuser-agent:agent\nx-amz-meta-note:a b c\n\nl\np");
}

}  // namespace
}  // namespace Network::Storage::S3
