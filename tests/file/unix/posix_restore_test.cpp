// "RSTR" of posix_dir over real files: round trips through "BKUP", crafted
// streams over the format's edges, entries that exist already, sparse data,
// and the owner and mode as an unprivileged user.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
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
using Testing::MemoryBackupReader;
using Testing::MemoryBackupWriter;
using Testing::NtRecord;
using Testing::RecordingProgress;
using Testing::SparseBlock;
using Testing::XattrRecordBytes;
using Stream = std::vector<std::pair<uint8_t, std::string>>;

// Error codes compared with Error::Code() and InnerError().Code(); a 0 in the tables below means
// success.
constexpr uint32_t kEndOfFile = 0x40002, kCreate = 0x4000a, kCorrupted = 0x4000d,
                   kNotSupported = 0x4000e, kCanceled = 0x4000f, kRead = 0x40001, kExists = 0x40013,
                   kDenied = 0x40014, kRecover = 0x4001a, kInvalid = 0x4001f, kSecurity = 0x40023;
// Used as both the user id and the group id of the unprivileged child in
// OwnerAndModeWithoutPrivilege.
constexpr uint32_t kNobody = 65534;

std::u16string Wide(const std::string& text) { return Common::FromSystemCodePage(text.c_str()); }

// Appends 2>&1 so that a command's error message lands in the compared output.
std::string Shell(const std::string& command) { return Testing::CommandOutput(command + " 2>&1"); }

// All attributes of the entry itself, without the line naming it.
std::string Attributes(const std::string& path) {
  // -h keeps getfattr on a link itself, -m - takes every namespace and not only user, and -e hex
  // makes empty and binary values comparable as text.
  std::string dump = Shell("getfattr --absolute-names -h -d -e hex -m - '" + path + "'");
  size_t line = dump.find('\n');
  // The first line names the path, which differs between original and copy, so only the lines
  // after it are compared; with no newline the whole output is returned.
  return line == std::string::npos ? dump : dump.substr(line + 1);
}

// 'f' file, 'd' directory, 'l' link, 'p' FIFO, 'c' character device, '-'
// nothing there.
char KindAt(const std::string& path) {
  struct stat status;
  // lstat, not stat, so a link is reported as a link even when its target exists.
  if (lstat(path.c_str(), &status) != 0) return '-';
  if (S_ISREG(status.st_mode)) return 'f';
  if (S_ISDIR(status.st_mode)) return 'd';
  if (S_ISLNK(status.st_mode)) return 'l';
  if (S_ISFIFO(status.st_mode)) return 'p';
  if (S_ISCHR(status.st_mode)) return 'c';
  return '?';
}

// Fills the request with the reader, the optional progress, the flags and the entry name, sends it
// through IOCTL and returns the error the directory holds afterwards.
Error Restore(posix_dir& directory, const char16_t* name, MemoryBackupReader& reader,
              uint32_t flags = 0, BackupProgress* progress = nullptr) {
  restore_request request;
  request.request = {&reader, progress, flags, name};
  directory.IOCTL(request.header);
  return directory.TakeError();
}

class PosixRestoreTest : public ::testing::Test {
 protected:
  // src holds the originals for BKUP and dst receives every restore, so a restore never writes
  // into the tree it came from.
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    ASSERT_EQ(mkdir(At("src").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(At("dst").c_str(), 0755), 0);
    source_ = std::make_unique<posix_dir>(At("src"));
    target_ = std::make_unique<posix_dir>(At("dst"));
  }

  std::string At(const std::string& name) const { return scratch_ / name; }
  // Most crafted streams restore under the name x.
  std::string Restored(const std::string& name = "x") const { return At("dst/" + name); }

  Error RestoreStream(const Stream& stream, uint32_t flags = 0, BackupProgress* progress = nullptr,
                      const char16_t* name = u"x") {
    MemoryBackupReader reader(stream);
    return Restore(*target_, name, reader, flags, progress);
  }

  // "BKUP" of src/`name` into "RSTR" of dst/copy.
  Error RoundTrip(const std::string& name) {
    // Backs the named entry up into memory, returns early on a backup failure, then replays the
    // written stream into dst under the name copy.
    MemoryBackupWriter writer;
    the_identifier id(Wide(name), name);
    backup_request backup;
    backup.request = {&writer, nullptr, 0, &id};
    source_->IOCTL(backup.header);
    Error error = source_->TakeError();
    if (error.Failed()) return error;
    MemoryBackupReader reader(writer.AsStream());
    return Restore(*target_, u"copy", reader);
  }

  Testing::ScratchDir scratch_;
  std::unique_ptr<posix_dir> source_;
  std::unique_ptr<posix_dir> target_;
};

TEST_F(PosixRestoreTest, RoundTripsOfEveryKind) {
  if (!Testing::KeepsUserAttributes(scratch_.path())) {
    GTEST_SKIP() << "the scratch file system keeps no user attributes";
  }
  // Without root the device node and the owners cannot be set up, so the uid and gid checks then
  // compare the caller's own ids.
  const bool root = geteuid() == 0;
  std::string data(40000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + 7);
  const std::string src = At("src/");
  Testing::WriteWhole(src + "file", data);
  ASSERT_EQ(mkdir((src + "folder").c_str(), 0710), 0);
  ASSERT_EQ(symlink("abc", (src + "link").c_str()), 0);
  ASSERT_EQ(mkfifo((src + "fifo").c_str(), 0620), 0);
  if (root) {
    ASSERT_EQ(mknod((src + "char").c_str(), S_IFCHR | 0640, makedev(1, 7)), 0);
  }
  ASSERT_EQ(chmod((src + "file").c_str(), 0640), 0);
  ASSERT_EQ(chmod((src + "fifo").c_str(), 0620), 0);
  for (const char* name : {"file", "folder"}) {
    std::string path = src + name;
    ASSERT_EQ(setxattr(path.c_str(), "user.a", "xyz", 3, 0), 0);
    ASSERT_EQ(setxattr(path.c_str(), "user.empty", "", 0, 0), 0);
    // The second value becomes the modification time, 1000000123 s and 456000 µs, which the round
    // trip must keep to the millisecond.
    const struct timeval times[2] = {{1000000000, 0}, {1000000123, 456000}};
    ASSERT_EQ(utimes(path.c_str(), times), 0);
  }
  if (root) {
    ASSERT_EQ(lchown((src + "file").c_str(), 1234, 5678), 0);
    ASSERT_EQ(lchown((src + "link").c_str(), 4321, 8765), 0);
  }

  // Every kind restores to the same name copy, which is removed at the end of each pass so that
  // the next kind meets no existing entry.
  for (const char* name : {"file", "folder", "link", "fifo", "char"}) {
    SCOPED_TRACE(name);
    const std::string original = src + name;
    const std::string copy = Restored("copy");
    struct stat before, after;
    // Without root the device was never made, so lstat fails and that kind is skipped.
    if (lstat(original.c_str(), &before) != 0) continue;  // a device without root
    ASSERT_TRUE(RoundTrip(name).Succeeded());
    ASSERT_EQ(lstat(copy.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    EXPECT_EQ(Attributes(copy), Attributes(original));
    if (S_ISREG(before.st_mode)) {
      // cmp prints nothing for equal files, so only the echo reaches the output.
      EXPECT_EQ(Shell("cmp '" + original + "' '" + copy + "' && echo same"), "same\n");
    }
    if (S_ISLNK(before.st_mode)) {
      char target[16] = {};
      // Reading one byte less than the buffer keeps a terminating zero for EXPECT_STREQ; readlink
      // returns 3 for abc.
      EXPECT_EQ(readlink(copy.c_str(), target, sizeof target - 1), 3);
      EXPECT_STREQ(target, "abc");
    } else {
      // Times of links are not compared; for the other kinds only whole milliseconds are expected
      // to survive, hence the division of the nanoseconds.
      EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
      EXPECT_EQ(after.st_mtim.tv_nsec / 1000000, before.st_mtim.tv_nsec / 1000000);
    }
    if (S_ISDIR(after.st_mode)) {
      ASSERT_EQ(rmdir(copy.c_str()), 0);
    } else {
      ASSERT_EQ(unlink(copy.c_str()), 0);
    }
  }
}

// Streams that no backup writes, over the format's edges: the result and
// what is left in the directory.
TEST_F(PosixRestoreTest, CraftedStreams) {
  // A regular-file header with mode 0644 and zero in its other fields, reused by two cases.
  const std::string header0 = EntryHeader(0, 0, 0, 0100644);
  const uint64_t time = 1234567890123;
  // 2^63, which is negative when read as a signed 64-bit offset.
  const uint64_t beyond = uint64_t{1} << 63;
  struct Case {
    const char* what;
    Stream stream;
    uint32_t flags;
    // The expected Error::Code(); inner holds the expected code of InnerError().
    uint32_t code;
    uint32_t inner;
    char left;  // what stands at the name afterwards
  } cases[] = {
      {"times alone make an empty file", {{5, Bytes(time) + Bytes(uint64_t{0})}}, 0, 0, 0, 'f'},
      {"a directory skips data", {{1, Bytes(uint32_t{0x10})}, {4, "data"}}, 0, 0, 0, 'd'},
      {"a file header after a directory",
       {{1, Bytes(uint32_t{0x10})}, {6, header0}},
       0,
       kCorrupted,
       0,
       'd'},
      {"a link header without target", {{6, EntryHeader(5, 0, 0, 0120777)}}, 0, kCorrupted, 0, '-'},
      {"a link target cut short",
       {{6, EntryHeader(5, 0, 0, 0120777, Bytes(uint16_t{3}) + "ab")}},
       0,
       kCorrupted,
       0,
       '-'},
      {"a device header without numbers",
       {{6, EntryHeader(1, 0, 0, 020644)}},
       0,
       kCorrupted,
       0,
       '-'},
      {"a header shorter than its fields",
       {{6, EntryHeader(0, 0, 0, 0100644, "", 12)}},
       0,
       kCorrupted,
       0,
       '-'},
      {"a header beyond the largest",
       {{6, EntryHeader(0, 0, 0, 0100644, "", 8217)}},
       0,
       kCorrupted,
       0,
       '-'},
      {"the largest header",
       {{6, EntryHeader(0, 0, 0, 0100644, std::string(8196, 'r'))}},
       0,
       0,
       0,
       'f'},
      {"a header cut short", {{6, header0.substr(0, 15)}}, 0, kEndOfFile, 0, '-'},
      {"security first", {{3, "sd"}, {4, "data"}}, 0, kRecover, kNotSupported, '-'},
      {"security after the file", {{4, "data"}, {3, "sd"}}, 0, 0, 0, 'f'},
      {"a FIFO", {{6, EntryHeader(3, 0, 0, 010640)}}, 0, 0, 0, 'p'},
      {"a 9-byte attribute record", {{4, "abc"}, {7, std::string(9, '\0')}}, 0, kEndOfFile, 0, '-'},
      {"an attribute name too long",
       {{4, "abc"}, {7, Bytes(uint16_t{257}) + Bytes(uint64_t{1})}},
       0,
       kCorrupted,
       0,
       '-'},
      {"an attribute name of the largest length without its NUL",
       {{4, "abc"}, {7, Bytes(uint16_t{256}) + Bytes(uint64_t{1}) + std::string(256, 'n') + "v"}},
       0,
       kCorrupted,
       0,
       '-'},
      {"an attribute name of length 0",
       {{4, "abc"}, {7, Bytes(uint16_t{0}) + Bytes(uint64_t{1}) + "v"}},
       0,
       kCorrupted,
       0,
       '-'},
      {"an attribute value too long",
       {{4, "abc"}, {7, Bytes(uint16_t{7}) + Bytes(uint64_t{65537})}},
       0,
       kCorrupted,
       0,
       '-'},
      {"an attribute value cut short",
       {{4, "abc"}, {7, XattrRecordBytes("user.a", "xyz").substr(0, 18)}},
       0,
       kEndOfFile,
       0,
       '-'},
      {"sparse blocks out of order",
       {{2, SparseBlock(100, "b") + SparseBlock(50, "a")}},
       0,
       kCorrupted,
       0,
       '-'},
      {"a sparse block shorter than its offset",
       {{2, NtRecord(9, "1234567")}},
       0,
       kCorrupted,
       0,
       '-'},
      {"a sparse block past the largest offset",
       {{2, SparseBlock(INT64_MAX, "ab")}},
       0,
       kCorrupted,
       0,
       '-'},
      {"a sparse block with a negative offset",
       {{2, SparseBlock(beyond, "")}},
       0,
       kCorrupted,
       0,
       '-'},
      {"a skipped record whose size overflows",
       {{2, Bytes(uint32_t{4}) + Bytes(uint32_t{0}) + Bytes(UINT64_MAX) + Bytes(uint32_t{2})}},
       0,
       kCorrupted,
       0,
       '-'},
      {"a stream record cut short",
       {{2, NtRecord(1, "data").substr(0, 12)}},
       0,
       kEndOfFile,
       0,
       '-'},
      {"a reader that fails", {{4, "data"}}, 0, kRead, 0, '-'},
      {"an empty name", {}, 0, kInvalid, 0, '-'},
  };
  // Each case starts with nothing named x, because the pass before it ends with remove_all.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryBackupReader reader(c.stream);
    // Only the case with that description gets a reader that fails once its bytes run out.
    reader.failAtEnd = std::string(c.what) == "a reader that fails";
    const char16_t* name = std::string(c.what) == "an empty name" ? u"" : u"x";
    Error error = Restore(*target_, name, reader, c.flags);
    // For example, security data before any file data fails with kRecover wrapping kNotSupported
    // and leaves nothing, while the same record after the data is accepted; a header cut to 15
    // bytes ends with kEndOfFile.
    EXPECT_EQ(error.Code(), c.code);
    // The inner error's text is printed when its code differs.
    EXPECT_EQ(error.InnerError().Code(), c.inner) << Common::FormatError(error.InnerError());
    // This shows whether a failed restore removed its partial entry: most failures leave '-',
    // while a file header that follows a directory leaves the directory.
    EXPECT_EQ(KindAt(Restored()), c.left);
    std::filesystem::remove_all(Restored());
  }
}

TEST_F(PosixRestoreTest, DataTimesAndTheirFlag) {
  if (!Testing::KeepsUserAttributes(scratch_.path())) {
    GTEST_SKIP() << "the scratch file system keeps no user attributes";
  }
  const uint64_t time = 1234567890123;
  // File data, times, one user attribute and a type 8 record carrying 0x10; the whole stream must
  // still restore as a regular file.
  const Stream stream = {{4, "hello"},
                         {5, Bytes(time) + Bytes(uint64_t{0})},
                         {7, XattrRecordBytes("user.a", "xyz")},
                         {8, Bytes(uint32_t{0x10})}};
  ASSERT_TRUE(RestoreStream(stream).Succeeded());
  struct stat status;
  ASSERT_EQ(stat(Restored().c_str(), &status), 0);
  EXPECT_EQ(Testing::ReadWhole(Restored()), "hello");
  EXPECT_EQ(status.st_mtim.tv_sec, 1234567890);
  // 1234567890123 splits into 1234567890 seconds plus 123 turned into 123000000 ns, so the stored
  // value counts milliseconds.
  EXPECT_EQ(status.st_mtim.tv_nsec, 123000000);
  EXPECT_EQ(Shell("getfattr --absolute-names -h --only-values -n user.a '" + Restored() + "'"),
            "xyz");
  ASSERT_EQ(unlink(Restored().c_str()), 0);

  // With kRestoreWithoutTimes the file keeps the time it was created; being more than an hour past
  // the stream's time rules out the stored value.
  ASSERT_TRUE(RestoreStream(stream, kRestoreWithoutTimes).Succeeded());
  ASSERT_EQ(stat(Restored().c_str(), &status), 0);
  EXPECT_GT(status.st_mtim.tv_sec, 1234567890 + 3600);
}

TEST_F(PosixRestoreTest, NamesOtherThanOneEntryAreRefused) {
  // Empty, dot, dotdot, names with a slash and a null pointer must each fail with kInvalid before
  // anything is created.
  for (const char16_t* name :
       {u"", u".", u"..", u"a/b", u"/x", static_cast<const char16_t*>(nullptr)}) {
    SCOPED_TRACE(name ? Common::ToSystemCodePage(name) : "null");
    Error error = RestoreStream({{4, "data"}}, 0, nullptr, name);
    EXPECT_EQ(error.Code(), kInvalid);
  }
  // Neither dst nor the scratch root gains an entry, so a/b and /x did not lead the restore
  // elsewhere.
  EXPECT_EQ(Testing::CountEntries(At("dst").c_str()), 0);
  EXPECT_EQ(Testing::ReadWhole(At("x")), "");
}

// An entry of the name exists already: only a directory is taken over by a
// directory, and what was there stays when the restore cannot make its own.
TEST_F(PosixRestoreTest, EntriesThatExistAlready) {
  // The type 1 record with 0x10 makes a directory, and the header brings mode 0751, which must
  // land on a directory that already exists.
  const Stream directory = {{1, Bytes(uint32_t{0x10})}, {6, EntryHeader(128, 0, 0, 040751)}};
  const Stream fifo = {{6, EntryHeader(3, 0, 0, 010666)}};
  const Stream file = {{4, "stream data"}, {6, EntryHeader(0, 0, 0, 0100666)}};
  struct Case {
    const char* what;
    const char* existing;  // "file", "dir", "fifo" or "link"
    const Stream* stream;
    uint32_t code;
    char left;
  } cases[] = {
      {"a directory stream over a file", "file", &directory, kExists, 'f'},
      {"a directory stream over a directory", "dir", &directory, 0, 'd'},
      {"a FIFO stream over a file", "file", &fifo, kExists, 'f'},
      {"a file stream over a link", "link", &file, kCreate, 'l'},
      {"a file stream over a FIFO nobody reads", "fifo", &file, kCreate, 'p'},
  };
  // Each case rebuilds victim and the entry at x, and ends by removing x.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string existing = c.existing;
    // victim is the target of the link case; its content and its 0600 mode are checked afterwards
    // to see that no restore wrote through the link.
    Testing::WriteWhole(At("victim"), "keep");
    ASSERT_EQ(chmod(At("victim").c_str(), 0600), 0);
    if (existing == "file") {
      Testing::WriteWhole(Restored(), "keep");
      ASSERT_EQ(chmod(Restored().c_str(), 0600), 0);
    } else if (existing == "dir") {
      ASSERT_EQ(mkdir(Restored().c_str(), 0700), 0);
    } else if (existing == "fifo") {
      ASSERT_EQ(mkfifo(Restored().c_str(), 0600), 0);
    } else {
      ASSERT_EQ(symlink(At("victim").c_str(), Restored().c_str()), 0);
    }
    // Over a FIFO, opening it for writing would wait for a reader, so that case would hang if the
    // restore tried it; the expected kCreate leaves the FIFO standing.
    EXPECT_EQ(RestoreStream(*c.stream).Code(), c.code);
    EXPECT_EQ(KindAt(Restored()), c.left);
    struct stat status;
    ASSERT_EQ(stat(At("victim").c_str(), &status), 0);
    EXPECT_EQ(Testing::ReadWhole(At("victim")), "keep");
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    if (c.left == 'f') {
      ASSERT_EQ(stat(Restored().c_str(), &status), 0);
      EXPECT_EQ(Testing::ReadWhole(Restored()), "keep");
      EXPECT_EQ(status.st_mode & 07777, 0600u);
    }
    if (c.left == 'd') {
      ASSERT_EQ(stat(Restored().c_str(), &status), 0);
      // The header's 0751 replaced the 0700 the directory was made with.
      EXPECT_EQ(status.st_mode & 07777, 0751u);
    }
    std::filesystem::remove_all(Restored());
  }
}

TEST_F(PosixRestoreTest, SparseStreamsLeaveHoles) {
  // A data record at offset 0, a sparse block at offset 100 with no bytes, then a named record of
  // another type that the restore skips.
  ASSERT_TRUE(RestoreStream({{2, NtRecord(1, "0123456789") + SparseBlock(100, "") +
                                     NtRecord(0x5, "ignored", "name")}})
                  .Succeeded());
  // The empty block at 100 extends the file: 10 data bytes, then 90 zero bytes.
  std::string expected = "0123456789" + std::string(90, '\0');
  EXPECT_EQ(Testing::ReadWhole(Restored()), expected);
  ASSERT_EQ(unlink(Restored().c_str()), 0);

  // 8 << 20 is 8388608, far enough for a file system to leave a hole between the blocks.
  const uint64_t far = 8 << 20;
  RecordingProgress progress;
  ASSERT_TRUE(RestoreStream({{2, SparseBlock(0, "head") + SparseBlock(far, "tail")}}, 0, &progress)
                  .Succeeded());
  // Progress is reported once per block with that block's byte count, 4 for head and 4 for tail,
  // and nothing for the gap.
  EXPECT_EQ(progress.reports, (std::vector<uint64_t>{4, 4}));
  std::string contents = Testing::ReadWhole(Restored());
  ASSERT_EQ(contents.size(), far + 4);
  EXPECT_EQ(contents.substr(0, 4), "head");
  EXPECT_EQ(contents.substr(far), "tail");
  EXPECT_EQ(contents.find_first_not_of('\0', 4), far);
  int descriptor = open(Restored().c_str(), O_RDONLY);
  ASSERT_GE(descriptor, 0);
  off_t hole = lseek(descriptor, 0, SEEK_HOLE);
  off_t data = hole >= 0 ? lseek(descriptor, hole, SEEK_DATA) : -1;
  close(descriptor);
  // A hole reported only at the end of the file, 8388612 bytes here, means the file system stored
  // the gap as data.
  if (hole < 0 || hole == static_cast<off_t>(far + 4)) {
    GTEST_SKIP() << "the scratch file system shows no holes";
  }
  EXPECT_LT(hole, static_cast<off_t>(far));
  EXPECT_LE(data, static_cast<off_t>(far));
  EXPECT_GT(data, hole);
}

TEST_F(PosixRestoreTest, CancellingRemovesThePartlyWrittenFile) {
  RecordingProgress progress;
  // The first progress report cancels the restore.
  progress.cancelAfter = 1;
  Error error = RestoreStream({{4, std::string(40000, 'd')}, {6, EntryHeader(0, 0, 0, 0100600)}}, 0,
                              &progress);
  EXPECT_EQ(error.Code(), kCanceled);
  // Data is written in chunks of 16384 bytes: the 40000 bytes would take three, and only the first
  // is reported before the cancel.
  EXPECT_EQ(progress.reports, (std::vector<uint64_t>{16384}));
  // The partly written file is removed, so nothing is left at x.
  EXPECT_EQ(KindAt(Restored()), '-');
}

// As a user who may not give files away: the owner fails, the mode still
// applies without set-user-id and set-group-id, and the requester decides
// whether that failure stands.
TEST_F(PosixRestoreTest, OwnerAndModeWithoutPrivilege) {
  // Root is needed only to switch to the nobody ids; the restore itself runs unprivileged in a
  // child.
  if (geteuid() != 0) GTEST_SKIP() << "dropping to another user needs root";
  // 0711 lets the child pass through the scratch directory without listing it.
  ASSERT_EQ(chmod(scratch_.path().c_str(), 0711), 0);
  // dst belongs to the child's ids, so the child can create entries there.
  ASSERT_EQ(chown(At("dst").c_str(), kNobody, kNobody), 0);
  // Mode 0106740 is a regular file with 0740 plus set-user-id and set-group-id, owned by uid and
  // gid 0, which the child cannot give away.
  const Stream stream = {{4, "secret"}, {6, EntryHeader(0, 0, 0, 0106740)}};
  int results[2];
  // The child sends its four results through this pipe, because its own EXPECTs would not reach
  // the parent's test.
  ASSERT_EQ(pipe(results), 0);
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    uint32_t report[4] = {0, 0, 0, 0};
    // The order is groups, then gid, then uid: after setuid the process could no longer change its
    // gid.
    if (setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0) {
      // Without a progress object the failed owner goes unreported and the restore succeeds.
      report[0] = RestoreStream(stream, 0, nullptr, u"quiet").Code();
      RecordingProgress refusing;
      // An answer of 0 refuses to go on after the owner fails.
      refusing.answer = 0;
      Error refused = RestoreStream(stream, 0, &refusing, u"asked");
      report[1] = refused.Code();
      report[2] = refusing.questions.size() == 1 ? refusing.questions[0] : 0;
      // Set only when all three drops succeeded, so the parent can tell a failed drop from failed
      // restores.
      report[3] = 1;
    }
    (void)!write(results[1], report, sizeof report);
    // _exit leaves at once, skipping the test framework's exit handling in the forked copy.
    _exit(0);
  }
  uint32_t report[4] = {};
  // Blocks until the child writes; a short read means the child never sent its report.
  ASSERT_EQ(read(results[0], report, sizeof report), static_cast<ssize_t>(sizeof report));
  int status = 0;
  waitpid(child, &status, 0);
  close(results[0]);
  close(results[1]);
  ASSERT_EQ(report[3], 1u) << "could not drop privileges";

  EXPECT_EQ(report[0], 0u);
  struct stat quiet;
  ASSERT_EQ(stat(Restored("quiet").c_str(), &quiet), 0);
  // The file belongs to nobody, the user that created it, because the header's owner could not be
  // applied.
  EXPECT_EQ(quiet.st_uid, kNobody);
  EXPECT_EQ(quiet.st_mode & 07777, 0740u);
  EXPECT_EQ(Testing::ReadWhole(Restored("quiet")), "secret");

  EXPECT_EQ(report[1], kDenied);
  EXPECT_EQ(report[2], kSecurity);
  // The refused restore removes the file it had made.
  EXPECT_EQ(KindAt(Restored("asked")), '-');
}

}  // namespace
