// "BKUP" of posix_dir over real files: the chunks, their order and payloads,
// the attribute records and the failures, recorded by an in-memory writer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/common/error_codes.h"
#include "core/common/text_conversion.h"
#include "core/file/unix/posix_dir.h"
#include "core/file/unix/posix_dir_entries.h"
#include "support/backup_stream.h"
#include "support/files.h"

namespace {

using Common::Error;
using Testing::Bytes;
using Testing::EntryHeader;
using Testing::MemoryBackupWriter;
using Testing::RecordingProgress;

// The codes the results are compared with. kBackupFailed wraps another error, which InnerError
// reaches, as the Failures test checks.
constexpr uint32_t kDiskFull = 0x40004, kCanceled = 0x4000f, kNotFound = 0x40011,
                   kBackupFailed = 0x40019;

// The wide form of a narrow name, used for identifiers and for comparing wide error parameters.
std::u16string Wide(const std::string& text) { return Common::FromSystemCodePage(text.c_str()); }

// The inode flags of a path, 0 when they cannot be read.
uint32_t InodeFlags(const std::string& path) {
  // O_NONBLOCK stops the open of a fifo from waiting for a writer. Flags stay 0 when the file
  // system has no FS_IOC_GETFLAGS, and callers then expect no chunk 8.
  int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  int flags = 0;
  if (descriptor < 0) return 0;
  if (ioctl(descriptor, FS_IOC_GETFLAGS, &flags) != 0) flags = 0;
  close(descriptor);
  return static_cast<uint32_t>(flags);
}

// Truncates to whole milliseconds, the form in which times are compared. For example, 2 s and
// 999999999 ns give 2999.
uint64_t Milliseconds(const struct timespec& time) {
  return static_cast<uint64_t>(time.tv_sec) * 1000 + static_cast<uint64_t>(time.tv_nsec) / 1000000;
}

class PosixBackupTest : public ::testing::Test {
 protected:
  // A failing ASSERT returns only from SetUp, and gtest then skips the test body.
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    dir_ = std::make_unique<posix_dir>(scratch_.path());
  }

  std::string At(const std::string& name) const { return scratch_ / name; }

  // "BKUP" of `name` (the directory itself when empty); the directory's
  // pending error afterwards.
  Error Backup(const std::string& name, MemoryBackupWriter& writer, uint32_t flags = 0,
               BackupProgress* progress = nullptr) {
    // The identifier carries both the wide and the narrow name. An empty name sends a null
    // identifier, which backs up the directory itself.
    the_identifier id(Wide(name), name);
    backup_request request;
    request.request = {&writer, progress, flags, name.empty() ? nullptr : &id};
    // The request goes through the generic IOCTL by its header. A failure stays pending on the
    // directory instead of being returned, so TakeError reads it and also clears it for the next
    // call.
    dir_->IOCTL(request.header);
    return dir_->TakeError();
  }

  Testing::ScratchDir scratch_;
  std::unique_ptr<posix_dir> dir_;
};

TEST_F(PosixBackupTest, ARegularFileGivesEveryChunkInOrder) {
  if (!Testing::KeepsUserAttributes(scratch_.path())) {
    GTEST_SKIP() << "the scratch file system keeps no user attributes";
  }
  std::string data(40000, '\0');
  // The pattern changes across 256-byte steps, so a buffer written out of place or repeated would
  // alter the payload.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 256);
  Testing::WriteWhole(At("file"), data);
  ASSERT_EQ(chmod(At("file").c_str(), 0640), 0);
  ASSERT_EQ(setxattr(At("file").c_str(), "user.a", "xyz", 3, 0), 0);
  struct stat status;
  ASSERT_EQ(stat(At("file").c_str(), &status), 0);
  // Read before the backup. A file system without inode flags gives 0, and then no chunk 8 is
  // expected.
  const uint32_t flags = InodeFlags(At("file"));

  MemoryBackupWriter writer;
  RecordingProgress progress;
  ASSERT_TRUE(Backup("file", writer, 0, &progress).Succeeded());

  std::vector<uint8_t> expected = {1, 4, 5, 6, 7};
  if (flags != 0) expected.push_back(8);
  EXPECT_EQ(writer.Types(), expected);
  for (const auto& chunk : writer.chunks) EXPECT_TRUE(chunk.ended);
  EXPECT_EQ(writer.Find(1)->Payload(), Bytes(uint32_t{0}));
  const auto& dataChunk = *writer.Find(4);
  // The 40000 bytes arrive as 16384-byte buffers: 16384 + 16384 + 7232, each its own buffer of
  // chunk 4.
  ASSERT_EQ(dataChunk.buffers.size(), 3u);
  EXPECT_EQ(dataChunk.buffers[0].size(), 16384u);
  EXPECT_EQ(dataChunk.buffers[1].size(), 16384u);
  EXPECT_EQ(dataChunk.buffers[2].size(), 7232u);
  EXPECT_EQ(dataChunk.Payload(), data);
  // Progress receives the running total after each buffer, not the size of that buffer.
  EXPECT_EQ(progress.reports, (std::vector<uint64_t>{16384, 32768, 40000}));
  // Chunk 5 holds the modification time in milliseconds followed by a zero 64-bit value.
  EXPECT_EQ(writer.Find(5)->Payload(), Bytes(Milliseconds(status.st_mtim)) + Bytes(uint64_t{0}));
  EXPECT_EQ(writer.Find(6)->Payload(),
            EntryHeader(0, status.st_uid, status.st_gid, status.st_mode));
  const auto& attributes = writer.Find(7)->buffers;
  ASSERT_EQ(attributes.size(), 1u);
  EXPECT_EQ(attributes[0], Testing::XattrRecordBytes("user.a", "xyz"));
  // The record for name user.a and value xyz is also pinned at 20 bytes in all.
  EXPECT_EQ(attributes[0].size(), 20u);
  if (flags != 0) {
    EXPECT_EQ(writer.Find(8)->Payload(), Bytes(flags));
  }
}

// Which chunks each kind of entry and each flag gives, with the headers that
// differ by kind.
TEST_F(PosixBackupTest, ChunksByKindAndFlags) {
  // Making a block device node needs privilege, so the block case runs only as root.
  const bool root = geteuid() == 0;
  Testing::WriteWhole(At("empty"), "");
  Testing::WriteWhole(At("file"), "contents");
  ASSERT_EQ(symlink("abc", At("link").c_str()), 0);
  ASSERT_EQ(mkfifo(At("fifo").c_str(), 0600), 0);
  if (root) {
    ASSERT_EQ(mknod(At("block").c_str(), S_IFBLK | 0600, makedev(7, 200)), 0);
  }

  struct Case {
    const char* name;
    uint32_t flags;
    std::vector<uint8_t> types;  // 7 and what follows it are appended
    std::string header;          // chunk 6 after the 20 fixed bytes, "-" none
  } cases[] = {
      {"empty", 0, {1, 4, 5, 6}, ""},
      {"file", kBackupDataOnly, {4}, "-"},
      {"file", kBackupWithoutData, {1, 5, 6}, ""},
      {"link", 0, {1, 5, 6}, Testing::LinkTarget(u"abc")},
      {"fifo", 0, {1, 5, 6}, ""},
      {"block", 0, {1, 5, 6}, Bytes(uint32_t{7}) + Bytes(uint32_t{200})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " flags " + std::to_string(c.flags));
    // Without root no block node was made, so its case is skipped.
    if (std::string(c.name) == "block" && !root) continue;
    MemoryBackupWriter writer;
    ASSERT_TRUE(Backup(c.name, writer, c.flags).Succeeded());
    std::vector<uint8_t> types = c.types;
    bool regular = std::string(c.name) == "file" || std::string(c.name) == "empty";
    types.push_back(7);
    // Only regular files are expected to carry chunk 8, and only when their inode flags are
    // nonzero.
    if (regular && InodeFlags(At(c.name)) != 0) types.push_back(8);
    EXPECT_EQ(writer.Types(), types);
    // "-" marks the data-only case, which writes no chunk 6 to check.
    if (std::string(c.header) != "-") {
      struct stat status;
      ASSERT_EQ(lstat(At(c.name).c_str(), &status), 0);
      // lstat is used so that the link itself is described, not its target. The kind word of the
      // header follows from the mode.
      uint32_t type = S_ISLNK(status.st_mode)    ? kEntrySymbolicLink
                      : S_ISFIFO(status.st_mode) ? kEntryFifo
                      : S_ISBLK(status.st_mode)  ? kEntryBlockDevice
                                                 : kEntryRegularFile;
      EXPECT_EQ(writer.Find(6)->Payload(),
                EntryHeader(type, status.st_uid, status.st_gid, status.st_mode, c.header));
    }
    if (std::string(c.name) == "empty") {
      // An empty file still gives a data chunk holding exactly one empty buffer.
      ASSERT_EQ(writer.Find(4)->buffers.size(), 1u);
      EXPECT_EQ(writer.Find(4)->buffers[0], "");
    }
  }
  MemoryBackupWriter link;
  ASSERT_TRUE(Backup("link", link).Succeeded());
  // Twenty fixed header bytes, plus ten for the target "abc".
  EXPECT_EQ(link.Find(6)->Payload().size(), 30u);
}

// The directory itself: no name of its own inside itself, so its flags are
// read through ".".
TEST_F(PosixBackupTest, TheDirectoryItselfWithItsFlags) {
  // When the scratch directory has no flags, the test tries to set FS_NODUMP_FL so that chunk 8
  // has something to carry. File systems that refuse this skip the test.
  uint32_t flags = InodeFlags(scratch_.path());
  if (flags == 0) {
    int descriptor = open(scratch_.path().c_str(), O_RDONLY);
    int nodump = FS_NODUMP_FL;
    if (descriptor >= 0 && ioctl(descriptor, FS_IOC_SETFLAGS, &nodump) == 0) flags = nodump;
    if (descriptor >= 0) close(descriptor);
  }
  if (flags == 0) GTEST_SKIP() << "the scratch file system keeps no inode flags";
  MemoryBackupWriter writer;
  ASSERT_TRUE(Backup("", writer).Succeeded());
  // A directory gets no data chunk, and its chunk 1 payload differs from the 0 a regular file
  // gets.
  EXPECT_EQ(writer.Types(), (std::vector<uint8_t>{1, 5, 6, 7, 8}));
  EXPECT_EQ(writer.Find(1)->Payload(), Bytes(uint32_t{0x10}));
  EXPECT_EQ(writer.Find(8)->Payload(), Bytes(flags));
  struct stat status;
  ASSERT_EQ(stat(scratch_.path().c_str(), &status), 0);
  EXPECT_EQ(writer.Find(6)->Payload(),
            EntryHeader(kEntryDirectory, status.st_uid, status.st_gid, status.st_mode));
}

// A value that shrinks between its length and its read is written with the
// length read, not with bytes nobody filled.
TEST_F(PosixBackupTest, AnAttributeRecordCarriesTheLengthReadLast) {
  if (!Testing::KeepsUserAttributes(scratch_.path())) {
    GTEST_SKIP() << "the scratch file system keeps no user attributes";
  }
  Testing::WriteWhole(At("file"), "x");
  ASSERT_EQ(setxattr(At("file").c_str(), "user.a", "longer value", 12, 0), 0);
  MemoryBackupWriter writer;
  bool shrunk = false;
  // The hook runs when the writer allocates a chunk. Here it acts only on the attribute chunk, and
  // shrunk limits it to one change, from 12 bytes to 2.
  writer.onAllocate = [&](uint8_t type, uint64_t) {
    if (type != kChunkXattrs || shrunk) return;
    shrunk = setxattr(At("file").c_str(), "user.a", "ab", 2, 0) == 0;
  };
  ASSERT_TRUE(Backup("file", writer).Succeeded());
  ASSERT_TRUE(shrunk);
  ASSERT_EQ(writer.Find(7)->buffers.size(), 1u);
  // The record holds the 2-byte value that was read, not a 12-byte length whose last 10 bytes were
  // never filled.
  EXPECT_EQ(writer.Find(7)->buffers[0], Testing::XattrRecordBytes("user.a", "ab"));
}

TEST_F(PosixBackupTest, AFileSystemWithoutAttributesGivesAnEmptyChunk) {
  // /proc/sys itself is backed up through a null identifier. The attribute chunk must still be
  // written and ended, with no records in it.
  posix_dir proc("/proc/sys");
  MemoryBackupWriter writer;
  backup_request request;
  request.request = {&writer, nullptr, 0, nullptr};
  proc.IOCTL(request.header);
  ASSERT_TRUE(proc.TakeError().Succeeded());
  ASSERT_NE(writer.Find(7), nullptr);
  EXPECT_TRUE(writer.Find(7)->buffers.empty());
  EXPECT_TRUE(writer.Find(7)->ended);
}

TEST_F(PosixBackupTest, Failures) {
  if (!Testing::KeepsUserAttributes(scratch_.path())) {
    GTEST_SKIP() << "the scratch file system keeps no user attributes";
  }
  // A 40000-byte file needs several data buffers, so a cancellation after the first progress
  // report falls inside the data.
  Testing::WriteWhole(At("file"), std::string(40000, 'd'));
  struct Case {
    const char* what;
    std::function<void(MemoryBackupWriter&, RecordingProgress&)> arrange;
    uint32_t code;
    uint32_t inner;  // of a 0x40019, else 0
  } cases[] = {
      {"cancelled during the data", [](auto&, auto& p) { p.cancelAfter = 1; }, kBackupFailed,
       kCanceled},
      {"writer refuses chunk 1", [](auto& w, auto&) { w.refuseChunk = 1; }, kBackupFailed,
       kDiskFull},
      {"data writes fail", [](auto& w, auto&) { w.failWritesOf = 4; }, kBackupFailed, kDiskFull},
      {"writer refuses chunk 7", [](auto& w, auto&) { w.refuseChunk = 7; }, kDiskFull, 0},
      {"attribute writes fail", [](auto& w, auto&) { w.failWritesOf = 7; }, kDiskFull, 0},
  };
  // The attribute gives chunk 7 a record whose write can fail.
  ASSERT_EQ(setxattr(At("file").c_str(), "user.a", "xyz", 3, 0), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryBackupWriter writer;
    RecordingProgress progress;
    c.arrange(writer, progress);
    Error error = Backup("file", writer, 0, &progress);
    EXPECT_EQ(error.Code(), c.code);
    // Failures in chunk 1 or in the data come wrapped in kBackupFailed, with the inner code and
    // the entry's path and name. Failures in the attribute chunk come back as the bare code and
    // are not inspected further.
    if (c.inner == 0) continue;
    EXPECT_EQ(error.InnerError().Code(), c.inner);
    // The path parameter is the directory with a trailing slash, and the name parameter is the
    // entry's own name.
    EXPECT_EQ(std::u16string(error.GetWideParameter("path")), Wide(scratch_.path() + "/"));
    EXPECT_EQ(std::u16string(error.GetWideParameter("name")), u"file");
    EXPECT_STREQ(error.GetParameterNames(), "path,name,$module");
  }

  MemoryBackupWriter writer;
  // A missing entry fails with kNotFound before any chunk is allocated.
  Error missing = Backup("gone", writer);
  EXPECT_EQ(missing.Code(), kNotFound);
  EXPECT_TRUE(writer.chunks.empty());
}

}  // namespace
