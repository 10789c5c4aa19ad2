// Two mounts of one bucket, as two host processes on one machine would hold
// them: one renames a file back and forth while the other only reads it.
// A call that only reads (a stat, an open for reading, a read, a listing)
// changes nothing in the store, even where it meets a rename under way.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "network/storage/backend/rio_dir/qelfs_host_fixture.h"

namespace {

using Network::Storage::S3::Testing::RecordingProxy;

// A renames x to y and back while B opens, reads, stats and lists both
// names, B's DELETEs reaching the store late as over a slow link. Before,
// B's stat took A's rename under way for an interrupted one and sent a
// DELETE of the old name, which then removed the file A had renamed back:
// both names ended up absent, the chunks with no head.
TEST_F(QelfsS3Test, AReaderInAnotherMountNeverFinishesARenameUnderWay) {
  const std::string data = Pattern(300000, 7);
  qelfs_mount_t a{};
  ASSERT_EQ(Mount(Settings(), &a), 0);
  ASSERT_EQ(WriteFile(a, "x", data), 0);
  RecordingProxy proxy(*server_, "hold-deletes");
  qelfs_mount_t b{};
  ASSERT_EQ(Mount(Settings(EndpointXml(proxy.Host()), "S3Settings", "reader.xml"), &b), 0);
  const size_t mounted = proxy.Lines().size();

  std::atomic<bool> done{false};
  std::atomic<int> wholeReads{0};
  std::vector<std::string> wrongReads;
  std::thread reader([&] {
    while (!done) {
      for (const char* name : {"x", "y"}) {
        const std::string read = ReadFile(b, name);
        if (read == data) {
          ++wholeReads;
        } else if (read != "(open failed)" && wrongReads.size() < 5) {
          // Not there, or gone between the open and the read, is fine;
          // bytes that are not the file's are not.
          if (read != "(fstat failed)" && read != "(read failed)") wrongReads.push_back(Runs(read));
        }
        qelfs_stat_t st{};
        Call(b, b.ops->stat, name, &st);
      }
      List(b, "");
    }
  });
  int failedRenames = 0;
  for (int round = 0; round < 20; ++round) {
    failedRenames += Call(a, a.ops->rename, "x", "y") != 0;
    failedRenames += Call(a, a.ops->rename, "y", "x") != 0;
  }
  done = true;
  reader.join();
  EXPECT_EQ(failedRenames, 0);
  EXPECT_TRUE(wrongReads.empty()) << wrongReads.front();
  EXPECT_GT(wholeReads.load(), 0);

  // The reader sent nothing that changes the store.
  const std::vector<std::string> lines = proxy.Lines();
  for (size_t i = mounted; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].rfind("HEAD ", 0) == 0 || lines[i].rfind("GET ", 0) == 0) << lines[i];
  }
  EXPECT_EQ(Unmount(&b), 0);
  EXPECT_EQ(Unmount(&a), 0);

  // One whole file under one name.
  qelfs_mount_t fresh{};
  ASSERT_EQ(Mount(Settings(), &fresh), 0);
  EXPECT_TRUE(ReadFile(fresh, "x") == data) << Runs(ReadFile(fresh, "x"));
  EXPECT_EQ(List(fresh, ""), std::set<std::string>{"x"});
  EXPECT_EQ(Unmount(&fresh), 0);
}

}  // namespace
