/*
 * Tests removing many S3 objects: the XML body of a multi-object delete, the check of the server's
 * reply, and runs against the local S3 server. Those runs cover batch removal of a chunk folder,
 * missing keys, a key the server refuses, and a fallback to one DELETE per key. MakeContext builds
 * a version-4 signing context toward any host, so a test can route requests through a
 * RecordingProxy that logs them or injects failures. The fixture's direct_ context talks straight
 * to the server to create the bucket and objects.
 */
#include "core/network/storage/s3/client/multiple_objects_remover.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/common/error.h"
#include "core/network/curl_client/connection_settings.h"
#include "core/network/curl_client/curl_client.h"
#include "core/network/storage/common/client_settings.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/s3/client/account_logic_amz_v4.h"
#include "core/network/storage/s3/client/s3_traits.h"
#include "network/storage/s3/client/s3_test_support.h"

namespace Network::Storage::S3 {
namespace {

TEST(DeleteBodyTest, QuietListOfEscapedKeys) {
  // Quiet mode is requested, keys keep their order, and &, < and > are escaped as XML entities.
  EXPECT_EQ(BuildDeleteBody({"a/0000000000001000", "x&<y>"}),
            "<Delete><Quiet>true</Quiet><Object><Key>a/0000000000001000</Key></Object>"
            "<Object><Key>x&amp;&lt;y&gt;</Key></Object></Delete>");
}

TEST(DeleteResultTest, OnlyKeysThatAreNotGoneFail) {
  auto check = [](const std::string& document) {
    CheckDeleteResult(document.data(), document.size(), "bucket");
  };
  // An empty reply and a reply without Error elements both pass. A NoSuchKey error passes too,
  // because that key is already gone.
  EXPECT_NO_THROW(check(""));
  EXPECT_NO_THROW(check("<DeleteResult/>"));
  EXPECT_NO_THROW(check("<DeleteResult><Deleted><Key>a</Key></Deleted>"
                        "<Error><Key>b</Key><Code>NoSuchKey</Code></Error></DeleteResult>"));
  try {
    // Any other error code fails. The path parameter joins bucket and key with a slash, and the
    // server's code appears in the message.
    check("<DeleteResult><Error><Key>c/1f/0000000000001000</Key><Code>InternalError</Code>"
          "<Message>busy</Message></Error></DeleteResult>");
    ADD_FAILURE() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.Code(), 0x40008u);
    EXPECT_STREQ(error.GetAnsiParameter("path"), "bucket/c/1f/0000000000001000");
    EXPECT_NE(error.GetMessage().find(u"InternalError"), std::u16string::npos);
    EXPECT_STREQ(error.Location().function, "CheckDeleteResult");
  }
  try {
    // A truncated document is a parse failure with its own code, not a delete error.
    check("<DeleteResult><Error>");
    ADD_FAILURE() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.Code(), 0x2820001u);
  }
}

std::shared_ptr<ConnectionContext> MakeContext(const ::Testing::S3Server& server,
                                               const std::string& host) {
  auto logic = std::make_shared<AccountLogicAmzV4>(true, server.Region(), server.AccessKey(),
                                                   server.SecretKey());
  Network::Http::ConnectionSettings connection;
  connection.host = host;
  return std::make_shared<ConnectionContext>(
      std::move(logic), nullptr, ClientSettings(), u"", false, nullptr,
      Network::Http::Curl::CreateHttpClient(connection, nullptr),
      std::make_shared<Traits>("x-amz-", "x-amz-meta-"));
}

class RemoveObjectsServerTest : public Testing::S3ServerFixture<::testing::Test> {
 protected:
  void SetUp() override {
    S3ServerFixture::SetUp();
    // Returns early when the base has skipped the test, so no bucket is created.
    if (IsSkipped()) return;
    direct_ = MakeContext(*server_, server_->Endpoint());
    bucket_ = Testing::RandomBucketName("qel-del-");
    // Creates a fresh random bucket with a body-less PUT; ExecuteChecked throws on failure, so
    // SetUp fails loudly.
    RequestPutNoBody create(*direct_, bucket_);
    ExecuteChecked(create, {});
  }

  // Stores the keys, four at a time.
  void PutAll(const std::vector<std::string>& keys) {
    // Four threads share one atomic index, and each claims the next key with next++. Every key is
    // therefore put exactly once, and a thread stops once the index passes the end.
    std::atomic<size_t> next{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
      writers.emplace_back([&] {
        for (size_t i = next++; i < keys.size(); i = next++) {
          // Each object holds the single byte "x".
          RequestPutFromExternalBuffer put(*direct_, "x", 1, bucket_ + "/" + keys[i]);
          ExecuteChecked(put, {});
        }
      });
    }
    for (std::thread& writer : writers) writer.join();
  }

  std::shared_ptr<ConnectionContext> direct_;
  std::string bucket_;
};

TEST_F(RemoveObjectsServerTest, TheListedChunksGoInBatchesAndNothingElse) {
  std::vector<std::string> chunks;
  // The loop makes 2 * kMaxKeysPerDelete + 1 keys; with 256 keys per batch, as the checked counts
  // show, that is 513 keys and three POSTs. Names are i * 4096 as 16 uppercase hex digits, so i =
  // 1 gives c/1f/0000000000001000.
  for (uint64_t i = 1; i <= 2 * kMaxKeysPerDelete + 1; ++i) {
    char name[32];
    snprintf(name, sizeof name, "c/1f/%016llX", static_cast<unsigned long long>(i * 4096));
    chunks.push_back(name);
  }
  PutAll(chunks);
  // These keys only resemble chunks: a sibling prefix, a suffixed name, a deeper folder and
  // another folder. All of them must survive the removal of c/1f.
  const std::vector<std::string> others{"c/1f-beside", "c/1f/0000000000001000.tmp",
                                        "c/1f/sub/0000000000001000", "c/other/0000000000001000"};
  PutAll(others);

  Testing::RecordingProxy proxy(*server_);
  // Going through the proxy lets the test count the POSTs that RemoveChunkObjects sends.
  RemoveChunkObjects(MakeContext(*server_, proxy.Host()), bucket_, "c/1f");

  const std::vector<std::string> posts = proxy.Lines("POST");
  ASSERT_EQ(posts.size(), 3u);
  const char* counts[] = {"keys=256", "keys=256", "keys=1"};
  for (size_t i = 0; i < posts.size(); ++i) {
    // Each logged line must show a POST to the bucket with ?delete=, answered with 200, and the
    // number of keys that batch carried.
    EXPECT_NE(posts[i].find("/" + bucket_ + "?delete= 200 "), std::string::npos) << posts[i];
    EXPECT_NE(posts[i].find(counts[i]), std::string::npos) << posts[i];
  }
  EXPECT_EQ(peek_->ListObjects(bucket_), others);
}

TEST_F(RemoveObjectsServerTest, MissingKeysAreNoError) {
  PutAll({"a b&c", "d"});
  // A key with a space and & is removed, and a key that never existed causes no error.
  RemoveObjects(*direct_, bucket_, {"a b&c", "never-there"});
  EXPECT_EQ(peek_->ListObjects(bucket_), std::vector<std::string>{"d"});
  // An empty key list must also succeed.
  RemoveObjects(*direct_, bucket_, {});
}

TEST_F(RemoveObjectsServerTest, AKeyTheServerCouldNotDeleteFails) {
  PutAll({"k1", "k2"});
  // In the proxy's delete-error mode, the multi-delete reply reports a failure, and the error
  // names the first key, k1.
  Testing::RecordingProxy proxy(*server_, "delete-error");
  try {
    RemoveObjects(*MakeContext(*server_, proxy.Host()), bucket_, {"k1", "k2"});
    ADD_FAILURE() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.Code(), 0x40008u);
    EXPECT_EQ(error.GetAnsiParameter("path"), bucket_ + "/k1");
  }
}

TEST_F(RemoveObjectsServerTest, WithoutMultiObjectDeleteEachKeyIsDeleted) {
  PutAll({"k1", "k2", "keep"});
  // In the proxy's delete-405 mode, RemoveObjects falls back to one DELETE per key. That makes
  // three DELETEs, including one for the missing "gone", while "keep" stays.
  Testing::RecordingProxy proxy(*server_, "delete-405");
  RemoveObjects(*MakeContext(*server_, proxy.Host()), bucket_, {"k1", "k2", "gone"});
  EXPECT_EQ(proxy.Lines("DELETE").size(), 3u);
  EXPECT_EQ(peek_->ListObjects(bucket_), std::vector<std::string>{"keep"});
}

}  // namespace
}  // namespace Network::Storage::S3
