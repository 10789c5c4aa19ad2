// A mount's connection through each flavour the local S3 server speaks:
// Connect, the storage it makes sure of, and a file written, read, renamed
// and removed, checked object by object with botocore's own client.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/network/storage/common/client.h"
#include "core/network/storage/common/file.h"
#include "core/network/storage/common/rest/environment.h"
#include "core/network/storage/s3/client/client_factory.h"
#include "network/storage/s3/client/mount_fixture.h"
#include "support/thrown_error.h"

namespace Network::Storage::S3 {
namespace {

using Testing::kChunk;

class S3ConnectTest : public Testing::MountFixture<::testing::TestWithParam<const char*>> {};

TEST_P(S3ConnectTest, WriteReadRenameRemove) {
  std::shared_ptr<RestEnvironment> environment = Mount(GetParam(), server_->Endpoint());
  // The home folder, and the chunk storage in a bucket of its own.
  EXPECT_EQ(peek_->ListObjects(bucket_), std::vector<std::string>{"home/"});
  EXPECT_EQ(peek_->ListObjects(bucket_ + "-chunks"), std::vector<std::string>{"sets/"});
  DirEntryMap entries;
  environment->ListDirectory(u"/", entries);
  EXPECT_TRUE(entries.empty());

  // A head and three chunk objects, the last one partial.
  const std::string data = Pattern(3 * kChunk + 100);
  Write(*environment, u"/a.txt", data);
  std::map<std::string, std::string> head = peek_->HeadObject(bucket_, "home/a.txt");
  EXPECT_EQ(head["content-length"], std::to_string(kChunk));
  EXPECT_EQ(head["x-amz-meta-vorlanesize"], std::to_string(data.size()));
  EXPECT_EQ(head["x-amz-meta-vorlanechunksize"], std::to_string(kChunk));
  const std::string chunks = head["x-amz-meta-vorlanechunks"];
  const std::string chunkBucket = "/" + bucket_ + "-chunks/";
  ASSERT_EQ(chunks.rfind(chunkBucket + "sets/", 0), 0u) << chunks;
  const std::vector<std::string> chunkKeys = ChunkKeys();
  ASSERT_EQ(chunkKeys.size(), 3u);
  const std::string set = chunks.substr(chunkBucket.size());
  EXPECT_EQ(chunkKeys[0], set + "/0000000000001000");
  EXPECT_EQ(chunkKeys[2], set + "/0000000000003000");
  EXPECT_EQ(Testing::IndependentClient(*peek_).Get(bucket_ + "-chunks", chunkKeys[2]),
            data.substr(3 * kChunk));

  EXPECT_EQ(ReadAll(*environment, u"/a.txt"), data);
  environment->ListDirectory(u"/", entries);
  ASSERT_EQ(entries.size(), 1u);
  DirEntry entry;
  environment->GetDirectoryEntry(entry, u"/a.txt");
  EXPECT_EQ(entry.size, data.size());

  // Only the head moves; it keeps naming the same chunk set.
  environment->RenameFile(u"/a.txt", u"/b.txt");
  EXPECT_EQ(peek_->ListObjects(bucket_), (std::vector<std::string>{"home/", "home/b.txt"}));
  head = peek_->HeadObject(bucket_, "home/b.txt");
  EXPECT_EQ(head["x-amz-meta-vorlanesize"], std::to_string(data.size()));
  EXPECT_EQ(head["x-amz-meta-vorlanechunks"], chunks);
  EXPECT_EQ(head.count("x-amz-meta-vorlanecopyfrom"), 0u);
  EXPECT_EQ(ReadAll(*environment, u"/b.txt"), data);

  environment->RemoveFile(u"/b.txt");
  EXPECT_EQ(peek_->ListObjects(bucket_), std::vector<std::string>{"home/"});
  EXPECT_TRUE(ChunkKeys().empty());
}

INSTANTIATE_TEST_SUITE_P(Flavours, S3ConnectTest,
                         ::testing::Values("amz", "amz-v4-h", "amz-v2", "riak"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

}  // namespace
}  // namespace Network::Storage::S3
