/*
 * Exercises posix_file, which owns a descriptor opened by SharedOpen and turns read, write, seek,
 * lock and IOCTL requests into system calls, keeping failures as a pending error. Results are
 * checked against the kernel's own view through /proc/self/fdinfo, stat, ioctl or filefrag. A
 * sparse-file fixture writes data around a gap to test the allocation map and physical sector
 * requests. buf_ifile is tested as an in-memory file over a fixed buffer.
 */
#include "core/file/unix/posix_file.h"

#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/file/buf_ifile.h"
#include "core/file/unix/file_sharing.h"
#include "support/files.h"

namespace {

// A field of /proc/self/fdinfo/<descriptor>, as text.
std::string FdInfo(int descriptor, const std::string& field) {
  // Each fdinfo line holds a name, a colon and a value. The first word after the colon is
  // returned, or an empty string when the field is missing. The pos field is decimal; flags is
  // octal.
  std::ifstream in("/proc/self/fdinfo/" + std::to_string(descriptor));
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, field.size() + 1, field + ":") == 0) {
      std::istringstream value(line.substr(field.size() + 1));
      std::string text;
      value >> text;
      return text;
    }
  }
  return "";
}

uint32_t InnerErrno(const Common::Error& error) {
  // Reads the code parameter of the inner error without checking what kind of error it is.
  return static_cast<uint32_t>(error.InnerError().GetNumberParameter("code"));
}

class PosixFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_.path();
    ASSERT_FALSE(dir_.empty());
    path_ = dir_ + "/file";
    // Every test starts from a ten-byte file holding the digits 0 to 9.
    std::ofstream(path_) << "0123456789";
  }
  std::unique_ptr<posix_file> Open(int flags, bool rangeLocks = false,
                                   const std::string& path = "") {
    // Descriptors are opened with mode 0644 and handed to posix_file. With rangeLocks false the
    // lock calls succeed without effect (see the range lock test). EXPECT_GE is used because
    // ASSERT cannot return from a function that returns a value.
    int descriptor = SharedOpen((path.empty() ? path_ : path).c_str(), flags, 0644);
    EXPECT_GE(descriptor, 0) << strerror(errno);
    return std::make_unique<posix_file>(descriptor, rangeLocks);
  }

  Testing::ScratchDir scratch_;
  std::string dir_;
  std::string path_;
};

TEST_F(PosixFileTest, ReadsToTheEndAndReportsFailures) {
  auto file = Open(O_RDONLY);
  char buffer[32] = {};
  uint64_t done = 99;
  // Reading zero bytes reports zero. Then come 4 bytes, then only the 6 left of the 10, then 0 at
  // the end, with no error.
  file->Read(buffer, 0, &done);
  EXPECT_EQ(done, 0u);
  file->Read(buffer, 4, &done);
  EXPECT_EQ(done, 4u);
  file->Read(buffer, sizeof buffer, &done);
  EXPECT_EQ(done, 6u);
  EXPECT_EQ(std::string(buffer, 6), "456789");
  file->Read(buffer, sizeof buffer, &done);
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(file->HasError());

  auto writeOnly = Open(O_WRONLY);
  // Reading a write-only descriptor fails with EBADF under the read code, located in Read.
  writeOnly->Read(buffer, 4, &done);
  Common::Error error = writeOnly->TakeError();
  EXPECT_EQ(error.Code(), 0x40001u);
  EXPECT_EQ(InnerErrno(error), static_cast<uint32_t>(EBADF));
  EXPECT_STREQ(error.Location().function, "Read");
}

TEST_F(PosixFileTest, WritesAndStopsQuietlyOnAFullDisk) {
  auto file = Open(O_RDWR);
  uint64_t done = 0;
  // Writing abc at offset 10 makes 13 bytes, and Truncate then cuts the file to 12.
  file->Seek(10);
  file->Write("abc", 3, &done);
  EXPECT_EQ(done, 3u);
  file->Flush();
  file->Truncate(12);
  EXPECT_FALSE(file->HasError());
  EXPECT_EQ(file->GetSize(), 12u);

  auto full = Open(O_WRONLY, false, "/dev/full");
  // On /dev/full the write fails with ENOSPC. The member Write reports zero bytes and stores
  // nothing, while the free Write helper turns the short count into the disk-full code.
  full->Write("abc", 3, &done);
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(full->HasError());
  Write(*full, "abc", 3);
  EXPECT_EQ(full->TakeError().Code(), 0x40004u);

  auto readOnly = Open(O_RDONLY);
  // A write on a read-only descriptor fails with its own code in Write, and Truncate on it reports
  // Truncate as the function.
  readOnly->Write("abc", 3, &done);
  Common::Error error = readOnly->TakeError();
  EXPECT_EQ(error.Code(), 0x40003u);
  EXPECT_STREQ(error.Location().function, "Write");
  readOnly->Truncate(0);
  EXPECT_STREQ(readOnly->TakeError().Location().function, "Truncate");
}

TEST_F(PosixFileTest, PreadLeavesThePositionAndReturnsItsError) {
  auto file = Open(O_RDONLY);
  file->Seek(2);
  char buffer[8] = {};
  uint64_t done = 0;
  // Pread at offset 6 asks for 8 bytes but only 4 remain. The descriptor's own position stays at
  // 2.
  EXPECT_TRUE(file->Pread(buffer, 6, 8, &done).Succeeded());
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(std::string(buffer, 4), "6789");
  EXPECT_EQ(FdInfo(file->descriptor(), "pos"), "2");

  auto writeOnly = Open(O_WRONLY);
  // Pread hands its failure back as the return value, and the file keeps no pending error.
  Common::Error error = writeOnly->Pread(buffer, 0, 8, &done);
  EXPECT_EQ(error.Code(), 0x40001u);
  EXPECT_STREQ(error.Location().function, "Pread");
  EXPECT_FALSE(writeOnly->HasError());
}

TEST_F(PosixFileTest, SeeksRunWhileAnErrorIsPendingAndAFailureReplacesIt) {
  auto file = Open(O_RDONLY);
  // Successful seeks neither stop at nor clear a pending error: SeekEnd(-3) on 10 bytes gives 7,
  // and SeekRelative(-2) gives 5 while the error stays.
  file->SetError(Common::Error(0x40001, Common::ErrorLocation{}));
  EXPECT_EQ(file->SeekEnd(-3), 7u);
  EXPECT_EQ(FdInfo(file->descriptor(), "pos"), "7");
  EXPECT_EQ(file->SeekRelative(-2), 5u);
  EXPECT_EQ(file->GetError().Code(), 0x40001u);
  EXPECT_EQ(file->SeekRelative(-6), 0u);  // before the start
  // 5 - 6 would be -1, so lseek fails with EINVAL. The call returns 0, replaces the pending error
  // with one located in Seek, and leaves the real position at 5.
  Common::Error error = file->TakeError();
  EXPECT_EQ(error.Code(), 0x40005u);
  EXPECT_EQ(InnerErrno(error), static_cast<uint32_t>(EINVAL));
  EXPECT_STREQ(error.Location().function, "Seek");
  EXPECT_EQ(file->GetSize(), 10u);
  EXPECT_EQ(FdInfo(file->descriptor(), "pos"), "5");
}

TEST_F(PosixFileTest, RangeLocksActOnlyWithoutTheShareLock) {
  auto shared = Open(O_RDWR, false);
  // Without range locks these calls succeed and do nothing, whatever the range.
  shared->LockExclusive(0, 0, false);
  shared->LockShared(0, 0, false);
  shared->Unlock(5, 1);
  EXPECT_FALSE(shared->HasError());

  auto first = Open(O_RDWR, true);
  auto second = Open(O_RDWR, true);
  // The two range-locking files hold separate descriptors. first's exclusive lock on bytes 0 to 3
  // makes second's shared lock on byte 2 fail at once with EAGAIN under the lock code.
  first->LockExclusive(0, 4, false);
  EXPECT_FALSE(first->HasError());
  second->LockShared(2, 1, false);
  Common::Error error = second->TakeError();
  EXPECT_EQ(error.Code(), 0x40017u);
  EXPECT_EQ(InnerErrno(error), static_cast<uint32_t>(EAGAIN));
  EXPECT_STREQ(error.Location().function, "DoLockFileHandle");
  // Once first releases the range, the same request succeeds.
  first->Unlock(0, 4);
  second->LockShared(2, 1, false);
  EXPECT_FALSE(second->HasError());
}

TEST_F(PosixFileTest, DestroyingTheFileClosesItsDescriptor) {
  auto file = Open(O_RDONLY);
  int descriptor = file->descriptor();
  file.reset();
  EXPECT_EQ(fcntl(descriptor, F_GETFD), -1);
}

TEST_F(PosixFileTest, AppendModeAndDeviceControl) {
  auto file = Open(O_WRONLY);
  set_append_mode_request append;
  // The append request turns on O_APPEND, seen in fdinfo's octal flags. The next write lands after
  // the ten digits even though the position was 0.
  file->IOCTL(append.header);
  ASSERT_FALSE(file->HasError());
  EXPECT_NE(std::stoul(FdInfo(file->descriptor(), "flags"), nullptr, 8) & O_APPEND, 0u);
  Write(*file, "ab", 2);
  file.reset();
  std::ifstream in(path_);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "0123456789ab");

  auto reader = Open(O_RDONLY);
  // At position 4 of the now twelve-byte file, FIONREAD reports 8 bytes left.
  reader->Seek(4);
  int available = -1;
  device_control_request control;
  control.request = FIONREAD;
  control.argument = reinterpret_cast<uintptr_t>(&available);
  reader->IOCTL(control.header);
  EXPECT_EQ(control.result, 0);
  EXPECT_EQ(available, 8);
  control.request = 0x7fff;  // no such request
  reader->IOCTL(control.header);
  // An ioctl failure comes back in result and errorNumber and is not stored as the file's error.
  EXPECT_EQ(control.result, -1);
  EXPECT_EQ(control.errorNumber, ENOTTY);
  EXPECT_FALSE(reader->HasError());

  get_pread_request pread;
  reader->IOCTL(pread.header);
  // The pread request hands back the file itself as a pread_file.
  EXPECT_EQ(pread.reader, static_cast<pread_file*>(reader.get()));
}

TEST_F(PosixFileTest, InodeFlagsAndTimes) {
  auto file = Open(O_RDWR);
  get_inode_flags_request get;
  file->IOCTL(get.header);
  // On file systems without inode flags the get request stores an error, and the test skips.
  if (file->HasError()) GTEST_SKIP() << "no inode flags on this file system";
  set_inode_flags_request set;
  // FS_NODUMP_FL is added to the current flags so that no other flag changes. Both a direct ioctl
  // and a second get request must then see it.
  set.flags = get.flags | FS_NODUMP_FL;
  file->IOCTL(set.header);
  ASSERT_FALSE(file->HasError());
  int flags = 0;
  ASSERT_EQ(ioctl(file->descriptor(), FS_IOC_GETFLAGS, &flags), 0);
  EXPECT_NE(flags & FS_NODUMP_FL, 0);
  file->IOCTL(get.header);
  EXPECT_NE(get.flags & FS_NODUMP_FL, 0u);

  set_file_times_request times;
  // Times are milliseconds: 1500000000123 splits into 1500000000 s and 123000000 ns.
  times.modificationTime = 1500000000123;
  times.accessTime = 1400000000999;
  file->IOCTL(times.header);
  ASSERT_FALSE(file->HasError());
  struct stat status;
  ASSERT_EQ(stat(path_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mtim.tv_sec, 1500000000);
  EXPECT_EQ(status.st_mtim.tv_nsec, 123000000);
  EXPECT_EQ(status.st_atim.tv_sec, 1400000000);
  EXPECT_EQ(status.st_atim.tv_nsec, 999000000);

}

TEST_F(PosixFileTest, TimesBefore1970KeepTheirSubSecondPart) {
  auto file = Open(O_RDWR);
  set_file_times_request times;
  times.modificationTime = -1500;  // 1969-12-31 23:59:58.500
  // -1500 ms rounds down to -2 s plus 500000000 ns, and -1 ms to -1 s plus 999000000 ns, keeping
  // the nanoseconds non-negative.
  times.accessTime = -1;
  file->IOCTL(times.header);
  ASSERT_FALSE(file->HasError()) << file->GetError().Code();
  struct stat status;
  ASSERT_EQ(stat(path_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mtim.tv_sec, -2);
  EXPECT_EQ(status.st_mtim.tv_nsec, 500000000);
  EXPECT_EQ(status.st_atim.tv_sec, -1);
  EXPECT_EQ(status.st_atim.tv_nsec, 999000000);
}

TEST_F(PosixFileTest, UnansweredRequestsAreNotSupportedUnlessAnErrorIsPending) {
  auto file = Open(O_RDONLY);
  ioctl_request unknown{IoctlCode("WPAD")};
  // With no error pending, an unknown code fails as not supported.
  file->IOCTL(unknown);
  EXPECT_EQ(file->TakeError().Code(), 0x4000eu);
  file->SetError(Common::Error(0x40001, Common::ErrorLocation{}));
  // With an error pending, neither the unknown request nor the known one acts: the reader stays
  // null and the original error remains.
  file->IOCTL(unknown);
  get_pread_request pread;
  file->IOCTL(pread.header);
  EXPECT_EQ(pread.reader, nullptr);
  EXPECT_EQ(file->GetError().Code(), 0x40001u);
}

class SparseFileTest : public PosixFileTest {
 protected:
  // Data at [0, 8192) and [1 MiB, 1 MiB + 4096); a hole between.
  void SetUp() override {
    // The first block overwrites the ten digits; the second starts at 1 MiB after a seek over the
    // gap.
    PosixFileTest::SetUp();
    file_ = Open(O_RDWR);
    std::string block(8192, 'd');
    Write(*file_, block.data(), block.size());
    file_->Seek(kMiB);
    Write(*file_, block.data(), 4096);
    file_->Flush();
    ASSERT_FALSE(file_->HasError());
  }
  static constexpr uint64_t kMiB = 1 << 20;
  std::unique_ptr<posix_file> file_;
};

TEST_F(SparseFileTest, AllocationMapListsTheDataRanges) {
  // A start before 0 is clipped to 0, so -100 with 200 covers [0, 100). A range inside the gap
  // yields nothing. An INT64_MAX length from 1 MiB + 100 stops at the end of file, leaving 3996
  // bytes. Zero and negative lengths yield nothing.
  struct Case {
    int64_t start;
    int64_t length;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
  } cases[] = {
      {0, 2 * kMiB, {{0, 8192}, {kMiB, 4096}}},
      {-100, 200, {{0, 100}}},
      {4096, kMiB - 4096, {{4096, 4096}}},
      {8192, 4096, {}},
      {kMiB + 100, INT64_MAX, {{kMiB + 100, 3996}}},
      {0, 0, {}},
      {0, -5, {}},
  };
  // The position is moved to 77 to show that the map queries leave it unchanged.
  file_->Seek(77);
  for (const Case& c : cases) {
    allocation_map_request request;
    request.start = c.start;
    request.length = c.length;
    file_->IOCTL(request.header);
    ASSERT_FALSE(file_->HasError());
    ASSERT_NE(request.ranges, nullptr);
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (uint64_t i = 0; i < request.ranges->count; ++i) {
      ranges.emplace_back(request.ranges->ranges()[i].offset, request.ranges->ranges()[i].length);
    }
    EXPECT_EQ(ranges, c.ranges) << c.start << "+" << c.length;
    // The caller owns the returned range block and frees it after each case.
    FreeAllocRangeBlock(request.ranges);
  }
  EXPECT_EQ(FdInfo(file_->descriptor(), "pos"), "77");
}

TEST_F(SparseFileTest, PhysicalSectorAgreesWithTheExtentMap) {
  // filefrag -e: "   0:        0..       1:   34816..     34817:      2:  ..."
  std::string extents = Testing::CommandOutput("filefrag -e -b512 " + path_ + " 2>/dev/null");
  // The first extent line gives the logical and physical starts in 512-byte units; only extent 0
  // is used.
  uint64_t logical = 0, physical = 0;
  bool found = false;
  std::istringstream lines(extents);
  for (std::string line; std::getline(lines, line);) {
    unsigned long long l0, l1, p0;
    if (sscanf(line.c_str(), " 0: %llu.. %llu: %llu..", &l0, &l1, &p0) == 3) {
      logical = l0;
      physical = p0;
      found = true;
    }
  }
  if (!found) GTEST_SKIP() << "filefrag cannot map this file";
  // Physical start plus 10 is a valid expectation only if extent 0 begins at the start of the
  // file.
  ASSERT_EQ(logical, 0u);

  file_->Seek(4096 + 1024 + 7);  // sector 10
  physical_sector_request request;
  file_->IOCTL(request.header);
  ASSERT_FALSE(file_->HasError()) << Common::FormatError(file_->GetError());
  int blockSize = 0;
  ASSERT_EQ(ioctl(file_->descriptor(), FIGETBSZ, &blockSize), 0);
  uint64_t perBlock = blockSize / 512;
  // sectorsLeft counts to the end of the file-system block. With 4096-byte blocks there are 8
  // sectors per block and sector 10 is 2 into its block, leaving 6.
  EXPECT_EQ(request.sector, physical + 10);
  EXPECT_EQ(request.sectorsLeft, perBlock - 10 % perBlock);
  EXPECT_EQ(request.reserved, 0);

  file_->Seek(kMiB / 2);  // inside the hole
  file_->IOCTL(request.header);
  ASSERT_FALSE(file_->HasError());
  // A position inside the gap has no physical sector and reports UINT64_MAX.
  EXPECT_EQ(request.sector, UINT64_MAX);
}

TEST(BufIfileTest, ReadsWithinTheBufferOnly) {
  const char data[] = "hello world";
  // The file covers the 11 characters of data, without the terminator.
  buf_ifile<char> file(data, 11);
  char buffer[16] = {};
  uint64_t done = 0;
  file.Read(buffer, 5, &done);
  EXPECT_EQ(std::string(buffer, done), "hello");
  EXPECT_EQ(file.GetSize(), 11u);
  // SeekRelative(0) returns the current position, 5 after the first read.
  EXPECT_EQ(file.SeekRelative(0), 5u);
  file.Read(buffer, 16, &done);
  EXPECT_EQ(std::string(buffer, done), " world");

  struct Case {
    const char* name;
    void (*place)(buf_ifile<char>&);
    uint64_t expected;
  } cases[] = {
      {"past the end", [](buf_ifile<char>& f) { f.Seek(20); }, 0},
      {"before the start", [](buf_ifile<char>& f) { f.Seek(2), f.SeekRelative(-5); }, 0},
      {"from the end", [](buf_ifile<char>& f) { f.SeekEnd(-3); }, 3},
      {"rewound", [](buf_ifile<char>& f) { f.Seek(9), f.Rewind(); }, 11},
  };
  // Each case positions the file and reads up to 16 bytes: nothing past the end or before the
  // start, 3 bytes from three before the end, and all 11 after Rewind.
  for (const Case& c : cases) {
    c.place(file);
    file.Read(buffer, 16, &done);
    EXPECT_EQ(done, c.expected) << c.name;
  }
  // Nothing to copy, so no buffer is needed.
  file.Rewind();
  // done is set to 1 first, so reading back zero proves the call wrote it.
  done = 1;
  file.Read(nullptr, 0, &done);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(file.SeekRelative(0), 0u);

  // Locking is not supported on a buffer file.
  file.LockShared(0, 1, false);
  EXPECT_EQ(file.TakeError().Code(), 0x4000eu);
}

}  // namespace
