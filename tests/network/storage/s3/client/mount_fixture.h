// The fixture of the mount tests: a connection of a flavour to the local S3
// server (or a proxy in front of it) with a home folder and a chunk storage
// bucket of its own, and the views of botocore's own client.
#pragma once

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

namespace Network::Storage::S3::Testing {

constexpr uint32_t kChunk = 4096;

template <typename Base = ::testing::Test>
class MountFixture : public S3ServerFixture<Base> {
 protected:
  using S3ServerFixture<Base>::server_;
  using S3ServerFixture<Base>::peek_;

  void SetUp() override {
    S3ServerFixture<Base>::SetUp();
    if (::testing::Test::IsSkipped()) return;
    bucket_ = RandomBucketName("qel-mnt-");
  }

  // The environment of a new connection of `flavour` whose requests go to
  // `host` (the server, or a proxy in front of it).
  std::shared_ptr<RestEnvironment> Mount(const std::string& flavour, const std::string& host) {
    std::shared_ptr<Network::Storage::Client> client;
    std::unique_ptr<rio_dir> noLockDirectory;
    Connect(client, GetFlavourByName(flavour), User(), Endpoint(host), Limits(), nullptr,
            noLockDirectory);
    std::shared_ptr<RestEnvironment> environment = client->CreateEnvironment();
    environment->EnsureStorageExists();
    return environment;
  }

  S3UserSettings User() const {
    S3UserSettings user;
    user.HomePath = u"/" + Wide(bucket_) + u"/home";
    user.ChunkStoragePath = u"/" + Wide(bucket_) + u"-chunks/sets";
    return user;
  }
  static S3Endpoint Endpoint(const std::string& host) {
    S3Endpoint endpoint;
    endpoint.Server = host;
    endpoint.Account = server_->AccessKey();
    endpoint.AccessKey = server_->SecretKey();
    endpoint.Region = server_->Region();
    return endpoint;
  }
  static ClientSettings Limits() {
    ClientSettings limits;
    limits.FileChunkSize = kChunk;
    return limits;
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

  std::string bucket_;

  // Connect, then a file written, read, renamed and removed.
  void WriteReadRenameRemove(const std::string& flavour) {
  std::shared_ptr<RestEnvironment> environment = Mount(flavour, server_->Endpoint());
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
  EXPECT_EQ(IndependentClient(*peek_).Get(bucket_ + "-chunks", chunkKeys[2]),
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
};

// A test name for a flavour parameter ("amz-v4-h" -> "amz_v4_h").
struct FlavourName {
  std::string operator()(const ::testing::TestParamInfo<const char*>& info) const {
    std::string name = info.param;
    for (char& c : name) c = c == '-' ? '_' : c;
    return name;
  }
};

}  // namespace Network::Storage::S3::Testing
