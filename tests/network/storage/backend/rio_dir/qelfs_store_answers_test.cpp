// Listings and heads as a host sees them when the store's answers are not
// what was asked for, as caches, gateways and other tools make them: a
// listing answers every entry or an error, rmdir removes only a folder that
// holds nothing, and a head whose numbers are not what this system writes
// is neither read nor written.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "network/storage/backend/rio_dir/qelfs_host_fixture.h"

namespace {

using Network::Storage::S3::Testing::IndependentClient;
using Network::Storage::S3::Testing::RecordingProxy;

constexpr int kCorrupted = 0x4000d;

class QelfsStoreAnswersTest : public QelfsS3Test {
 protected:
  // A mount whose requests go through `proxy`.
  int MountThrough(const RecordingProxy& proxy, qelfs_mount_t* record) {
    return Mount(Settings(EndpointXml(proxy.Host()), "S3Settings", "proxy.xml"), record);
  }
};

// A folder of more than a page of entries (Swift pages at 1,000), most of
// them subfolders, so that a page may hold no key at all: every page cut
// short without a next marker goes on after the greatest name it lists, and
// a cache that answers the first page again fails the listing. Before, the
// first case answered 0 with the entries of two overlapping pages and the
// second with those of the first page.
TEST_F(QelfsStoreAnswersTest, AListingOfManyPagesAnswersEveryEntryOrAnError) {
  qelfs_mount_t direct{};
  ASSERT_EQ(Mount(Settings(), &direct), 0);
  ASSERT_EQ(Call(direct, direct.ops->mkdir, "big"), 0);
  std::set<std::string> all;
  std::vector<std::string> markers{"put-empty", bucket_};
  for (int i = 0; i < 1100; ++i) {
    char name[8];
    snprintf(name, sizeof name, "d%04d", i);
    all.insert(name);
    markers.push_back("home/big/" + std::string(name) + "/");
  }
  ASSERT_EQ(Testing::S3Independent::Call(peek_->Target(), markers).status, 0);
  // Keys on both sides of the subfolders: the first page's last key comes
  // before its last subfolder.
  for (const std::string file : {"a1", "a2", "z9"}) {
    ASSERT_EQ(WriteFile(direct, ("big/" + file).c_str(), file), 0);
    all.insert(file);
  }
  EXPECT_TRUE(List(direct, "big") == all);

  const struct {
    const char* mode;
    int status;  // what the listing answers
  } cases[] = {{"list-no-next-marker", 0}, {"list-repeat-first", kCorrupted}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    RecordingProxy proxy(*server_, c.mode);
    qelfs_mount_t m{};
    ASSERT_EQ(MountThrough(proxy, &m), 0);
    int status = -1;
    const std::set<std::string> listed = List(m, "big", &status);
    EXPECT_EQ(Hex(status), Hex(c.status));
    // Whatever the answer, never 0 with part of the folder.
    if (status == 0) {
      EXPECT_EQ(listed.size(), all.size());
      EXPECT_TRUE(listed == all);
    }
    // More than one page was asked for.
    size_t pages = 0;
    for (const std::string& line : proxy.Lines("GET")) pages += line.find("marker=") != std::string::npos;
    EXPECT_GE(pages, 1u);
    EXPECT_EQ(Unmount(&m), 0);
  }
  EXPECT_EQ(Unmount(&direct), 0);
}

// The pages of a folder's check for anything besides its own marker list
// nothing and say that more follow (a store whose page's keys are all
// hidden): rmdir answers an error and the folder keeps what it holds, where
// before it answered 0 and removed the folder's marker. A folder that holds
// nothing is still removed through the same store.
TEST_F(QelfsStoreAnswersTest, RmdirRemovesOnlyAFolderThatHoldsNothing) {
  qelfs_mount_t direct{};
  ASSERT_EQ(Mount(Settings(), &direct), 0);
  const struct {
    const char* folder;
    const char* holds;  // a file's name, or a subfolder's with its '/'
  } cases[] = {{"keeps-file", "keep"}, {"keeps-folder", "sub/"}, {"empty", nullptr}};
  for (const auto& c : cases) {
    ASSERT_EQ(Call(direct, direct.ops->mkdir, c.folder), 0);
    if (!c.holds) continue;
    const std::string inside = std::string(c.folder) + "/" + c.holds;
    if (inside.back() == '/') {
      ASSERT_EQ(Call(direct, direct.ops->mkdir, inside.substr(0, inside.size() - 1).c_str()), 0);
    } else {
      ASSERT_EQ(WriteFile(direct, inside.c_str(), "kept"), 0);
    }
  }

  RecordingProxy proxy(*server_, "list-hide-entries");
  qelfs_mount_t m{};
  ASSERT_EQ(MountThrough(proxy, &m), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const int status = Call(m, m.ops->rmdir, c.folder);
    const bool markerLeft = !peek_->HeadObject(bucket_, "home/" + std::string(c.folder) + "/").empty();
    if (!c.holds) {
      EXPECT_EQ(Hex(status), Hex(0));
      EXPECT_FALSE(markerLeft);
      continue;
    }
    EXPECT_EQ(Hex(status), Hex(kCorrupted));
    std::string entry(c.holds);
    if (entry.back() == '/') entry.pop_back();
    EXPECT_EQ(List(direct, c.folder), std::set<std::string>{entry});
    // The marker itself stays: the folder is there even once emptied.
    EXPECT_TRUE(markerLeft);
  }
  EXPECT_EQ(Unmount(&m), 0);
  EXPECT_EQ(Unmount(&direct), 0);
}

// A head whose size, physical size or chunk size is not a plain decimal
// within its range (written by another tool, or corrupted): stat, read and
// append answer 0x4000d and nothing is written, so the file is whole again
// once its head is. Before, "-1" and "abc" read as size 0, and an append
// then wrote the file anew from offset 0. Blanks around a value are no part
// of an HTTP field, so " 5" reaches the store and every client as "5".
TEST_F(QelfsStoreAnswersTest, AHeadWhoseNumbersAreNoPlainDecimalsIsNeitherReadNorWritten) {
  qelfs_mount_t m{};
  ASSERT_EQ(Mount(Settings(), &m), 0);
  // Four objects of 64 KiB chunks.
  const std::string data = Pattern(200000, 5);
  ASSERT_EQ(WriteFile(m, "f", data), 0);
  const IndependentClient other(*peek_);
  const std::string headBytes = other.Get(bucket_, "home/f");
  ASSERT_EQ(headBytes, data.substr(0, 65536));
  std::map<std::string, std::string> metadata;
  for (const auto& [name, value] : peek_->HeadObject(bucket_, "home/f")) {
    if (name.rfind("x-amz-meta-", 0) == 0) metadata[name.substr(11)] = value;
  }
  ASSERT_EQ(metadata.at("vorlanesize"), "200000");
  auto putHead = [&](const std::string& key, const std::string& value) {
    std::vector<std::string> pairs;
    for (const auto& [name, text] : metadata) pairs.push_back(name + "=" + (name == key ? value : text));
    other.Put(bucket_, "home/f", headBytes, pairs);
  };

  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"vorlanesize", {"-1", "abc", "+5", "0x10", "5 0", "12ab", "", "9223372036854775808"}},
      {"vorlanephysicalsize", {"abc", "-1"}},
      {"vorlanechunksize", {"abc", "-1", "", "4294967296"}},
  };
  for (const auto& [key, values] : cases) {
    for (const std::string& value : values) {
      SCOPED_TRACE(key + " = \"" + value + "\"");
      putHead(key, value);
      ASSERT_EQ(peek_->HeadObject(bucket_, "home/f").at("x-amz-meta-" + key), value);

      qelfs_stat_t st{};
      EXPECT_EQ(Hex(Call(m, m.ops->stat, "f", &st)), Hex(kCorrupted));

      // The error may come at the open or at the first call that needs the
      // head; never a read of 0 or an append that lands.
      uint64_t fh = 0;
      int status = Call(m, m.ops->open, "f", uint32_t{QELFS_O_READ | QELFS_O_NO_SHARE_LOCK}, &fh);
      if (status == 0) {
        std::string bytes(1000, '\0');
        uint64_t done = 0;
        status = Call(m, m.ops->read, fh, static_cast<void*>(bytes.data()), uint64_t{bytes.size()}, uint64_t{0},
                      &done);
        Call(m, m.ops->close, fh);
      }
      EXPECT_EQ(Hex(status), Hex(kCorrupted)) << "read";

      status = Call(m, m.ops->open, "f", uint32_t{QELFS_O_RDWR | QELFS_O_APPEND}, &fh);
      if (status == 0) {
        status = Append(m, fh, std::string(5000, 'A'));
        const int closed = Call(m, m.ops->close, fh);
        if (status == 0) status = closed;
      }
      EXPECT_EQ(Hex(status), Hex(kCorrupted)) << "append";

      // Nothing was written: the head is as it was put, and with its number
      // put back the file reads whole.
      EXPECT_EQ(peek_->HeadObject(bucket_, "home/f").at("x-amz-meta-" + key), value);
      EXPECT_TRUE(other.Get(bucket_, "home/f") == headBytes);
      putHead("", "");
      const std::string back = ReadFile(m, "f");
      EXPECT_TRUE(back == data) << Runs(back);
    }
  }
  // Such a head is still removed, with its chunks.
  // "/bucket-chunks/sets/<set>": the set's keys in bucket-chunks.
  const std::string chunks = metadata.at("vorlanechunks");
  const std::string chunkPrefix = chunks.substr(chunks.find('/', 1) + 1) + "/";
  auto chunkObjects = [&] {
    size_t count = 0;
    for (const std::string& key : peek_->ListObjects(bucket_ + "-chunks")) count += key.rfind(chunkPrefix, 0) == 0;
    return count;
  };
  EXPECT_EQ(chunkObjects(), 3u) << chunks;
  putHead("vorlanechunksize", "-1");
  EXPECT_EQ(Hex(Call(m, m.ops->unlink, "f")), Hex(0));
  EXPECT_TRUE(peek_->HeadObject(bucket_, "home/f").empty());
  EXPECT_EQ(chunkObjects(), 0u);
  EXPECT_EQ(Unmount(&m), 0);
}

}  // namespace
