// Mounts through the flavours that only reach the local server by name or
// through an endpoint override, and the recovery and removal faults of a
// mount, checked with botocore's own client.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "network/storage/s3/client/mount_fixture.h"
#include "support/thrown_error.h"

namespace Network::Storage::S3 {
namespace {

using Testing::kChunk;

// The Exoscale flavour with its fixed host replaced by the local server.
class LocalExoscaleFactory final : public ClientFactoryExoscale {
 public:
  using ClientFactoryExoscale::ClientFactoryExoscale;
  Network::Http::ConnectionSettings CreateHttpConnectionSettings(const S3Endpoint& endpoint) override {
    Network::Http::ConnectionSettings settings = ClientFactoryExoscale::CreateHttpConnectionSettings(endpoint);
    settings.host = endpoint.Server;
    return settings;
  }
};

class S3OtherFlavoursTest : public Testing::MountFixture<> {
 protected:
  void WriteAndReadBack(RestEnvironment& environment, size_t length = kChunk + 10) {
    const std::string data = Pattern(length);
    Write(environment, u"/a.txt", data);
    EXPECT_EQ(ReadAll(environment, u"/a.txt"), data);
    EXPECT_EQ(peek_->HeadObject(bucket_, "home/a.txt")["x-amz-meta-vorlanesize"],
              std::to_string(data.size()));
    environment.RemoveFile(u"/a.txt");
    EXPECT_EQ(peek_->ListObjects(bucket_), std::vector<std::string>{"home/"});
    EXPECT_TRUE(ChunkKeys().empty());
  }
};

// Swisscom builds what amz-v2 builds.
TEST_F(S3OtherFlavoursTest, Swisscom) { WriteAndReadBack(*Mount("swisscom", server_->Endpoint())); }

TEST_F(S3OtherFlavoursTest, ExoscaleThroughAnEndpointOverride) {
  LocalExoscaleFactory factory(Limits(), User(), server_->AccessKey(), nullptr);
  std::shared_ptr<RestEnvironment> environment =
      factory.CreateClient(Endpoint(server_->Endpoint()), nullptr)->CreateEnvironment();
  environment->EnsureStorageExists();
  // Within the head: its variant signs the multi-object delete as "delete=",
  // which only its own service accepts.
  WriteAndReadBack(*environment, kChunk / 2);
}

class S3RecoveryTest : public Testing::MountFixture<> {};

TEST_F(S3RecoveryTest, AHeadMarkedForRemovalIsFinishedOff) {
  std::shared_ptr<RestEnvironment> environment = Mount("amz", server_->Endpoint());
  Testing::IndependentClient other(*peek_);
  other.Put(bucket_, "home/doomed", "12345",
            {"vorlanetodelete=1", "vorlanesize=5", "vorlanephysicalsize=5",
             "vorlanechunksize=4096"});
  // A leftover chunks-to-delete mark alone does not hide a file.
  other.Put(bucket_, "home/kept", "123",
            {"vorlanechunkstodelete=" + bucket_ + "-chunks/sets/stale", "vorlanesize=3",
             "vorlanephysicalsize=3", "vorlanechunksize=4096"});
  DirEntryMap entries;
  environment->ListDirectory(u"/", entries);
  EXPECT_EQ(entries.size(), 2u);

  DirEntry entry;
  EXPECT_EQ(::Testing::ThrownError([&] { environment->GetDirectoryEntry(entry, u"/doomed"); })
                .Code(),
            0x40011u);
  EXPECT_TRUE(peek_->HeadObject(bucket_, "home/doomed").empty());
  environment->ListDirectory(u"/", entries);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.begin()->first, u"kept");
  environment->GetDirectoryEntry(entry, u"/kept");
  EXPECT_EQ(entry.size, 3u);
}

TEST_F(S3RecoveryTest, AStaleChunkSetIsDeletedOnceAndItsMarkLeavesTheHead) {
  Testing::RecordingProxy proxy(*server_);
  std::shared_ptr<RestEnvironment> environment = Mount("amz", proxy.Host());
  Testing::IndependentClient other(*peek_);
  const std::string set = "sets/2c9f7a1e-3b4d-4e5f-8a6b-7c8d9e0f1a2b";
  other.Put(bucket_ + "-chunks", set + "/0000000000001000", "left by a truncation");
  other.Put(bucket_, "home/kept", "123",
            {"vorlanechunkstodelete=/" + bucket_ + "-chunks/" + set, "vorlanesize=3",
             "vorlanephysicalsize=3", "vorlanechunksize=4096"});
  DirEntry entry;
  environment->GetDirectoryEntry(entry, u"/kept");
  EXPECT_EQ(entry.size, 3u);
  EXPECT_TRUE(ChunkKeys().empty());
  EXPECT_EQ(peek_->HeadObject(bucket_, "home/kept").count("x-amz-meta-vorlanechunkstodelete"), 0u);

  // The second stat finds nothing left to do: one HEAD.
  const size_t before = proxy.Lines().size();
  environment->GetDirectoryEntry(entry, u"/kept");
  const std::vector<std::string> lines = proxy.Lines();
  ASSERT_EQ(lines.size(), before + 1);
  EXPECT_EQ(lines.back().rfind("HEAD /" + bucket_ + "/home/kept", 0), 0u) << lines.back();
  EXPECT_NE(lines.back().find(" 200 "), std::string::npos) << lines.back();
  EXPECT_EQ(entry.size, 3u);
}

TEST_F(S3RecoveryTest, ARemovalWhoseChunksStayKeepsTheHead) {
  Testing::RecordingProxy proxy(*server_, "delete-error");
  std::shared_ptr<RestEnvironment> environment = Mount("amz-v2", proxy.Host());
  Write(*environment, u"/a.txt", Pattern(2 * kChunk + 1));
  ASSERT_EQ(ChunkKeys().size(), 2u);
  EXPECT_EQ(::Testing::ThrownError([&] { environment->RemoveFile(u"/a.txt"); }).Code(), 0x40008u);
  EXPECT_FALSE(peek_->HeadObject(bucket_, "home/a.txt").empty());
  EXPECT_EQ(ChunkKeys().size(), 2u);
}

}  // namespace
}  // namespace Network::Storage::S3
