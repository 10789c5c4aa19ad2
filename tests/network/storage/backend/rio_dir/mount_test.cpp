// The mount driven through the host's operation table over a local root
// directory: handles, the open-flag checks, files, listings, the namespace
// operations, swap and unmount.
#include "core/network/storage/backend/rio_dir/mount.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/common/error_codes.h"
#include "core/common/event.h"
#include "core/file/unix/posix_dir.h"
#include "core/network/storage/backend/rio_dir/host_status.h"
#include "include/qelfs.h"
#include "support/files.h"

QEL_ERROR_SOURCE_UNIT("tests/network/storage/backend/rio_dir/mount_test");

namespace Network::Storage::Backend {
namespace {

constexpr uint32_t kAnswerTimeoutMs = 60000;
constexpr int kInvalidUsage = 0x4001f;
constexpr int kReadOnly = 0x4000c;
constexpr int kNotOpen = 0x40025;

// One host call's answer.
struct Answer {
  Common::Event answered{true, false};
  // Stays -1 until the callback stores a status; Await reads it only after the event is set, so an
  // answered call never yields -1.
  std::atomic<int> status{-1};
  std::function<void(int)> onAnswer;  // runs inside the callback
};

// Used as every host callback with an Answer as context. onAnswer runs before the status is stored
// and the event is set, so anything it starts happens before the awaiting thread wakes.
void HostCallback(void* context, int status) {
  auto* answer = static_cast<Answer*>(context);
  if (answer->onAnswer) answer->onAnswer(status);
  answer->status = status;
  answer->answered.Set();
}

// Blocks until the callback has run or kAnswerTimeoutMs has passed; -2 marks the timeout and
// matches no status the tests expect.
int Await(Answer& answer) {
  if (!answer.answered.Wait(kAnswerTimeoutMs)) return -2;
  return answer.status.load();
}

// Makes the mount's root: a local directory whose existence test (the
// lookup of one entry by name) fails with `lookupFault` when it is set.
class LocalRoot : public posix_dir {
 public:
  // Keeps the path and the shared fault switch, so every root copy made through OpenDir reads the
  // same switch the test flips.
  LocalRoot(const std::string& path, std::shared_ptr<std::atomic<uint32_t>> lookupFault)
      : posix_dir(path), path_(path), lookupFault_(std::move(lookupFault)) {}

  // "." yields a new LocalRoot rather than a plain posix_dir, so a reopened root still carries the
  // injected fault; other names open ordinary directories.
  rio_dir* OpenDir(const char16_t* name) override {
    if (std::u16string(name) == u".") return new LocalRoot(path_, lookupFault_);
    return posix_dir::OpenDir(name);
  }
  // A nonzero fault code is reported through SetError with a null iterator; zero defers to the
  // real directory.
  i_dir::iterator* GetIterator(const char16_t* name) override {
    if (uint32_t code = lookupFault_->load()) {
      SetError(Common::Error(code, QEL_LOCATION));
      return nullptr;
    }
    return posix_dir::GetIterator(name);
  }
  using posix_dir::GetIterator;

 private:
  std::string path_;
  std::shared_ptr<std::atomic<uint32_t>> lookupFault_;
};

class MountTest : public ::testing::Test {
 protected:
  // Mounts through the same entry the host uses, then keeps the table and handle from the record;
  // every fixture test starts with the scratch directory mounted.
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    Answer answer;
    StartMount(&params_, &record_, LocalFactory(), HostCallback, &answer);
    ASSERT_EQ(Await(answer), 0);
    ops_ = record_.ops;
    mount_ = record_.handle;
  }
  // Tests that unmount on their own clear mount_, so the fixture does not unmount a second time.
  void TearDown() override {
    if (!mount_) return;
    Answer answer;
    StartUnmount(&record_, HostCallback, &answer);
    EXPECT_EQ(Await(answer), 0);
  }

  RootDirFactory LocalFactory() {
    // The path and the fault pointer are copied into the factory, so the test can still change the
    // fault after mounting and every root shares it.
    return [path = scratch_.path(), fault = lookupFault_](const qelfs_params_t*, std::unique_ptr<rio_dir>& root) {
      root = std::make_unique<LocalRoot>(path, fault);
      return Common::kNoError;
    };
  }

  // Each runs one table operation and returns the host's status.
  template <typename Op, typename... Args>
  int Call(Op op, Args... args) {
    // Each call gets its own Answer on the stack; Call waits for it before returning, so the
    // callback never outlives its context on a normal answer.
    Answer answer;
    op(mount_, args..., HostCallback, &answer);
    return Await(answer);
  }
  int Open(const char* path, uint32_t flags, uint64_t* fh) { return Call(ops_->open, path, flags, fh); }
  // A refused open fails the test but still returns, with fh left at 0.
  uint64_t OpenOk(const char* path, uint32_t flags) {
    uint64_t fh = 0;
    EXPECT_EQ(Open(path, flags, &fh), 0) << path;
    return fh;
  }
  int Close(uint64_t fh) { return Call(ops_->close, fh); }
  int Append(uint64_t fh, const std::string& bytes, qelfs_append_status_t* st) {
    return Call(ops_->append, fh, static_cast<const void*>(bytes.data()), uint64_t{bytes.size()}, uint8_t{0}, st);
  }
  // File and Exists look at the scratch directory directly, bypassing the mount.
  std::string File(const std::string& name) { return Testing::ReadWhole(scratch_ / name); }
  bool Exists(const std::string& name) { return access((scratch_ / name).c_str(), F_OK) == 0; }

  Testing::ScratchDir scratch_;
  // Zero means no fault; a nonzero value is the code every lookup through the root fails with.
  std::shared_ptr<std::atomic<uint32_t>> lookupFault_ = std::make_shared<std::atomic<uint32_t>>(0);
  qelfs_params_t params_{nullptr};
  qelfs_mount_t record_{};
  const qelfs_ops_t* ops_ = nullptr;
  void* mount_ = nullptr;
};

TEST_F(MountTest, FillsTheRecordWithTheSharedTable) {
  EXPECT_EQ(record_.ops_size, 184u);
  // The record points at the one table GetOperationTable returns, not at a copy per mount.
  EXPECT_EQ(record_.ops, GetOperationTable());
  EXPECT_NE(record_.handle, nullptr);

  // A failed mount leaves the record as the host left it.
  qelfs_mount_t untouched{reinterpret_cast<void*>(0x1234), nullptr, 7};
  Answer answer;
  StartMount(&params_, &untouched,
             [](const qelfs_params_t*, std::unique_ptr<rio_dir>&) {
               return Common::MakeError(Common::FileError::kNotFound, QEL_LOCATION);
             },
             HostCallback, &answer);
  // The factory's kNotFound reaches the host as QELFS_E_NOT_FOUND, while handle, ops and ops_size
  // keep the values the record was seeded with.
  EXPECT_EQ(Await(answer), QELFS_E_NOT_FOUND);
  EXPECT_EQ(untouched.handle, reinterpret_cast<void*>(0x1234));
  EXPECT_EQ(untouched.ops, nullptr);
  EXPECT_EQ(untouched.ops_size, 7u);
}

TEST_F(MountTest, OpenChecksTheFlagsInOrder) {
  Testing::WriteWhole(scratch_ / "existing", "old");
  // contentAfter null skips the check of "existing", and "" shows the open truncated it. The name
  // ending in 0xff, not valid UTF-8, gets its own code rather than an access or existence answer.
  struct Case {
    const char* path;
    uint32_t flags;
    int status;
    const char* contentAfter;  // of "existing"
  } cases[] = {
      {"existing", 0x0, kInvalidUsage, "old"},
      {"missing", 0x40, kInvalidUsage, nullptr},
      {"missing", 0x42, kInvalidUsage, nullptr},
      {"existing", 0x21, kReadOnly, "old"},
      {"missing", 0x21, QELFS_E_NOT_FOUND, nullptr},
      {"missing", 0x1, QELFS_E_NOT_FOUND, nullptr},
      {"existing", 0x52, QELFS_E_EXISTS, "old"},
      {"existing", 0x1, 0, "old"},
      {"existing", 0x80 | 0x2, 0, "old"},
      {"existing", 0x32, 0, ""},
      {"new1", 0x11, 0, nullptr},
      {"new2", 0x52, 0, nullptr},
      {"sub\xff", 0x12, 0x40007, nullptr},
  };
  // "existing" is rewritten before each case so a truncation by one case cannot show up in the
  // next.
  for (const Case& c : cases) {
    Testing::WriteWhole(scratch_ / "existing", "old");
    uint64_t fh = 0;
    EXPECT_EQ(Open(c.path, c.flags, &fh), c.status) << c.path << " " << std::hex << c.flags;
    if (c.status == 0) {
      EXPECT_NE(fh, 0u);
      EXPECT_EQ(Close(fh), 0);
      // A successful open leaves the named file on disk, whether it was there before or was
      // created.
      EXPECT_TRUE(Exists(c.path));
    } else {
      EXPECT_EQ(fh, 0u) << "a failed open writes no handle";
    }
    if (c.contentAfter) EXPECT_EQ(File("existing"), c.contentAfter) << std::hex << c.flags;
  }
  // A file created through a read-only handle refuses writes all the same.
  uint64_t fh = OpenOk("new3", 0x11);
  qelfs_append_status_t st{99, 99};
  EXPECT_EQ(Append(fh, "x", &st), kReadOnly);
  EXPECT_EQ(st.written, 99u) << "a refused append writes no status";
  EXPECT_EQ(Close(fh), 0);
}

TEST_F(MountTest, AFailedExistenceTestChangesNothing) {
  Testing::WriteWhole(scratch_ / "existing", "kept");
  Testing::WriteWhole(scratch_ / "source", "src");
  lookupFault_->store(0x28001f7);  // the store answered 503 after every retry
  uint64_t fh = 0;
  // A truncating open and an exclusive create both depend on whether the file exists; with the
  // lookup failing, each returns the fault's code unchanged and the file keeps its bytes.
  EXPECT_EQ(Open("existing", QELFS_O_RDWR | QELFS_O_CREATE | QELFS_O_TRUNCATE, &fh), 0x28001f7);
  EXPECT_EQ(Open("existing", QELFS_O_RDWR | QELFS_O_CREATE | QELFS_O_EXCLUSIVE, &fh), 0x28001f7);
  // rename_safe checks its destination the same way, so it fails with the same code and moves
  // nothing.
  EXPECT_EQ(Call(ops_->rename_safe, "source", "existing"), 0x28001f7);
  EXPECT_EQ(fh, 0u);
  EXPECT_EQ(File("existing"), "kept");
  EXPECT_EQ(File("source"), "src");
  // Cleared so later lookups through this root succeed again.
  lookupFault_->store(0);
}

TEST_F(MountTest, FileRequestsFollowTheHandlesAccess) {
  uint64_t fh = OpenOk("f", QELFS_O_RDWR | QELFS_O_CREATE);
  std::string data(200000, '\0');
  // The value depends both on i*7 and on i/251, so a block read from a shifted offset would not
  // compare equal.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  qelfs_append_status_t st{};
  ASSERT_EQ(Append(fh, data, &st), 0);
  EXPECT_EQ(st.written, data.size());
  EXPECT_EQ(st.committed_size, 0u);
  // A null buffer extends the file.
  ASSERT_EQ(Call(ops_->append, fh, static_cast<const void*>(nullptr), uint64_t{100}, uint8_t{0}, &st), 0);
  EXPECT_EQ(st.written, 100u);
  qelfs_stat_t stat;
  // Filled with 0xAB so the checks below show that fstat writes every field, including the
  // reserved bytes, which must come back zero.
  std::memset(&stat, 0xAB, sizeof stat);
  ASSERT_EQ(Call(ops_->fstat, fh, &stat), 0);
  // The 200000 appended bytes plus the 100 the null append added.
  EXPECT_EQ(stat.size, data.size() + 100);
  EXPECT_EQ(stat.blksize, 4096u);
  EXPECT_NE(stat.mtime, 0u);
  for (uint8_t byte : stat.reserved) ASSERT_EQ(byte, 0);
  EXPECT_EQ(Call(ops_->sync, fh), 0);
  std::string back(data.size(), '\0');
  uint64_t done = 0;
  ASSERT_EQ(Call(ops_->read, fh, static_cast<void*>(back.data()), uint64_t{back.size()}, uint64_t{0}, &done), 0);
  EXPECT_EQ(done, back.size());
  EXPECT_EQ(back, data);
  uint64_t value = 7;
  // pad is unsupported, yet it still clears its output from 7 to 0.
  EXPECT_EQ(Call(ops_->pad, fh, &value), QELFS_E_NOT_SUPPORTED);
  EXPECT_EQ(value, 0u);
  // A lock value of 3 is refused as invalid usage.
  EXPECT_EQ(Call(ops_->lock, fh, uint32_t{3}), kInvalidUsage);
  const uint64_t odd[3] = {0, 10, 20};
  // Three bounds, an odd count, are refused.
  EXPECT_EQ(Call(ops_->sparse, fh, odd, uint64_t{3}), kInvalidUsage);
  const uint64_t empty[2] = {10, 10};
  // A pair whose two bounds are equal is refused as well.
  EXPECT_EQ(Call(ops_->sparse, fh, empty, uint64_t{2}), kInvalidUsage);
  // A file handle is refused by readdir and closedir as invalid usage, even with a null status.
  EXPECT_EQ(Call(ops_->readdir, fh, static_cast<qelfs_readdir_status_t*>(nullptr)), kInvalidUsage);
  EXPECT_EQ(Call(ops_->closedir, fh), kInvalidUsage) << "closedir of a file handle";
  EXPECT_EQ(Close(fh), 0);
  // Only the prefix is compared because the file also holds the 100 bytes from the null append.
  EXPECT_EQ(File("f").substr(0, data.size()), data);

  // Read-only and write-only handles.
  uint64_t reader = OpenOk("f", QELFS_O_READ);
  uint64_t writer = OpenOk("f", QELFS_O_WRITE | QELFS_O_NO_SHARE_LOCK);
  // sync works through a read-only handle, but truncate and an exclusive lock need write access
  // and answer kReadOnly.
  EXPECT_EQ(Call(ops_->sync, reader), 0);
  EXPECT_EQ(Call(ops_->truncate, reader, uint64_t{0}), kReadOnly);
  EXPECT_EQ(Call(ops_->lock, reader, uint32_t{QELFS_LOCK_EXCLUSIVE}), kReadOnly);
  done = 5;
  EXPECT_EQ(Call(ops_->read, writer, static_cast<void*>(back.data()), uint64_t{1}, uint64_t{0}, &done),
            QELFS_E_WRITE_ONLY);
  EXPECT_EQ(done, 5u) << "a refused read writes nothing";
  // A shared lock through a write-only handle answers QELFS_E_WRITE_ONLY, the same code as a read
  // through it.
  EXPECT_EQ(Call(ops_->lock, writer, uint32_t{QELFS_LOCK_SHARED}), QELFS_E_WRITE_ONLY);
  EXPECT_EQ(Close(reader), 0);
  EXPECT_EQ(Close(writer), 0);

  // Handles that are not open.
  EXPECT_EQ(Close(fh), kNotOpen);
  // fh was closed above, so close, read, fstat and even swap with itself all answer kNotOpen.
  EXPECT_EQ(Call(ops_->read, fh, static_cast<void*>(back.data()), uint64_t{1}, uint64_t{0}, &done), kNotOpen);
  EXPECT_EQ(Call(ops_->fstat, fh, &stat), kNotOpen);
  EXPECT_EQ(Call(ops_->swap, fh, fh), kNotOpen);
}

TEST_F(MountTest, StatAnswersByPathAndByHandle) {
  Testing::WriteWhole(scratch_ / "abc", "12345");
  ASSERT_EQ(Call(ops_->mkdir, "d"), 0);
  qelfs_stat_t stat;
  ASSERT_EQ(Call(ops_->stat, "abc", &stat), 0);
  EXPECT_EQ(stat.size, 5u);
  EXPECT_EQ(stat.blksize, 4096u);
  qelfs_stat_t root;
  qelfs_stat_t self;
  // "" and "/" both name the root and answer its own inode, checked against the local stat of the
  // scratch directory.
  ASSERT_EQ(Call(ops_->stat, "", &root), 0);
  ASSERT_EQ(Call(ops_->stat, "/", &self), 0);
  struct stat local;
  ASSERT_EQ(::stat(scratch_.path().c_str(), &local), 0);
  EXPECT_EQ(root.ino, local.st_ino) << "the root's own entry, not a child's";
  EXPECT_EQ(self.ino, local.st_ino);
  // A name cut off inside a UTF-8 sequence answers not found here, unlike the separate codes
  // unlink, mkdir and rename give for unreadable names below.
  EXPECT_EQ(Call(ops_->stat, "ab\xc3", &stat), QELFS_E_NOT_FOUND);
  EXPECT_EQ(Call(ops_->stat, "missing", &stat), QELFS_E_NOT_FOUND);
  uint64_t dh = 0;
  ASSERT_EQ(Call(ops_->opendir, "", &dh), 0);
  // fstat works on a directory handle and gives the root's inode again.
  ASSERT_EQ(Call(ops_->fstat, dh, &self), 0);
  EXPECT_EQ(self.ino, local.st_ino);
  // close refuses a directory handle and leaves it open, which is why closedir still succeeds.
  EXPECT_EQ(Close(dh), kInvalidUsage) << "close of a directory handle";
  EXPECT_EQ(Call(ops_->closedir, dh), 0);
}

TEST_F(MountTest, ReaddirPacksRecordsAndEndsOnce) {
  ASSERT_EQ(Call(ops_->mkdir, "d"), 0);
  ASSERT_EQ(Call(ops_->mkdir, "d/sub"), 0);
  ASSERT_EQ(Call(ops_->mkdir, "empty"), 0);
  Testing::WriteWhole(scratch_ / "d/a", "x");
  // Filled with 0xEE so bytes the listing leaves alone stay recognisable.
  std::vector<unsigned char> buffer(QELFS_READDIR_MIN_BUFFER, 0xEE);
  uint64_t dh = 0;
  ASSERT_EQ(Call(ops_->opendir, "d", &dh), 0);
  // One byte under QELFS_READDIR_MIN_BUFFER is refused; size carries the capacity in and the
  // number of bytes written out.
  qelfs_readdir_status_t st{buffer.data(), QELFS_READDIR_MIN_BUFFER - 1};
  EXPECT_EQ(Call(ops_->readdir, dh, &st), QELFS_E_BUFFER_TOO_SMALL);
  st.size = QELFS_READDIR_MIN_BUFFER;
  ASSERT_EQ(Call(ops_->readdir, dh, &st), 0);
  // 38 = 13 for "a" + 15 for "sub" + a 10-byte end record.
  ASSERT_EQ(st.size, 38u);
  std::map<std::string, uint8_t> seen;
  // Each record is 8 bytes not checked here, a 2-byte name length counting the NUL, one type byte
  // and the NUL-terminated name: 12 plus the name's length, so 13 for "a" and 15 for "sub", 28
  // together.
  for (uint64_t pos = 0; pos < 28;) {
    uint16_t nameLength;
    std::memcpy(&nameLength, &buffer[pos + 8], 2);
    std::string name(reinterpret_cast<const char*>(&buffer[pos + 11]));
    EXPECT_EQ(nameLength, name.size() + 1);
    seen[name] = buffer[pos + 10];
    pos += 12 + name.size();
  }
  // Only the two entries appear, so no "." or ".." records are written.
  EXPECT_EQ(seen, (std::map<std::string, uint8_t>{{"a", QELFS_DT_REG}, {"sub", QELFS_DT_DIR}}));
  // The end record's name length, at offsets 36 and 37, is zero.
  EXPECT_EQ(buffer[36], 0);
  EXPECT_EQ(buffer[37], 0);
  EXPECT_EQ(buffer[28], 0xEE) << "the end record's first 8 bytes are not written";
  st.size = QELFS_READDIR_MIN_BUFFER;
  // Once the end record has been delivered, the next readdir answers QELFS_E_END_OF_DIR rather
  // than another empty listing.
  EXPECT_EQ(Call(ops_->readdir, dh, &st), QELFS_E_END_OF_DIR);
  EXPECT_EQ(Call(ops_->closedir, dh), 0);

  ASSERT_EQ(Call(ops_->opendir, "empty", &dh), 0);
  st.size = QELFS_READDIR_MIN_BUFFER;
  ASSERT_EQ(Call(ops_->readdir, dh, &st), 0);
  // An empty directory lists only the 10-byte end record.
  EXPECT_EQ(st.size, 10u);
  EXPECT_EQ(Call(ops_->closedir, dh), 0);
  EXPECT_EQ(Call(ops_->opendir, "missing", &dh), QELFS_E_NOT_FOUND);
}

TEST_F(MountTest, ReaddirLeavesTheEndRecordForTheNextCallWhenItDoesNotFit) {
  ASSERT_EQ(Call(ops_->mkdir, "full"), 0);
  // Names of 229 bytes make 241-byte records; 272 of them fill the minimum
  // buffer exactly.
  const uint64_t capacity = QELFS_READDIR_MIN_BUFFER;
  const size_t count = capacity / 241;
  for (size_t i = 0; i < count; ++i) {
    // 1000 + i has four digits for every i below 9000, so each name is 4 + 225 = 229 bytes and
    // each is distinct.
    std::string name = std::to_string(1000 + i) + std::string(225, 'n');
    Testing::WriteWhole(scratch_ / ("full/" + name), "");
  }
  // Fewer than 10 bytes remain after the full records, so the 10-byte end record cannot fit in the
  // first batch.
  ASSERT_LT(capacity - count * 241, 10u);
  std::vector<unsigned char> buffer(capacity);
  uint64_t dh = 0;
  ASSERT_EQ(Call(ops_->opendir, "full", &dh), 0);
  qelfs_readdir_status_t st{buffer.data(), capacity};
  ASSERT_EQ(Call(ops_->readdir, dh, &st), 0);
  // The first call holds every entry and stops short of the end record.
  EXPECT_EQ(st.size, count * 241);
  st.size = capacity;
  ASSERT_EQ(Call(ops_->readdir, dh, &st), 0);
  // The second call carries only the end record, rather than the listing being cut short or ending
  // without one.
  EXPECT_EQ(st.size, 10u);
  EXPECT_EQ(Call(ops_->closedir, dh), 0);
}

TEST_F(MountTest, RenamesRefuseOpenPathsAndExistingDestinations) {
  Testing::WriteWhole(scratch_ / "a", "A");
  Testing::WriteWhole(scratch_ / "b", "B");
  uint64_t first = OpenOk("a", QELFS_O_READ);
  // A second handle on the same path; the rename stays refused until both are closed.
  uint64_t second = OpenOk("a", QELFS_O_READ | QELFS_O_NO_SHARE_LOCK);
  EXPECT_EQ(Call(ops_->rename, "a", "c"), QELFS_E_FILE_OPEN);
  EXPECT_EQ(Close(first), 0);
  EXPECT_EQ(Call(ops_->rename, "a", "c"), QELFS_E_FILE_OPEN) << "one handle of the path is still open";
  EXPECT_EQ(Close(second), 0);
  // Another spelling of the path is the same path.
  uint64_t other = OpenOk("./a", QELFS_O_READ | QELFS_O_NO_SHARE_LOCK);
  EXPECT_EQ(Call(ops_->rename, "a", "c"), QELFS_E_FILE_OPEN);
  // unlink is refused by the same open-handle check as rename.
  EXPECT_EQ(Call(ops_->unlink, "a"), QELFS_E_FILE_OPEN);
  uint64_t dh = 0;
  ASSERT_EQ(Call(ops_->opendir, "", &dh), 0);
  Testing::WriteWhole(scratch_ / "d", "");
  EXPECT_EQ(Call(ops_->rename, "d", "/"), QELFS_E_FILE_OPEN) << "the destination has a directory handle";
  EXPECT_EQ(Call(ops_->closedir, dh), 0);
  EXPECT_EQ(Close(other), 0);
  // rename_safe refuses an existing destination and leaves both files as they were; plain rename
  // to a free name then moves the bytes.
  EXPECT_EQ(Call(ops_->rename_safe, "a", "b"), QELFS_E_EXISTS);
  EXPECT_EQ(File("a"), "A");
  EXPECT_EQ(File("b"), "B");
  EXPECT_EQ(Call(ops_->rename, "a", "c"), 0);
  EXPECT_EQ(File("c"), "A");
  EXPECT_EQ(Call(ops_->rename_safe, "c", "e"), 0);
  // clone is unsupported.
  EXPECT_EQ(Call(ops_->clone, "e", "f"), QELFS_E_NOT_SUPPORTED);
  EXPECT_EQ(Call(ops_->unlink, "e"), 0);
  EXPECT_FALSE(Exists("e"));
  // Names that are not valid UTF-8 each get an operation's own code: one for unlink, one for mkdir
  // and one for rename.
  EXPECT_EQ(Call(ops_->unlink, "\xff"), 0x40008);
  EXPECT_EQ(Call(ops_->mkdir, "\xc0\x80"), 0x4000a);
  EXPECT_EQ(Call(ops_->rename, "\xff", "x"), 0x40009);
  // A missing path is answered like an unreadable one, not dropped.
  EXPECT_EQ(Call(ops_->rename, static_cast<const char*>(nullptr), "x"), 0x40009);
  // A null destination is answered like a null source.
  EXPECT_EQ(Call(ops_->rename_safe, "x", static_cast<const char*>(nullptr)), 0x40009);
  EXPECT_EQ(Call(ops_->unlink, static_cast<const char*>(nullptr)), 0x40008);
  ASSERT_EQ(Call(ops_->mkdir, "g"), 0);
  // rmdir removes the directory just made through the mount.
  EXPECT_EQ(Call(ops_->rmdir, "g"), 0);
  EXPECT_FALSE(Exists("g"));
}

TEST_F(MountTest, SwapExchangesContentsAndPaths) {
  uint64_t source = OpenOk("src", QELFS_O_RDWR | QELFS_O_CREATE);
  uint64_t target = OpenOk("dst", QELFS_O_RDWR | QELFS_O_CREATE);
  qelfs_append_status_t st{};
  ASSERT_EQ(Append(source, "source bytes", &st), 0);
  ASSERT_EQ(Append(target, "destination's older and longer bytes", &st), 0);
  // Swapping a handle with itself is refused as invalid usage.
  EXPECT_EQ(Call(ops_->swap, source, source), kInvalidUsage) << "equal paths";
  // The source holds 12 bytes and the destination 37; after the swap dst holds the 12 source
  // bytes.
  ASSERT_EQ(Call(ops_->swap, source, target), 0);
  EXPECT_EQ(File("dst"), "source bytes");
  // The source handle now stands for dst, the destination handle for src.
  ASSERT_EQ(Append(source, "+", &st), 0);
  ASSERT_EQ(Append(target, "-", &st), 0);
  qelfs_stat_t stat;
  ASSERT_EQ(Call(ops_->fstat, source, &stat), 0);
  // The 12 source bytes plus the "+" appended through the source handle, which now names dst.
  EXPECT_EQ(stat.size, 13u);
  EXPECT_EQ(Close(source), 0);
  EXPECT_EQ(Close(target), 0);
  EXPECT_EQ(File("dst"), "source bytes+");
  // src also ends with the 12 source bytes, then the "-" appended through the destination handle.
  EXPECT_EQ(File("src"), "source bytes-");

  uint64_t same1 = OpenOk("src", QELFS_O_READ | QELFS_O_NO_SHARE_LOCK);
  uint64_t same2 = OpenOk("./src", QELFS_O_READ | QELFS_O_NO_SHARE_LOCK);
  uint64_t dh = 0;
  ASSERT_EQ(Call(ops_->opendir, "", &dh), 0);
  // A directory handle cannot take part in a swap.
  EXPECT_EQ(Call(ops_->swap, same1, dh), kInvalidUsage) << "a directory handle";
  EXPECT_EQ(Call(ops_->swap, same1, same2), kInvalidUsage) << "two handles of one path, spelt two ways";
  EXPECT_EQ(Close(same1), 0);
  EXPECT_EQ(Close(same2), 0);
  EXPECT_EQ(Call(ops_->closedir, dh), 0);
}

TEST_F(MountTest, UnmountWaitsForEveryHandle) {
  uint64_t fh = OpenOk("f", QELFS_O_RDWR | QELFS_O_CREATE);
  Answer refused;
  StartUnmount(&record_, HostCallback, &refused);
  // The open handle makes the unmount fail, and the mount stays usable for the close below.
  EXPECT_EQ(Await(refused), QELFS_E_HANDLES_OPEN);
  // Unmount issued from inside the last close's callback succeeds.
  Answer unmounted;
  Answer closed;
  // onAnswer runs before the close's answer is set, so the unmount starts while the close callback
  // is still on the stack; the handle must already be released by then.
  closed.onAnswer = [&](int) { StartUnmount(&record_, HostCallback, &unmounted); };
  ops_->close(mount_, fh, HostCallback, &closed);
  EXPECT_EQ(Await(closed), 0);
  EXPECT_EQ(Await(unmounted), 0);
  // The mount is gone, so TearDown must not unmount again.
  mount_ = nullptr;
}

// 100 creating opens in flight when the unmount starts: either the unmount
// is refused and every open gets its handle, or every open is refused and
// has created nothing.
TEST_F(MountTest, UnmountWhileOpensAreInFlight) {
  constexpr int kOpens = 100;
  // Each open needs its own Answer, alive until the loop below has awaited it.
  std::unique_ptr<Answer[]> opened(new Answer[kOpens]);
  std::vector<uint64_t> handles(kOpens, 0);
  for (int i = 0; i < kOpens; ++i) {
    // The path string is a temporary that dies when open returns, so the mount must take what it
    // needs from it before returning.
    ops_->open(mount_, ("n" + std::to_string(i)).c_str(), QELFS_O_RDWR | QELFS_O_CREATE, &handles[i], HostCallback,
               &opened[i]);
  }
  Answer unmounted;
  // Started right after the opens are posted, so it races them.
  StartUnmount(&record_, HostCallback, &unmounted);
  const int unmount = Await(unmounted);
  int refused = 0;
  for (int i = 0; i < kOpens; ++i) {
    const int status = Await(opened[i]);
    if (status != 0) {
      EXPECT_EQ(status, QELFS_E_HANDLES_OPEN) << "open " << i;
      ++refused;
    }
    // A refused open must leave no file, and an answered one must have created it.
    EXPECT_EQ(Exists("n" + std::to_string(i)), status == 0) << "open " << i << " answered " << status;
  }
  // Success means no open got a handle, so none remain to close and TearDown is skipped.
  if (unmount == 0) {
    mount_ = nullptr;
    EXPECT_EQ(refused, kOpens) << "the mount went away with handles open";
  } else {
    EXPECT_EQ(unmount, QELFS_E_HANDLES_OPEN);
    // A refused unmount leaves the mount up; each handle that was issued is closed so TearDown's
    // unmount succeeds.
    for (uint64_t fh : handles) {
      if (fh != 0) EXPECT_EQ(Close(fh), 0);
    }
  }
}

TEST_F(MountTest, CloseOfABusyHandleIsRefusedAndKeepsItOpen) {
  uint64_t fh = OpenOk("f", QELFS_O_RDWR | QELFS_O_CREATE);
  // Many reads queued behind one another keep the object busy while the
  // close runs on the mount route.
  std::vector<char> buffer(1);
  std::vector<std::unique_ptr<Answer>> reads;
  // Each read writes its own done counter; all share one byte of buffer.
  std::vector<uint64_t> done(200);
  for (size_t i = 0; i < done.size(); ++i) {
    reads.push_back(std::make_unique<Answer>());
    ops_->read(mount_, fh, buffer.data(), 1, 0, &done[i], HostCallback, reads.back().get());
  }
  // Either answer is accepted because the close may land before or after the reads drain; only a
  // busy refusal has to leave the handle usable.
  int status = Close(fh);
  // Every queued read still succeeds, whichever way the close went.
  for (auto& read : reads) EXPECT_EQ(Await(*read), 0);
  if (status == QELFS_E_BUSY) {
    EXPECT_EQ(Close(fh), 0) << "the refused close left the handle open";
  } else {
    EXPECT_EQ(status, 0);
  }
}

// A local root whose lookups of one entry wait at a gate once it is closed,
// and whose renames wait at it while `holdRenames` is set.
class GatedRoot : public posix_dir {
 public:
  // Shared by the test and every copy of the root. Pass announces arrival on entered, then blocks
  // until opened is set or the answer timeout runs out.
  struct Gate {
    Common::Event entered{true, false};
    Common::Event opened{true, false};
    std::atomic<bool> closed{false};
    // Separate from closed so renames can be held while lookups run freely.
    std::atomic<bool> holdRenames{false};
    void Pass() {
      entered.Set();
      opened.Wait(kAnswerTimeoutMs);
    }
  };
  GatedRoot(const std::string& path, std::shared_ptr<Gate> gate)
      : posix_dir(path), path_(path), gate_(std::move(gate)) {}

  rio_dir* OpenDir(const char16_t* name) override {
    // As in LocalRoot, a reopened root keeps the same gate.
    if (std::u16string(name) == u".") return new GatedRoot(path_, gate_);
    return posix_dir::OpenDir(name);
  }
  i_dir::iterator* GetIterator(const char16_t* name) override {
    // A lookup stops only while closed is set; clearing it before setting opened lets later
    // lookups pass straight through.
    if (gate_->closed) gate_->Pass();
    return posix_dir::GetIterator(name);
  }
  using posix_dir::GetIterator;
  void Rename(const char16_t* from, const char16_t* to) override {
    if (gate_->holdRenames) gate_->Pass();
    posix_dir::Rename(from, to);
  }

 private:
  std::string path_;
  std::shared_ptr<GatedRoot::Gate> gate_;
};

TEST(MountHandler, UnmountWaitsForOpensUnderWayAndRefusesLaterOnes) {
  Testing::ScratchDir scratch;
  auto gate = std::make_shared<GatedRoot::Gate>();
  // The handler is driven directly, without the host table, and each call answers with a
  // Common::Error.
  std::unique_ptr<MountHandler> handler =
      CreateMountHandler(std::make_unique<GatedRoot>(scratch.path(), gate), CreateTaskManager());
  uint64_t fh = 0;
  ASSERT_EQ(handler->OpenFile("open", QELFS_O_RDWR | QELFS_O_CREATE, &fh).Code(), 0u);
  // A registered handle refuses the unmount.
  EXPECT_EQ(handler->BeginUnmount().Code(), uint32_t{QELFS_E_HANDLES_OPEN});
  ASSERT_EQ(handler->CloseFile(fh).Code(), 0u);

  // An open under way, not yet registered, holds the unmount off.
  gate->closed = true;
  uint64_t waiting = 0;
  // With the gate closed, this open stops inside its lookup: started, but without a handle yet.
  std::thread opener([&] {
    EXPECT_EQ(handler->OpenFile("waiting", QELFS_O_RDWR | QELFS_O_CREATE, &waiting).Code(), 0u);
  });
  // Waiting on entered makes sure the open is under way before the unmount is tried.
  ASSERT_TRUE(gate->entered.Wait(kAnswerTimeoutMs));
  EXPECT_EQ(handler->BeginUnmount().Code(), uint32_t{QELFS_E_HANDLES_OPEN});
  // closed is cleared before opened is set, so the open's later lookups, and any other, do not
  // stop at the gate again.
  gate->closed = false;
  gate->opened.Set();
  opener.join();
  ASSERT_NE(waiting, 0u);
  ASSERT_EQ(handler->CloseFile(waiting).Code(), 0u);

  // With nothing open or under way the unmount is accepted; after it, opens and directory
  // iterators answer QELFS_E_HANDLES_OPEN, leave fh at 0 and create no file.
  ASSERT_EQ(handler->BeginUnmount().Code(), 0u);
  fh = 0;
  EXPECT_EQ(handler->OpenFile("late", QELFS_O_RDWR | QELFS_O_CREATE, &fh).Code(), uint32_t{QELFS_E_HANDLES_OPEN});
  EXPECT_EQ(handler->GetDirIterator("", &fh).Code(), uint32_t{QELFS_E_HANDLES_OPEN});
  EXPECT_EQ(fh, 0u);
  EXPECT_FALSE(handler->HasOpenFileObjects());
  EXPECT_NE(access((scratch / "waiting").c_str(), F_OK), -1);
  EXPECT_EQ(access((scratch / "late").c_str(), F_OK), -1) << "a refused open creates nothing";
}

// Runs `work` on a thread of its own and tells when it has returned.
class Running {
 public:
  // done_ is declared before thread_, so it exists before the thread can set it, and it is set
  // only after work returns.
  explicit Running(std::function<void()> work)
      : thread_([this, work = std::move(work)] {
          work();
          done_.Set();
        }) {}
  // Joining here makes the end of a scope wait for the work, so the locals it captured outlive it.
  ~Running() { thread_.join(); }
  // A zero wait only polls.
  bool Returned(uint32_t waitMs = 0) { return done_.Wait(waitMs); }

 private:
  Common::Event done_{true, false};
  std::thread thread_;
};

// How long a request that must wait is given to show that it does not.
constexpr uint32_t kHeldOffMs = 300;

// A handler over a gated root holding the files f and g, to be renamed.
class RenameRaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // f holds 18 bytes, so a handle on the renamed file can be recognised by its size.
    Testing::WriteWhole(scratch / "f", "the source's bytes");
    Testing::WriteWhole(scratch / "g", "old");
    handler = CreateMountHandler(std::make_unique<GatedRoot>(scratch.path(), gate), CreateTaskManager());
  }

  Testing::ScratchDir scratch;
  std::shared_ptr<GatedRoot::Gate> gate = std::make_shared<GatedRoot::Gate>();
  std::unique_ptr<MountHandler> handler;
};

TEST_F(RenameRaceTest, ARenameHoldsOffOpensAndStatsOfItsPathsInEverySpelling) {
  gate->holdRenames = true;
  // ~0u marks a result not yet written.
  uint32_t renamed = ~0u;
  Running renamer([&] { renamed = handler->Rename("f", "g").Code(); });
  ASSERT_TRUE(gate->entered.Wait(kAnswerTimeoutMs));

  // Held in the store, the rename has passed its open-handle check: an open
  // or stat of either path now waits for it, or it would act on a file the
  // rename is still moving.
  uint64_t fh = 0;
  uint32_t opened = ~0u;
  uint32_t stated = ~0u;
  uint32_t unlinked = ~0u;
  qelfs_stat_t stat{};
  {
    // Each request spells its path another way, "./g" for the target and "./f" or "x/../f" for the
    // source, so the hold must apply to normalised paths.
    Running opener([&] { opened = handler->OpenFile("./g", QELFS_O_READ, &fh).Code(); });
    Running stater([&] { stated = handler->Stat("./f", &stat).Code(); });
    Running unlinker([&] { unlinked = handler->Unlink("x/../f").Code(); });
    // The first check waits kHeldOffMs; the other two only poll, since that time has already
    // passed for them as well.
    EXPECT_FALSE(opener.Returned(kHeldOffMs)) << "an open of the target overlapped the rename";
    EXPECT_FALSE(stater.Returned()) << "a stat of the source overlapped the rename";
    EXPECT_FALSE(unlinker.Returned()) << "an unlink of the source overlapped the rename";
    // holdRenames is cleared before opened is set so no later rename stops at the gate.
    gate->holdRenames = false;
    gate->opened.Set();
    // Leaving the scope joins the stater and unlinker too.
    ASSERT_TRUE(opener.Returned(kAnswerTimeoutMs));
  }
  ASSERT_TRUE(renamer.Returned(kAnswerTimeoutMs));
  EXPECT_EQ(renamed, 0u);
  ASSERT_EQ(opened, 0u) << "the open comes after the rename and finds the renamed file";
  // f no longer exists once the rename is done.
  EXPECT_EQ(stated, Common::FileError::kNotFound.code) << "the stat comes after the rename";
  EXPECT_NE(unlinked, 0u) << "the unlink comes after the rename and finds nothing";
  ASSERT_EQ(handler->Stat(fh, &stat).Code(), 0u);
  // 18 bytes, the source's, so the open found g after f replaced it.
  EXPECT_EQ(stat.size, std::string("the source's bytes").size());
  ASSERT_EQ(handler->CloseFile(fh).Code(), 0u);
}

TEST_F(RenameRaceTest, ARenameWaitsForAnOpenOfItsPathUnderWayThenRefuses) {
  // The gate stops the open of g inside its lookup, before its handle is registered.
  gate->closed = true;
  uint64_t fh = 0;
  uint32_t opened = ~0u;
  uint32_t renamed = ~0u;
  {
    Running opener([&] { opened = handler->OpenFile("g", QELFS_O_RDWR, &fh).Code(); });
    ASSERT_TRUE(gate->entered.Wait(kAnswerTimeoutMs));
    // "g/." is another spelling of the target g.
    Running renamer([&] { renamed = handler->Rename("f", "g/.").Code(); });
    // The rename waits for the open under way instead of passing its open-handle check early.
    EXPECT_FALSE(renamer.Returned(kHeldOffMs)) << "the rename overlapped an open of its target";
    gate->closed = false;
    // Leaving the scope joins both threads.
    gate->opened.Set();
  }
  ASSERT_EQ(opened, 0u);
  // Once the open holds its handle, the rename finds g open and refuses.
  EXPECT_EQ(renamed, uint32_t{QELFS_E_FILE_OPEN});
  ASSERT_EQ(handler->CloseFile(fh).Code(), 0u);
  EXPECT_EQ(Testing::ReadWhole(scratch / "g"), "old");
  EXPECT_EQ(handler->Rename("f", "g").Code(), 0u) << "closed, the target may be replaced";
}

// A swap held in the store at its copy: an append and an fstat posted on
// its source handle meanwhile, and a close of its destination handle, wait
// for it, then act on the files the handles name after it. Before, the
// append ran on the file the swap had closed for its copy.
TEST(SwapRaceTest, RequestsOnTheHandlesOfASwapWaitForItAndLandWhereTheHandlesPoint) {
  Testing::ScratchDir scratch;
  const std::string a(1000, 'A');
  Testing::WriteWhole(scratch / "sa", a);
  Testing::WriteWhole(scratch / "sb", std::string(800, 'B'));
  auto gate = std::make_shared<GatedRoot::Gate>();
  qelfs_params_t params{nullptr};
  qelfs_mount_t record{};
  Answer mounted;
  StartMount(&params, &record,
             [&](const qelfs_params_t*, std::unique_ptr<rio_dir>& root) {
               root = std::make_unique<GatedRoot>(scratch.path(), gate);
               return Common::kNoError;
             },
             HostCallback, &mounted);
  ASSERT_EQ(Await(mounted), 0);
  // Mounted by hand rather than through the fixture so the root can be a GatedRoot.
  const qelfs_ops_t& ops = *record.ops;
  uint64_t ha = 0, hb = 0;
  Answer openedA, openedB;
  ops.open(record.handle, "sa", QELFS_O_RDWR, &ha, HostCallback, &openedA);
  ops.open(record.handle, "sb", QELFS_O_RDWR, &hb, HostCallback, &openedB);
  ASSERT_EQ(Await(openedA), 0);
  ASSERT_EQ(Await(openedB), 0);

  // Closed only after both opens are answered, so their lookups pass and the swap is the first
  // call to stop at the gate.
  gate->closed = true;
  Answer swapped;
  ops.swap(record.handle, ha, hb, HostCallback, &swapped);
  ASSERT_TRUE(gate->entered.Wait(kAnswerTimeoutMs)) << "the swap reached its copy";
  Answer appended, stated, closed;
  qelfs_append_status_t st{};
  qelfs_stat_t stat{};
  // Posted while the swap is held; each must queue behind it.
  ops.append(record.handle, ha, "X", 1, 0, &st, HostCallback, &appended);
  ops.fstat(record.handle, ha, &stat, HostCallback, &stated);
  ops.close(record.handle, hb, HostCallback, &closed);
  // kHeldOffMs is spent once; the other two checks only poll.
  EXPECT_FALSE(appended.answered.Wait(kHeldOffMs)) << "an append overlapped the swap";
  EXPECT_FALSE(stated.answered.Wait(0)) << "an fstat overlapped the swap";
  EXPECT_FALSE(closed.answered.Wait(0)) << "a close overlapped the swap";
  gate->closed = false;
  gate->opened.Set();
  EXPECT_EQ(Await(swapped), 0);
  EXPECT_EQ(Await(appended), 0);
  EXPECT_EQ(st.written, 1u);
  EXPECT_EQ(Await(stated), 0);
  // 1000 + 1: the byte went to sb, which now holds the copy of sa.
  EXPECT_EQ(stat.size, a.size() + 1) << "the source handle names sb after the swap";
  EXPECT_EQ(Await(closed), 0);
  Answer closedA, unmounted;
  ops.close(record.handle, ha, HostCallback, &closedA);
  EXPECT_EQ(Await(closedA), 0);
  StartUnmount(&record, HostCallback, &unmounted);
  EXPECT_EQ(Await(unmounted), 0);
  // sb holds sa's 1000 bytes plus the appended "X", and sa keeps its own 1000 bytes.
  EXPECT_EQ(Testing::ReadWhole(scratch / "sb"), a + "X");
  EXPECT_EQ(Testing::ReadWhole(scratch / "sa"), a);
}

// Where a null pointer is no fault it is not refused: append's null buffer
// extends the file, and a buffer or record with no room asked of it may be
// null. Each call answers as it would with a buffer.
TEST_F(MountTest, NullBuffersWithNothingToHoldAreNotRefused) {
  const uint64_t fh = OpenOk("f", QELFS_O_RDWR | QELFS_O_CREATE);
  uint64_t dh = 0;
  ASSERT_EQ(Call(ops_->opendir, "", &dh), 0);
  qelfs_append_status_t appended{};
  uint64_t done = 7;
  // No buffer and no room: a null listing buffer with size 0, and an alloc status with a null
  // array and zero counts.
  qelfs_readdir_status_t noListing{nullptr, 0};
  qelfs_alloc_status_t noEntries{0, nullptr, 0, 0, 0};
  struct Case {
    const char* entry;
    std::function<int()> call;
    int status;
  } cases[] = {
      {"append", [&] { return Call(ops_->append, fh, nullptr, uint64_t{3}, uint8_t{0}, &appended); }, 0},
      {"read", [&] { return Call(ops_->read, fh, nullptr, uint64_t{0}, uint64_t{0}, &done); }, 0},
      {"write", [&] { return Call(ops_->write, fh, nullptr, uint64_t{0}, uint64_t{3}, &done); }, 0},
      {"readdir", [&] { return Call(ops_->readdir, dh, &noListing); }, QELFS_E_BUFFER_TOO_SMALL},
      {"get_alloc_info", [&] { return Call(ops_->get_alloc_info, fh, &noEntries); }, QELFS_E_NOT_SUPPORTED},
  };
  // The zero-byte read and write succeed, readdir with no room answers QELFS_E_BUFFER_TOO_SMALL
  // and get_alloc_info answers QELFS_E_NOT_SUPPORTED.
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.status) << c.entry;
  EXPECT_EQ(appended.written, 3u);
  // Both zero-byte calls wrote 0 over the 7.
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(Call(ops_->closedir, dh), 0);
  EXPECT_EQ(Close(fh), 0);
  // Only the null append's three zero bytes; the zero-byte write at offset 3 added nothing.
  EXPECT_EQ(File("f"), std::string(3, '\0'));
}

}  // namespace
}  // namespace Network::Storage::Backend
