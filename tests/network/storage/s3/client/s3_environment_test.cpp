// The S3 environment's bucket, folder and object operations against the
// local S3 server, checked with the independent client.
#include "core/network/storage/s3/client/environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "core/common/error.h"
#include "core/network/curl_client/connection_settings.h"
#include "core/network/curl_client/curl_client.h"
#include "core/network/storage/common/client_settings.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/s3/client/account_logic_amz_v4.h"
#include "core/network/storage/s3/client/account_logic_v2.h"
#include "core/network/storage/s3/client/s3_traits.h"
#include "network/storage/s3/client/s3_test_support.h"
#include "support/thrown_error.h"

namespace Network::Storage::S3 {
namespace {

// Wraps the given signer and a curl client aimed at host into a shared context; the traits use
// "x-amz-" for headers and "x-amz-meta-" for metadata, which is why the HEAD checks in this file
// read metadata back under that prefix.
std::shared_ptr<ConnectionContext> MakeContext(std::shared_ptr<Network::Storage::AccountLogic> logic,
                                               const std::string& host) {
  Network::Http::ConnectionSettings connection;
  connection.host = host;
  return std::make_shared<ConnectionContext>(
      std::move(logic), nullptr, ClientSettings(), u"", false, nullptr,
      Network::Http::Curl::CreateHttpClient(connection, nullptr),
      std::make_shared<Traits>("x-amz-", "x-amz-meta-"));
}

// No region and "us-east-1" both yield an empty body, so bucket creation sends no configuration.
// Any other region yields a LocationConstraint document whose text is XML-escaped: "<" becomes
// "&lt;", ">" becomes "&gt;" and "&" becomes "&amp;".
TEST(CreateBucketBodyTest, LocationConstraintOnlyOutsideTheDefaultRegion) {
  EXPECT_EQ(BuildCreateBucketBody(""), "");
  EXPECT_EQ(BuildCreateBucketBody("us-east-1"), "");
  EXPECT_EQ(BuildCreateBucketBody("eu-west-1"),
            "<CreateBucketConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
            "<LocationConstraint>eu-west-1</LocationConstraint></CreateBucketConfiguration>");
  // A region from the settings file cannot change the document.
  EXPECT_EQ(BuildCreateBucketBody("a</LocationConstraint>&"),
            "<CreateBucketConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
            "<LocationConstraint>a&lt;/LocationConstraint&gt;&amp;</LocationConstraint>"
            "</CreateBucketConfiguration>");
}

// With AccountLogicMudoh the existence check must answer true without a round trip to the host.
// The chunk storage prefix comes back exactly as it was passed to the constructor.
TEST(S3EnvironmentTest, MudohTakesEveryBucketAsThereWithoutAsking) {
  // Nothing listens on port 1: a request would fail.
  auto environment = std::make_shared<Environment>(
      MakeContext(std::make_shared<AccountLogicMudoh>("", "id", "secret"), "127.0.0.1:1"), u"/c");
  EXPECT_TRUE(environment->DoesContainerExist("no-such-bucket"));
  EXPECT_EQ(environment->GetChunkStoragePrefix(), u"/c");
}

class S3EnvironmentServerTest : public ::testing::Test {
 protected:
  // Built once for the whole suite, so every test shares one server. peek_ takes the server by
  // reference, so it must be made after server_.
  static void SetUpTestSuite() {
    server_ = new ::Testing::S3Server();
    peek_ = new ::Testing::S3Peek(*server_);
  }
  // peek_ goes first because it was built over server_.
  static void TearDownTestSuite() {
    delete peek_;
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    // When the server could not start, the test is skipped, not failed, and Why() gives the
    // reason. Otherwise each test gets a fresh context signed with version 4 in the header (true)
    // and a random bucket name.
    if (!server_->Available()) GTEST_SKIP() << "no S3 server: " << server_->Why();
    context_ = MakeContext(std::make_shared<AccountLogicAmzV4>(true, server_->Region(),
                                                               server_->AccessKey(),
                                                               server_->SecretKey()),
                           server_->Endpoint());
    environment_ = std::make_shared<Environment>(context_, u"/chunks");
    // The bucket is only named here, not created, so BucketsAndFolders can check that it is absent
    // first. The random suffix keeps runs against a reused server apart.
    bucket_ = Testing::RandomBucketName("qel-env-");
  }

  // Writes through the code under test rather than through peek_. The key is relative to bucket_,
  // and ExecuteChecked throws on any failure, which fails the test.
  void Put(const std::string& key, const std::string& data) {
    RequestPutFromExternalBuffer put(*context_, data.data(), data.size(), bucket_ + "/" + key);
    ExecuteChecked(put, {});
  }

  static inline ::Testing::S3Server* server_ = nullptr;
  static inline ::Testing::S3Peek* peek_ = nullptr;
  std::shared_ptr<ConnectionContext> context_;
  std::shared_ptr<Environment> environment_;
  std::string bucket_;
};

TEST_F(S3EnvironmentServerTest, BucketsAndFolders) {
  EXPECT_FALSE(environment_->DoesContainerExist(bucket_));
  environment_->CreateContainer(bucket_, true);
  EXPECT_TRUE(environment_->DoesContainerExist(bucket_));
  // Our own bucket once more: already there is no error.
  environment_->CreateContainer(bucket_, false);
  const std::vector<std::string> buckets = peek_->ListBuckets();
  EXPECT_NE(std::find(buckets.begin(), buckets.end(), bucket_), buckets.end());

  EXPECT_TRUE(environment_->IsDirectoryEmpty(bucket_, ""));
  environment_->CreateDirectory(bucket_, "dir/");
  // CreateDirectory leaves a zero-length object whose key ends in "/", as the HEAD through the
  // independent client shows.
  EXPECT_EQ(peek_->HeadObject(bucket_, "dir/")["content-length"], "0");
  EXPECT_TRUE(environment_->DoesFileExist(bucket_, "dir/"));
  // A folder that holds only its own marker counts as empty; the Put of "dir/a" below is what
  // makes it non-empty.
  EXPECT_TRUE(environment_->IsDirectoryEmpty(bucket_, "dir/"));
  Put("dir/a", "12345");
  EXPECT_FALSE(environment_->IsDirectoryEmpty(bucket_, "dir/"));

  DirEntryMap entries;
  // Names come back relative to the prefix, so "dir/a" is listed as "a".
  environment_->EnumerateFiles(entries, bucket_, "dir/");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.at(u"a").type, DirEntry::kListedObject);
  // The same map is reused, so the bucket is added beside "a". Its ASCII name is widened byte by
  // byte to UTF-16 for the lookup.
  environment_->EnumerateContainers(entries);
  EXPECT_EQ(entries.at(std::u16string(bucket_.begin(), bucket_.end())).type, DirEntry::kFolder);

  // A bucket that holds objects cannot go.
  EXPECT_EQ(::Testing::ThrownError([&] { environment_->RemoveContainer(bucket_); }).Code(), 0x40014u);
  // The object is removed with a plain request, so RemoveDirectory below only has the marker left
  // to delete.
  RequestDelete removeObject(*context_, bucket_ + "/dir/a");
  ExecuteChecked(removeObject, {});
  environment_->RemoveDirectory(bucket_, "dir/");
  EXPECT_FALSE(environment_->DoesFileExist(bucket_, "dir/"));
  EXPECT_TRUE(peek_->HeadObject(bucket_, "dir/").empty());
  environment_->RemoveContainer(bucket_);
  EXPECT_FALSE(environment_->DoesContainerExist(bucket_));
  // Removing a bucket that is already gone throws the same code as a missing file, and its inner
  // error records RemoveContainer as the function.
  Common::Error error = ::Testing::ThrownError([&] { environment_->RemoveContainer(bucket_); });
  EXPECT_EQ(error.Code(), 0x40011u);
  EXPECT_STREQ(error.InnerError().Location().function, "RemoveContainer");
}

// These objects are written by the independent client, so the entry has to come from the object
// itself: "seven b" is 7 bytes, giving both size and allocatedSize. The time must exceed a fixed
// bound, so it cannot be left at zero.
TEST_F(S3EnvironmentServerTest, EntriesOfObjectsWrittenByOthers) {
  environment_->CreateContainer(bucket_, false);
  Testing::IndependentClient other(*peek_);
  other.Put(bucket_, "foreign", "seven b");
  DirEntry entry = environment_->GetDirectoryEntryForRegularFile(bucket_, "foreign");
  EXPECT_EQ(entry.type, DirEntry::kObject);
  EXPECT_EQ(entry.size, 7u);
  EXPECT_EQ(entry.allocatedSize, 7u);
  EXPECT_GT(entry.modificationTime, 1500000000000);

  other.Put(bucket_, "ours", "",
            {"vorlanesize=12345", "vorlanephysicalsize=12345", "vorlanechunks=chunks/x",
             "vorlanechunksize=4096"});
  // With the vorlane metadata present, the size is read from vorlanesize (12345), not from the
  // empty body's 0 bytes.
  EXPECT_EQ(environment_->GetDirectoryEntryForRegularFile(bucket_, "ours").size, 12345u);

  // A chunk set but no size: the file cannot be described.
  other.Put(bucket_, "broken", "", {"vorlanechunks=chunks/x"});
  EXPECT_EQ(::Testing::ThrownError([&] {
              environment_->GetDirectoryEntryForRegularFile(bucket_, "broken");
            }).Code(),
            0x2820003u);
  EXPECT_EQ(::Testing::ThrownError([&] {
              environment_->GetDirectoryEntryForRegularFile(bucket_, "missing");
            }).Code(),
            0x40011u);
  // DoesFileExist answers false instead of throwing, for a missing object and also for a bucket
  // that does not exist.
  EXPECT_FALSE(environment_->DoesFileExist(bucket_, "missing"));
  EXPECT_FALSE(environment_->DoesFileExist(bucket_ + "-none", "missing"));
}

}  // namespace
}  // namespace Network::Storage::S3
