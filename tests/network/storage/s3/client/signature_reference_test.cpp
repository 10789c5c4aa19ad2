// Both signature versions against botocore, an independent implementation:
// the rows below come from reference_signatures.py, which signs the same
// inputs with botocore's S3SigV4Auth, S3SigV4QueryAuth and HmacV1Auth.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/network/storage/common/rest/signature_algorithms.h"
#include "core/network/storage/s3/client/account_logic_amz_v4.h"
#include "core/network/storage/s3/client/account_logic_v2.h"
#include "core/network/storage/s3/client/signature_v2.h"

namespace Network::Storage::S3 {
namespace {

constexpr char kKeyId[] = "AKIDEXAMPLE";
constexpr char kSecret[] = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
constexpr char kHost[] = "127.0.0.1:8080";
constexpr char kRegion[] = "us-east-1";
constexpr char kTimestamp[] = "20240229T235907Z";
constexpr char kDate[] = "Thu, 29 Feb 2024 23:59:07 GMT";

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct V4Row {
  const char* name;
  bool headerForm;
  const char* method;
  const char* path;
  Pairs query;
  Pairs headers;
  std::string body;
  const char* signature;
};

struct V2Row {
  const char* name;
  const char* method;
  const char* resource;
  Pairs query;
  Pairs headers;
  const char* authorization;
};

const V4Row kV4Rows[] = {
    {"HEAD of a bucket", true, "HEAD", "/bucket", {}, {}, "", "3a15ba43ab09c3f2b18adf3dfff8e6ff750efcb4f2f3ec2487ca2272611d3ed6"},
    {"HEAD of a bucket", false, "HEAD", "/bucket", {}, {}, "", "3e9b5ddfc9c368bf09f171ffc22328a331c498245e41d6291998d15f11aa9058"},
    {"PUT with metadata", true, "PUT", "/bucket/dir/file", {}, {{"Content-Length", "5"}, {"x-amz-meta-vorlanesize", "5"}}, "hello", "bce960ce30e04fdb2b8b653cb67ee020da1de7b7cc79f22cb74bde00210263ea"},
    {"PUT with metadata", false, "PUT", "/bucket/dir/file", {}, {{"Content-Length", "5"}, {"x-amz-meta-vorlanesize", "5"}}, "hello", "f065ba3a7f0e964882465d70114d0183ccc7adb198ae0913112be00169ed14d5"},
    {"GET with Range", true, "GET", "/bucket/file", {}, {{"Range", "bytes=0-9"}}, "", "31a21231d408203300c206b69cb0ad65178215fe5e19cfa46a89089df431bb13"},
    {"GET with Range", false, "GET", "/bucket/file", {}, {{"Range", "bytes=0-9"}}, "", "7e925eb143468aec3ca0ece6372286331513a12586b99de9df191d797fb863e8"},
    {"key with blanks and lenient characters", true, "GET", "/bucket/a b/$'(),:=.txt", {}, {}, "", "193cf3ab5ca5c46c7be53a04161eec0f25e7f82457d40b6ba904eb212d8eb4a6"},
    {"key with blanks and lenient characters", false, "GET", "/bucket/a b/$'(),:=.txt", {}, {}, "", "219cf642947c6af46e79f9eb1af72b2132025d7519cf5170271d2e44c5ca1ada"},
    {"key with reserved characters", true, "DELETE", "/bucket/x+y&z?;@*%~", {}, {}, "", "749083586b3a6320bcaa718ebe7658fd4bd6337d51daab77603248d60783d599"},
    {"key with reserved characters", false, "DELETE", "/bucket/x+y&z?;@*%~", {}, {}, "", "422ac99640903598a5ea00400b8ee860f53b9a3e5b6f2d9eb365731e0f3ee5db"},
    {"key with non-ASCII characters", true, "GET", "/bucket/\303\251t\303\251/\346\227\245\346\234\254", {}, {}, "", "b846a45e6018d7bea5c2584a8791886caf099ce816ef9ce97ba4f0b2de6705d0"},
    {"key with non-ASCII characters", false, "GET", "/bucket/\303\251t\303\251/\346\227\245\346\234\254", {}, {}, "", "ed3fc5307e2ecf52c37c21c299b9b67ae7a8bd921466b4481d8e27867de4b009"},
    {"listing", true, "GET", "/bucket", {{"prefix", "dir/a b"}, {"delimiter", "/"}, {"max-keys", "1000"}, {"marker", "dir/\303\251+x"}}, {}, "", "5089bafb5a0d7ab41e16ac62a022d328659c40b350d4681a1174125ec31cc960"},
    {"listing", false, "GET", "/bucket", {{"prefix", "dir/a b"}, {"delimiter", "/"}, {"max-keys", "1000"}, {"marker", "dir/\303\251+x"}}, {}, "", "af841254bd46d312abf9b5de0d8edd8ae707de5e9f29ee27112cc43568f0ba77"},
    {"multi-object delete", true, "POST", "/bucket", {{"delete", ""}}, {{"Content-MD5", "XrY7u+Ae7tCTyyK7j1rNww=="}, {"Content-Type", "text/xml"}}, "<Delete><Object><Key>k</Key></Object></Delete>", "02c6e28925bcd5886304cb2d77c318ac01debd5394ab48c2472a43df8089e396"},
    {"multi-object delete", false, "POST", "/bucket", {{"delete", ""}}, {{"Content-MD5", "XrY7u+Ae7tCTyyK7j1rNww=="}, {"Content-Type", "text/xml"}}, "<Delete><Object><Key>k</Key></Object></Delete>", "539f72282194e6c58215c73d22a64165d5627487e6baaa4c0db5c3c49f067145"},
    {"header value with inner blanks", true, "PUT", "/bucket/k", {}, {{"x-amz-meta-note", "  two  blanks   here "}}, "", "adc17433e8184a09adeba409126c37e9f430c79164f0f3abd29a7edfee627568"},
    {"header value with inner blanks", false, "PUT", "/bucket/k", {}, {{"x-amz-meta-note", "  two  blanks   here "}}, "", "25279d5aa86aec3cc617362485053d1d04dbf30779781694dc1bb12c0e23a0c1"},
    {"copy with metadata replaced", true, "PUT", "/bucket/k", {}, {{"x-amz-copy-source", "/bucket/k"}, {"x-amz-metadata-directive", "REPLACE"}, {"x-amz-meta-vorlanechunks", "abc"}}, "", "7b8dfa99a58897d2ec2c73566f56806c2f8391e782b4702db421b0c8ceb462e0"},
    {"copy with metadata replaced", false, "PUT", "/bucket/k", {}, {{"x-amz-copy-source", "/bucket/k"}, {"x-amz-metadata-directive", "REPLACE"}, {"x-amz-meta-vorlanechunks", "abc"}}, "", "d51ee86b11544787d22511738bca907bb233ab12ce7a165ba932fa9d373155e7"},
};

const V2Row kV2Rows[] = {
    {"DELETE of an object", "DELETE", "/b/k", {}, {}, "AWS AKIDEXAMPLE:thMGt/1FkdDmOWW6dPd3ThZv4aA="},
    {"listing signs the bare resource", "GET", "/b", {{"prefix", "p"}, {"delimiter", "/"}}, {}, "AWS AKIDEXAMPLE:ctpJ93RNvxGCia2psce9RdaTxCE="},
    {"multi-object delete", "POST", "/b", {{"delete", ""}}, {{"Content-MD5", "XrY7u+Ae7tCTyyK7j1rNww=="}, {"Content-Type", "text/xml"}}, "AWS AKIDEXAMPLE:EElejqc4+mbswet4CLWHToFk59U="},
    {"sub-resources with values", "PUT", "/b/k", {{"partNumber", "2"}, {"uploadId", "u-1"}}, {}, "AWS AKIDEXAMPLE:8MVDNT6rYq/8dlOfdYo3Xcz9j7g="},
    {"copy with provider headers", "PUT", "/b/k2", {}, {{"x-amz-metadata-directive", "REPLACE"}, {"X-Amz-Copy-Source", "/b/k1"}, {"x-amz-meta-vorlanesize", "12"}, {"Content-Type", "application/octet-stream"}}, "AWS AKIDEXAMPLE:TFJdysWGAgfejCdziZK8CG68wdQ="},
    {"key with blanks, sent encoded", "GET", "/b/a%20b/$(,:%C3%A9", {}, {{"Range", "bytes=0-1"}}, "AWS AKIDEXAMPLE:o0uldNuLKMTRhz5/6Nh0BgYYyf0="},
    {"acl without value", "GET", "/b", {{"acl", ""}}, {}, "AWS AKIDEXAMPLE:V0CmlTm7JHLLLX4/5Y3CPwoPqy4="},
    {"header values with outer blanks", "PUT", "/b/k", {}, {{"x-amz-meta-note", "  two  blanks "}, {"Content-Type", " text/plain "}}, "AWS AKIDEXAMPLE:Jo4Zmh9p/Jh29zxypovSiGP7+sU="},
};

std::string SignatureOf(const SignatureAdditions& additions, bool headerForm) {
  if (!headerForm) return additions.query.back().second;
  const std::string& authorization = additions.headers.back().second;
  return authorization.substr(authorization.find("Signature=") + 10);
}

TEST(SignatureReference, Version4MatchesBotocore) {
  for (const V4Row& row : kV4Rows) {
    AccountLogicAmzV4 logic(row.headerForm, kRegion, kKeyId, kSecret);
    HeaderMap headers(row.headers.begin(), row.headers.end());
    QueryMap query(row.query.begin(), row.query.end());
    SignatureAdditions additions =
        logic.ComputeSignature(row.method, row.path, headers, query, kHost, kTimestamp, [&row] {
          return ToHexLower(GetSha256().Compute(row.body.data(), row.body.size()));
        });
    EXPECT_EQ(SignatureOf(additions, row.headerForm), row.signature)
        << row.name << (row.headerForm ? " (header form)" : " (query form)");
  }
}

TEST(SignatureReference, Version2MatchesBotocore) {
  for (const V2Row& row : kV2Rows) {
    HeaderMap headers(row.headers.begin(), row.headers.end());
    headers["Date"] = kDate;
    QueryMap query(row.query.begin(), row.query.end());
    EXPECT_EQ(ComputeAuthorizationV2("AWS", kKeyId, kSecret,
                                     BuildStringToSignV2(row.method, row.resource, query, headers, "x-amz-", 0)),
              row.authorization)
        << row.name;
  }
}

}  // namespace
}  // namespace Network::Storage::S3
