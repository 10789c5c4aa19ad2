// Mounts through the flavours that only reach the local server by name or
// through an endpoint override, and the recovery and removal faults of a
// mount, checked with botocore's own client.
#include <gtest/gtest.h>

#include <map>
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

TEST_F(S3RecoveryTest, AHeadMarkedForRemovalIsHiddenByAStatAndFinishedByAnOpenThatWrites) {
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
  // A stat only reads: the head stays until a call that writes finishes it.
  EXPECT_FALSE(peek_->HeadObject(bucket_, "home/doomed").empty());
  EXPECT_EQ(::Testing::ThrownError([&] { environment->OpenFile(u"/doomed", 0)->GetSize(); }).Code(),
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
  // A stat only reads; an open that may write deletes the set.
  environment->GetDirectoryEntry(entry, u"/kept");
  EXPECT_EQ(entry.size, 3u);
  EXPECT_FALSE(ChunkKeys().empty());
  EXPECT_EQ(environment->OpenFile(u"/kept", 0)->GetSize(), 3u);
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

// A rename from x to y that stopped after its copy: both heads name one
// chunk set, x carries the copy-to mark and y the copy-from mark, with one
// operation id. What a reader sees, and what a writer does when the store
// will not tell what the other name holds.
TEST_F(S3RecoveryTest, AnInterruptedRenameIsFinishedOnlyByAWriterThatCanSeeBothNames) {
  for (const std::string mode : {"refuse-set", "refuse-set-404-head"}) {
    SCOPED_TRACE(mode);
    Testing::RecordingProxy proxy(*server_, mode);
    std::shared_ptr<RestEnvironment> environment = Mount("amz", proxy.Host());
    const std::string data = Pattern(3 * kChunk + 1);
    Write(*environment, u"/x", data);
    std::map<std::string, std::string> head = peek_->HeadObject(bucket_, "home/x");
    const std::vector<std::string> marks{
        "vorlanechunks=" + head["x-amz-meta-vorlanechunks"], "vorlanechunksize=4096",
        "vorlanesize=" + std::to_string(data.size()), "vorlanephysicalsize=" + std::to_string(data.size()),
        "vorlaneoperationid=6B29FC40-CA47-1067-B31D-00DD010662DA"};
    auto with = [&](const std::string& mark) {
      std::vector<std::string> all = marks;
      all.push_back(mark);
      return all;
    };
    Testing::IndependentClient other(*peek_);
    other.Put(bucket_, "home/x", data.substr(0, kChunk), with("vorlanecopyto=" + bucket_ + "/home/y"));
    other.Put(bucket_, "home/y", data.substr(0, kChunk), with("vorlanecopyfrom=" + bucket_ + "/home/x"));
    const size_t chunks = ChunkKeys().size();
    ASSERT_EQ(chunks, 3u);
    auto readToEnd = [&](const std::u16string& path, uint32_t flags) {
      std::shared_ptr<File> file = environment->OpenFile(path, flags);
      std::string back(file->GetSize(), '\0');
      uint64_t done = 0;
      file->Read(0, back.data(), back.size(), done, 0);
      back.resize(done);
      return back;
    };

    // Readers answer as the finished rename would: x gone, y the file. They
    // send nothing but HEADs and GETs.
    const size_t before = proxy.Lines().size();
    DirEntry entry;
    EXPECT_EQ(::Testing::ThrownError([&] { environment->GetDirectoryEntry(entry, u"/x"); }).Code(), 0x40011u);
    EXPECT_EQ(::Testing::ThrownError([&] { readToEnd(u"/x", Environment::kOpenToRead); }).Code(), 0x40011u);
    environment->GetDirectoryEntry(entry, u"/y");
    EXPECT_EQ(entry.size, data.size());
    EXPECT_EQ(readToEnd(u"/y", Environment::kOpenToRead), data);
    const std::vector<std::string> lines = proxy.Lines();
    for (size_t i = before; i < lines.size(); ++i)
      EXPECT_TRUE(lines[i].rfind("HEAD ", 0) == 0 || lines[i].rfind("GET ", 0) == 0) << lines[i];
    EXPECT_FALSE(peek_->HeadObject(bucket_, "home/x").empty());

    // A writer of x whose look at y the store refuses (the first request
    // reads x's head, the second y's): 403 tells nothing, so the open fails
    // and nothing changes; 404 is the store's word that y is gone, so x only
    // drops its marks. No chunk goes either way.
    const bool notFound = mode == "refuse-set-404-head";
    proxy.RefuseRequests({2});
    const uint32_t refused = ::Testing::ThrownError([&] { environment->OpenFile(u"/x", 0)->GetSize(); }).Code();
    proxy.RefuseRequests({});
    EXPECT_EQ(refused == 0, notFound) << std::hex << refused;
    EXPECT_EQ(peek_->HeadObject(bucket_, "home/x")["x-amz-meta-vorlanecopyto"], notFound ? "" : bucket_ + "/home/y");
    EXPECT_EQ(ChunkKeys().size(), chunks);
    if (!notFound) {
      // The same from y's side.
      proxy.RefuseRequests({2});
      EXPECT_NE(::Testing::ThrownError([&] { environment->OpenFile(u"/y", 0)->GetSize(); }).Code(), 0u);
      proxy.RefuseRequests({});
      EXPECT_EQ(peek_->HeadObject(bucket_, "home/y")["x-amz-meta-vorlanecopyfrom"], bucket_ + "/home/x");
      EXPECT_EQ(ChunkKeys().size(), chunks);
    }

    // A writer that can see both names finishes the rename, also after x
    // dropped its marks (x still names y's chunk set at y's size): x goes
    // alone, y keeps every chunk.
    EXPECT_EQ(ReadAll(*environment, u"/y"), data);
    EXPECT_TRUE(peek_->HeadObject(bucket_, "home/x").empty());
    EXPECT_EQ(::Testing::ThrownError([&] { environment->OpenFile(u"/x", 0)->GetSize(); }).Code(), 0x40011u);
    EXPECT_EQ(peek_->HeadObject(bucket_, "home/y").count("x-amz-meta-vorlanecopyfrom"), 0u);
    EXPECT_EQ(ChunkKeys().size(), chunks);
    environment->RemoveFile(u"/y");
    EXPECT_TRUE(ChunkKeys().empty());
  }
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
