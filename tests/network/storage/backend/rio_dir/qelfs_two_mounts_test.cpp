// Two mounts of one bucket, home path and lock directory in one host, as
// two processes would hold them: each mount's handles and guards are its
// own, and only the store is shared. A handle of one mount whose file the
// other removes or replaces reads and syncs only the file it opened.
#include "network/storage/backend/rio_dir/qelfs_host_fixture.h"

namespace {

// `size` bytes that differ with `seed` and never hold 0: a zero read is a
// byte the file never held.
std::string NonZero(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(1 + (i * (2 * seed + 1) + i / 253 + seed) % 255);
  return bytes;
}

class QelfsTwoMountsTest : public QelfsS3Test {
 protected:
  void SetUp() override {
    QelfsS3Test::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    settings_ = Settings();
    ASSERT_EQ(Mount(settings_, &a_), 0);
    ASSERT_EQ(Mount(settings_, &b_), 0);
  }
  void TearDown() override {
    if (b_.handle) {
      EXPECT_EQ(Unmount(&b_), 0);
    }
    if (a_.handle) {
      EXPECT_EQ(Unmount(&a_), 0);
    }
  }

  // The file `path` as a mount made afresh reads it.
  std::string ReadFresh(const char* path) {
    qelfs_mount_t fresh{};
    if (Mount(settings_, &fresh) != 0) return "(mount failed)";
    std::string bytes = ReadFile(fresh, path);
    EXPECT_EQ(Unmount(&fresh), 0);
    return bytes;
  }

  std::string settings_;
  qelfs_mount_t a_{};
  qelfs_mount_t b_{};
};

// B holds f open for reading while A removes it, re-creates it with other
// bytes, or renames another file over it. Whatever B reads through its
// handle afterwards, a read that answers 0 gives f's own bytes; the whole
// file, whose chunks A's change deleted, never reads whole.
TEST_F(QelfsTwoMountsTest, AHeldHandleReadsOnlyItsOwnFile) {
  const std::string mine = NonZero(300000, 1), theirs = NonZero(300000, 2);
  const std::vector<std::pair<const char*, std::function<int()>>> changes = {
      {"unlinked", [&] { return Call(a_, a_.ops->unlink, "f"); }},
      {"re-created",
       [&] {
         const int status = Call(a_, a_.ops->unlink, "f");
         return status != 0 ? status : WriteFile(a_, "f", theirs);
       }},
      {"renamed over",
       [&] {
         const int status = WriteFile(a_, "g", theirs);
         return status != 0 ? status : Call(a_, a_.ops->rename, "g", "f");
       }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    ASSERT_EQ(WriteFile(a_, "f", mine), 0);
    uint64_t fh = 0;
    ASSERT_EQ(Call(b_, b_.ops->open, "f", uint32_t{QELFS_O_READ}, &fh), 0);
    ASSERT_EQ(ReadAt(b_, fh, 0, 100), mine.substr(0, 100));
    ASSERT_EQ(change(), 0);
    int failed = 0;
    for (uint64_t offset = 0; offset < mine.size(); offset += 30000) {
      std::string bytes(40000, '\0');
      uint64_t done = 0;
      const int status = Call(b_, b_.ops->read, fh, static_cast<void*>(bytes.data()), uint64_t{bytes.size()}, offset, &done);
      if (status != 0) {
        ++failed;
        continue;
      }
      bytes.resize(done);
      EXPECT_TRUE(bytes == mine.substr(offset, done)) << "at " << offset << ": " << Runs(bytes);
    }
    EXPECT_GT(failed, 0) << "every read whole, though the file's chunks are gone";
    std::string whole(mine.size(), '\0');
    uint64_t done = 0;
    const int status = Call(b_, b_.ops->read, fh, static_cast<void*>(whole.data()), uint64_t{whole.size()}, uint64_t{0}, &done);
    EXPECT_NE(status, 0) << "the whole file read: " << Runs(whole.substr(0, done));
    EXPECT_EQ(Call(b_, b_.ops->close, fh), 0);
    if (std::string(name) != "unlinked") {
      EXPECT_TRUE(ReadFresh("f") == theirs) << "A's file, whole";
    }
    Call(a_, a_.ops->unlink, "f");
  }
}

// B appends and syncs through a handle; A removes the file and creates it
// anew; B appends and syncs again. B's sync answers an error, and A's file
// reads back whole on a fresh mount.
TEST_F(QelfsTwoMountsTest, ASyncThroughAStaleHandleLeavesTheNewFileWhole) {
  const std::string mine = NonZero(140000, 3), theirs = NonZero(300000, 4);
  uint64_t fh = 0;
  ASSERT_EQ(Call(b_, b_.ops->open, "f", uint32_t{QELFS_O_WRITE | QELFS_O_CREATE | QELFS_O_APPEND}, &fh), 0);
  ASSERT_EQ(Append(b_, fh, mine.substr(0, 70000)), 0);
  ASSERT_EQ(Call(b_, b_.ops->sync, fh), 0);
  ASSERT_EQ(Call(a_, a_.ops->unlink, "f"), 0);
  ASSERT_EQ(WriteFile(a_, "f", theirs), 0);
  const int appended = Append(b_, fh, mine.substr(70000));
  const int synced = appended != 0 ? appended : Call(b_, b_.ops->sync, fh);
  EXPECT_EQ(synced, 0x40026) << "B's sync through a handle whose file was replaced";
  Call(b_, b_.ops->close, fh);
  const std::string back = ReadFresh("f");
  EXPECT_TRUE(back == theirs) << back.size() << " bytes: " << Runs(back);
}

// A appends and syncs while B opens, reads and closes the file over and
// over: every read is a prefix of what A wrote, also once A's growth gave
// the file a chunk set that it had none of when B opened it.
TEST_F(QelfsTwoMountsTest, AReaderSeesPrefixesOfAnotherMountsAppends) {
  const std::string bytes = NonZero(300000, 5);
  uint64_t writer = 0;
  ASSERT_EQ(Call(a_, a_.ops->open, "f", uint32_t{QELFS_O_WRITE | QELFS_O_CREATE | QELFS_O_APPEND}, &writer), 0);
  ASSERT_EQ(Append(a_, writer, bytes.substr(0, 1000)), 0);
  ASSERT_EQ(Call(a_, a_.ops->sync, writer), 0);
  uint64_t held = 0;
  ASSERT_EQ(Call(b_, b_.ops->open, "f", uint32_t{QELFS_O_READ}, &held), 0);
  std::atomic<bool> writing{true};
  int reads = 0;
  RunTogether({
      [&] {
        for (size_t at = 1000; at < bytes.size(); at += 29900) {
          EXPECT_EQ(Append(a_, writer, bytes.substr(at, 29900)), 0);
          EXPECT_EQ(Call(a_, a_.ops->sync, writer), 0);
        }
        writing = false;
      },
      [&] {
        while (writing) {
          const std::string read = ReadFile(b_, "f");
          EXPECT_TRUE(read.size() <= bytes.size() && read == bytes.substr(0, read.size()))
              << read.size() << " bytes: " << Runs(read);
          const std::string early = ReadAt(b_, held, 0, 2000);
          EXPECT_TRUE(early == bytes.substr(0, early.size())) << Runs(early);
          ++reads;
        }
      },
  });
  EXPECT_GT(reads, 0);
  EXPECT_EQ(Call(a_, a_.ops->close, writer), 0);
  EXPECT_EQ(Call(b_, b_.ops->close, held), 0);
  EXPECT_TRUE(ReadFresh("f") == bytes);
}

}  // namespace
