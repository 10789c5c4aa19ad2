#include "core/network/storage/s3/client/multiple_objects_remover.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/common/error.h"
#include "core/network/curl_client/connection_settings.h"
#include "core/network/curl_client/curl_client.h"
#include "core/network/storage/common/client_settings.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/file_properties.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/s3/client/account_logic_amz_v4.h"
#include "core/network/storage/s3/client/s3_traits.h"
#include "network/storage/s3/client/s3_test_support.h"

namespace Network::Storage::S3 {
namespace {

TEST(ChunkKeysTest, FromTheHeadsEndToTheSize) {
  struct Case {
    const char* prefix;
    uint64_t contentLength, size;
    uint32_t chunkSize;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      // Head of one 4 KiB chunk, three more chunks.
      {"c/1f", 4096, 4096 + 3 * 4096, 4096,
       {"c/1f/0000000000001000", "c/1f/0000000000002000", "c/1f/0000000000003000"}},
      // Everything in the head.
      {"c/1f", 4096, 4096, 4096, {}},
      // A chunk set that is a bucket of its own: bare offsets.
      {"", 0x400000, 0x900000, 0x400000, {"0000000000400000", "0000000000800000"}},
      // A head shorter than a chunk: the first chunk object runs to the next
      // multiple of the chunk size, the later ones start on multiples.
      {"p", 0x100000, 0x900001, 0x400000,
       {"p/0000000000100000", "p/0000000000400000", "p/0000000000800000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contentLength);
    EXPECT_EQ(ListChunkKeys(c.prefix, c.contentLength, c.size, c.chunkSize), c.keys);
  }
  // No chunk size while chunks exist: no progress could be made.
  try {
    ListChunkKeys("p", 10, 20, 0);
    ADD_FAILURE() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.Code(), 0x4000du);
  }
  EXPECT_TRUE(ListChunkKeys("p", 10, 10, 0).empty());
}

TEST(DeleteBodyTest, QuietListOfEscapedKeys) {
  EXPECT_EQ(BuildDeleteBody({"a/0000000000001000", "x&<y>"}),
            "<Delete><Quiet>true</Quiet><Object><Key>a/0000000000001000</Key></Object>"
            "<Object><Key>x&amp;&lt;y&gt;</Key></Object></Delete>");
}

TEST(DeleteResultTest, OnlyKeysThatAreNotGoneFail) {
  auto check = [](const std::string& document) {
    CheckDeleteResult(document.data(), document.size(), "bucket");
  };
  EXPECT_NO_THROW(check(""));
  EXPECT_NO_THROW(check("<DeleteResult/>"));
  EXPECT_NO_THROW(check("<DeleteResult><Deleted><Key>a</Key></Deleted>"
                        "<Error><Key>b</Key><Code>NoSuchKey</Code></Error></DeleteResult>"));
  try {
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

class RemoveObjectsServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new ::Testing::S3Server();
    peek_ = new ::Testing::S3Peek(*server_);
  }
  static void TearDownTestSuite() {
    delete peek_;
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    if (!server_->Available()) GTEST_SKIP() << "no S3 server: " << server_->Why();
    direct_ = MakeContext(*server_, server_->Endpoint());
    bucket_ = Testing::RandomBucketName("qel-del-");
    RequestPutNoBody create(*direct_, bucket_);
    ExecuteChecked(create, {});
  }

  // Stores the keys, four at a time.
  void PutAll(const std::vector<std::string>& keys) {
    std::atomic<size_t> next{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
      writers.emplace_back([&] {
        for (size_t i = next++; i < keys.size(); i = next++) {
          RequestPutFromExternalBuffer put(*direct_, "x", 1, bucket_ + "/" + keys[i]);
          ExecuteChecked(put, {});
        }
      });
    }
    for (std::thread& writer : writers) writer.join();
  }

  static inline ::Testing::S3Server* server_ = nullptr;
  static inline ::Testing::S3Peek* peek_ = nullptr;
  std::shared_ptr<ConnectionContext> direct_;
  std::string bucket_;
};

TEST_F(RemoveObjectsServerTest, SixHundredChunksGoInThreeRequests) {
  constexpr uint32_t kChunk = 4096;
  FileProperties properties;
  properties.SetContentLength(kChunk);
  properties.SetSizes(kChunk + 600ull * kChunk, kChunk + 600ull * kChunk);
  properties.SetChunkSize(kChunk);
  const std::vector<std::string> keys =
      ListChunkKeys("c/1f", properties.GetContentLength(), properties.GetSize(), kChunk);
  ASSERT_EQ(keys.size(), 600u);
  // Keys that are not there are no error, so the ends of each batch stand
  // for all of them.
  PutAll({keys[0], keys[255], keys[256], keys[511], keys[512], keys[599]});
  PutAll({"c/1f-beside", "c/other/0000000000001000"});

  Testing::RecordingProxy proxy(*server_);
  RemoveChunkObjects(*MakeContext(*server_, proxy.Host()), bucket_, "c/1f", properties);

  const std::vector<std::string> posts = proxy.Lines("POST");
  ASSERT_EQ(posts.size(), 3u);
  const char* counts[] = {"keys=256", "keys=256", "keys=88"};
  for (size_t i = 0; i < posts.size(); ++i) {
    EXPECT_NE(posts[i].find("/" + bucket_ + "?delete= 200 "), std::string::npos) << posts[i];
    EXPECT_NE(posts[i].find(counts[i]), std::string::npos) << posts[i];
  }
  EXPECT_EQ(peek_->ListObjects(bucket_),
            (std::vector<std::string>{"c/1f-beside", "c/other/0000000000001000"}));
}

TEST_F(RemoveObjectsServerTest, MissingKeysAreNoError) {
  PutAll({"a b&c", "d"});
  RemoveObjects(*direct_, bucket_, {"a b&c", "never-there"});
  EXPECT_EQ(peek_->ListObjects(bucket_), std::vector<std::string>{"d"});
  RemoveObjects(*direct_, bucket_, {});
}

TEST_F(RemoveObjectsServerTest, AKeyTheServerCouldNotDeleteFails) {
  PutAll({"k1", "k2"});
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
  Testing::RecordingProxy proxy(*server_, "delete-405");
  RemoveObjects(*MakeContext(*server_, proxy.Host()), bucket_, {"k1", "k2", "gone"});
  EXPECT_EQ(proxy.Lines("DELETE").size(), 3u);
  EXPECT_EQ(peek_->ListObjects(bucket_), std::vector<std::string>{"keep"});
}

}  // namespace
}  // namespace Network::Storage::S3
