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
#include "network/storage/s3/client/s3_test_support.h"
#include "support/thrown_error.h"

namespace Network::Storage::S3 {
namespace {

constexpr uint32_t kChunk = 4096;

class S3ConnectTest : public ::testing::TestWithParam<const char*> {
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
    bucket_ = Testing::RandomBucketName("qel-mnt-");
  }

  // The environment of a new connection of `flavour` whose requests go to
  // `host` (the server, or a proxy in front of it).
  std::shared_ptr<RestEnvironment> Mount(const std::string& flavour, const std::string& host) {
    S3UserSettings user;
    user.HomePath = u"/" + Wide(bucket_) + u"/home";
    user.ChunkStoragePath = u"/" + Wide(bucket_) + u"-chunks/sets";
    S3Endpoint endpoint;
    endpoint.Server = host;
    endpoint.Account = server_->AccessKey();
    endpoint.AccessKey = server_->SecretKey();
    endpoint.Region = server_->Region();
    ClientSettings limits;
    limits.FileChunkSize = kChunk;
    std::shared_ptr<Network::Storage::Client> client;
    std::unique_ptr<rio_dir> noLockDirectory;
    Connect(client, GetFlavourByName(flavour), user, endpoint, limits, nullptr, noLockDirectory);
    std::shared_ptr<RestEnvironment> environment = client->CreateEnvironment();
    environment->EnsureStorageExists();
    return environment;
  }

  static std::u16string Wide(const std::string& text) { return {text.begin(), text.end()}; }

  static std::string Pattern(size_t length) {
    std::string data(length, '\0');
    for (size_t i = 0; i < length; ++i) data[i] = static_cast<char>('a' + i * 7 % 26);
    return data;
  }

  static void Write(RestEnvironment& environment, const std::u16string& path,
                    const std::string& data) {
    std::shared_ptr<File> file = environment.OpenFile(path, 0);
    file->Append(data.data(), data.size());
    file->Flush();
  }

  static std::string ReadAll(RestEnvironment& environment, const std::u16string& path) {
    std::shared_ptr<File> file = environment.OpenFile(path, 0);
    std::string data(file->GetSize(), '\0');
    uint64_t done = 0;
    file->Read(0, data.data(), data.size(), done, 0);
    data.resize(done);
    return data;
  }

  // The keys of the chunks bucket under "sets/", the folder marker left out.
  std::vector<std::string> ChunkKeys() const {
    std::vector<std::string> keys;
    for (const std::string& key : peek_->ListObjects(bucket_ + "-chunks"))
      if (key != "sets/") keys.push_back(key);
    return keys;
  }

  static inline ::Testing::S3Server* server_ = nullptr;
  static inline ::Testing::S3Peek* peek_ = nullptr;
  std::string bucket_;
};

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
  Testing::IndependentClient other(*peek_);
  EXPECT_EQ(other.Get(bucket_, "home/a.txt"), data.substr(0, kChunk));
  EXPECT_EQ(other.Get(bucket_ + "-chunks", chunkKeys[2]), data.substr(3 * kChunk));

  EXPECT_EQ(ReadAll(*environment, u"/a.txt"), data);
  environment->ListDirectory(u"/", entries);
  ASSERT_EQ(entries.size(), 1u);
  DirEntry entry;
  environment->GetDirectoryEntry(entry, u"/a.txt");
  EXPECT_EQ(entry.size, data.size());

  // Only the head moves; it keeps naming the same chunk set.
  environment->RenameFile(u"/a.txt", u"/b.txt");
  EXPECT_TRUE(peek_->HeadObject(bucket_, "home/a.txt").empty());
  head = peek_->HeadObject(bucket_, "home/b.txt");
  EXPECT_EQ(head["x-amz-meta-vorlanesize"], std::to_string(data.size()));
  EXPECT_EQ(head["x-amz-meta-vorlanechunks"], chunks);
  EXPECT_EQ(head.count("x-amz-meta-vorlanecopyfrom"), 0u);
  EXPECT_EQ(ChunkKeys(), chunkKeys);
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

class S3RecoveryTest : public S3ConnectTest {};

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
