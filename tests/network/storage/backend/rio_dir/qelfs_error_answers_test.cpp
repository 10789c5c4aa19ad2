// Calls that change the store, as a host drives them while the store's
// answers say one thing by their status and another by their body: a copy
// or an upload answered 2xx with an error document or with nothing, a
// removal of a chunk set refused for a moment. Each call answers what the
// store did, and what it leaves is whole.
#include <string>
#include <vector>

#include "network/storage/backend/rio_dir/qelfs_host_fixture.h"

namespace {

using Network::Storage::S3::Testing::RecordingProxy;

class QelfsErrorAnswersTest : public QelfsS3Test {
 protected:
  // The chunk objects in the chunk bucket.
  std::set<std::string> ChunkObjects() {
    std::set<std::string> keys;
    for (const std::string& key : peek_->ListObjects(bucket_ + "-chunks")) {
      if (key.back() != '/') keys.insert(key);
    }
    return keys;
  }
};

// The copy of a head to its new name answered 200 with an error document,
// with the copy not made, or made before the answer. A server error tells
// nothing: the rename, rename_safe and swap answer it, and every name holds
// what the store holds, as the same mount's stats and a fresh mount show;
// a refusal says the copy was not made. Before, each of them answered 0
// while nothing had been copied.
TEST_F(QelfsErrorAnswersTest, ACopyAnsweredWithAnErrorDocumentIsThatError) {
  const std::string direct = Settings();
  const std::string a = Pattern(200000, 1), b = Pattern(70000, 2);
  const struct {
    const char* mode;
    bool copied;
  } cases[] = {{"answer:copy:200:InternalError", false},
               {"answer:copy:200:InternalError:forwarded", true},
               {"answer:copy:200:SlowDown:forwarded", true},
               {"answer:copy:200:AccessDenied", false}};
  std::set<std::string> earlier;  // the names of the cases before
  int c = 0;
  for (const auto& copyCase : cases) {
    SCOPED_TRACE(copyCase.mode);
    const std::string n = std::to_string(++c);
    RecordingProxy proxy(*server_, copyCase.mode);
    const std::string throughProxy = Settings(EndpointXml(proxy.Host()), "S3Settings", "proxy.xml");
    qelfs_mount_t m{};
    ASSERT_EQ(Mount(throughProxy, &m), 0);

    // A rename onto a file and a rename_safe to a new name.
    const std::string xa = "xa" + n, xb = "xb" + n, ya = "ya" + n, yb = "yb" + n;
    ASSERT_EQ(WriteFile(m, xa.c_str(), a), 0);
    ASSERT_EQ(WriteFile(m, xb.c_str(), b), 0);
    ASSERT_EQ(WriteFile(m, ya.c_str(), a), 0);
    EXPECT_NE(Call(m, m.ops->rename, xa.c_str(), xb.c_str()), 0);
    EXPECT_NE(Call(m, m.ops->rename_safe, ya.c_str(), yb.c_str()), 0);
    const std::map<std::string, std::string> renamed{{xa, copyCase.copied ? "" : a},
                                                     {xb, copyCase.copied ? a : b},
                                                     {ya, copyCase.copied ? "" : a},
                                                     {yb, copyCase.copied ? a : ""}};
    for (const auto& [name, bytes] : renamed) {
      EXPECT_EQ(StatOf(m, name), bytes.empty() ? Absent() : Size(bytes)) << name;
    }

    // A swap of "sa" over "sb".
    const std::string sa = "sa" + n, sb = "sb" + n;
    ASSERT_EQ(WriteFile(m, sa.c_str(), a), 0);
    ASSERT_EQ(WriteFile(m, sb.c_str(), b), 0);
    uint64_t ha = 0, hb = 0;
    ASSERT_EQ(Call(m, m.ops->open, sa.c_str(), uint32_t{QELFS_O_RDWR}, &ha), 0);
    ASSERT_EQ(Call(m, m.ops->open, sb.c_str(), uint32_t{QELFS_O_RDWR}, &hb), 0);
    EXPECT_NE(Call(m, m.ops->swap, ha, hb), 0);
    Call(m, m.ops->close, ha);
    Call(m, m.ops->close, hb);
    std::map<std::string, std::string> expected = renamed;
    expected[sa] = a;
    expected[sb] = copyCase.copied ? a : b;
    EXPECT_EQ(StatOf(m, sa), Size(a));
    EXPECT_EQ(StatOf(m, sb), Size(expected[sb]));
    EXPECT_EQ(Unmount(&m), 0);

    qelfs_mount_t fresh{};
    ASSERT_EQ(Mount(direct, &fresh), 0);
    // Whatever else is there is the swap's copy, left because its answer
    // told nothing; taking it away never touches the destination.
    for (const std::string& name : List(fresh, "")) {
      if (expected.count(name) || earlier.count(name)) continue;
      EXPECT_EQ(name.rfind(".qelfs-swap-", 0), 0u) << name;
      EXPECT_FALSE(std::string(copyCase.mode).find("AccessDenied") != std::string::npos)
          << "a refused copy's own head stays: " << name;
      const int unlinked = Call(fresh, fresh.ops->unlink, name.c_str());
      EXPECT_TRUE(unlinked == 0 || unlinked == QELFS_E_NOT_FOUND) << Hex(unlinked);
    }
    for (const auto& [name, bytes] : expected) {
      const std::string back = ReadFile(fresh, name.c_str());
      EXPECT_TRUE(back == (bytes.empty() ? "(open failed)" : bytes)) << name << " holds " << Runs(back);
      earlier.insert(name);
    }
    EXPECT_EQ(Unmount(&fresh), 0);
  }
}

// Every upload of a chunk object answered 200 with an error document, or
// with an empty body and no entity tag, and nothing stored: the write
// answers an error, or the file reads back whole. Before, every call
// answered 0 and the file read its first chunk, then failed.
TEST_F(QelfsErrorAnswersTest, AChunkUploadWithoutItsEntityTagIsNotStored) {
  const std::string direct = Settings();
  const std::string data = Pattern(200000, 3);
  int c = 0;
  for (const char* mode : {"answer:chunk-put:200:InternalError", "answer:chunk-put:200:-"}) {
    SCOPED_TRACE(mode);
    const std::string name = "w" + std::to_string(++c);
    RecordingProxy proxy(*server_, mode);
    const std::string throughProxy = Settings(EndpointXml(proxy.Host()), "S3Settings", "proxy.xml");
    qelfs_mount_t m{};
    ASSERT_EQ(Mount(throughProxy, &m), 0);
    uint64_t fh = 0;
    ASSERT_EQ(Call(m, m.ops->open, name.c_str(), uint32_t{QELFS_O_WRITE | QELFS_O_CREATE | QELFS_O_TRUNCATE}, &fh),
              0);
    const int appended = Append(m, fh, data);
    const int synced = Call(m, m.ops->sync, fh);
    const int closed = Call(m, m.ops->close, fh);
    EXPECT_EQ(Unmount(&m), 0);
    EXPECT_FALSE(proxy.Lines("PUT").empty());

    qelfs_mount_t fresh{};
    ASSERT_EQ(Mount(direct, &fresh), 0);
    const std::string back = ReadFile(fresh, name.c_str());
    EXPECT_TRUE(appended != 0 || synced != 0 || closed != 0 || back == data)
        << "every call answered 0; the file holds " << Runs(back);
    EXPECT_TRUE(synced != 0 || closed != 0) << "no chunk object was stored, yet the file's commit answered 0";
    EXPECT_EQ(Unmount(&fresh), 0);
  }
}

// The removal of a file's chunk set refused for a moment: the multi-object
// delete answered 403 RequestTimeTooSkewed, 400 RequestTimeout or 200 with
// an error document, or the listing of the chunk set 403
// RequestTimeTooSkewed. The unlink answers that error and leaves its marks;
// once the store answers again, a second unlink leaves no chunk of the
// file. A bucket the store refuses outright (403 AccessDenied) still holds
// nothing of the file's: the unlink answers 0. Before, every refusal was
// taken for that, and the chunks stayed for good.
TEST_F(QelfsErrorAnswersTest, ARemovalRefusedForAMomentLeavesNoChunkForGood) {
  const std::string direct = Settings();
  const std::string data = Pattern(200000, 4);
  const struct {
    const char* mode;
    bool nothingThere;
  } cases[] = {{"answer:delete:403:RequestTimeTooSkewed", false},
               {"answer:delete:400:RequestTimeout", false},
               {"answer:delete:200:InternalError", false},
               {"answer:chunk-list:403:RequestTimeTooSkewed", false},
               {"answer:chunk-list:200:InternalError", false},
               {"answer:chunk-list:403:AccessDenied", true}};
  qelfs_mount_t d{};
  ASSERT_EQ(Mount(direct, &d), 0);
  int c = 0;
  for (const auto& removal : cases) {
    SCOPED_TRACE(removal.mode);
    const std::string name = "r" + std::to_string(++c);
    const std::set<std::string> before = ChunkObjects();
    ASSERT_EQ(WriteFile(d, name.c_str(), data), 0);
    std::set<std::string> chunks;
    for (const std::string& key : ChunkObjects()) {
      if (!before.count(key)) chunks.insert(key);
    }
    ASSERT_FALSE(chunks.empty());

    RecordingProxy proxy(*server_, removal.mode);
    const std::string throughProxy = Settings(EndpointXml(proxy.Host()), "S3Settings", "proxy.xml");
    qelfs_mount_t m{};
    ASSERT_EQ(Mount(throughProxy, &m), 0);
    const int first = Call(m, m.ops->unlink, name.c_str());
    EXPECT_EQ(Unmount(&m), 0);
    EXPECT_EQ(proxy.Refused(), 1u) << "the removal met the taught answer once";
    if (removal.nothingThere) {
      EXPECT_EQ(first, 0);
      EXPECT_EQ(StatOf(d, name), Absent());
      for (const std::string& key : chunks) {
        const std::string bucket = bucket_ + "-chunks";
        EXPECT_EQ(Testing::S3Independent::Call(peek_->Target(), {"delete", bucket, key}).status, 0);
      }
      continue;
    }
    EXPECT_NE(first, 0) << "the chunks are still there";
    EXPECT_EQ(StatOf(d, name), Absent()) << "a removal under way reads as done";

    const int second = Call(d, d.ops->unlink, name.c_str());
    EXPECT_TRUE(second == 0 || second == QELFS_E_NOT_FOUND) << Hex(second);
    EXPECT_EQ(StatOf(d, name), Absent());
    for (const std::string& key : ChunkObjects()) EXPECT_EQ(chunks.count(key), 0u) << key << " stays";
    EXPECT_EQ(peek_->HeadObject(bucket_, "home/" + name).count("etag"), 0u) << "the head stays";
  }
  EXPECT_EQ(Unmount(&d), 0);
}

// A folder's listing answered 200 with an error document: no page at all,
// not an empty last one. rmdir of a folder that holds a file answers an
// error and removes nothing, and readdir answers an error rather than an
// empty folder. Before, both answered that the folder was not there.
TEST_F(QelfsErrorAnswersTest, AListingAnsweredWithAnErrorDocumentIsThatError) {
  qelfs_mount_t d{};
  ASSERT_EQ(Mount(Settings(), &d), 0);
  ASSERT_EQ(Call(d, d.ops->mkdir, "keeps"), 0);
  ASSERT_EQ(WriteFile(d, "keeps/file", "kept"), 0);

  for (const char* mode : {"answer:folder-list:200:InternalError", "answer:folder-list:200:AccessDenied"}) {
    SCOPED_TRACE(mode);
    RecordingProxy proxy(*server_, mode);
    qelfs_mount_t m{};
    ASSERT_EQ(Mount(Settings(EndpointXml(proxy.Host()), "S3Settings", "proxy.xml"), &m), 0);
    // The folder is there: neither "removed" nor "not found" is the answer.
    const int removal = Call(m, m.ops->rmdir, "keeps");
    EXPECT_NE(removal, 0);
    EXPECT_NE(Hex(removal), Hex(QELFS_E_NOT_FOUND));
    int failure = 0;
    const std::set<std::string> listed = List(m, "keeps", &failure);
    EXPECT_NE(failure, 0) << listed.size() << " entries";
    EXPECT_NE(Hex(failure), Hex(QELFS_E_NOT_FOUND));
    EXPECT_EQ(Unmount(&m), 0);
    EXPECT_GE(proxy.Refused(), 1u);
    EXPECT_FALSE(peek_->HeadObject(bucket_, "home/keeps/").empty()) << "the folder's marker stays";
    EXPECT_EQ(List(d, "keeps"), std::set<std::string>{"file"});
  }
  EXPECT_EQ(Unmount(&d), 0);
}

}  // namespace
