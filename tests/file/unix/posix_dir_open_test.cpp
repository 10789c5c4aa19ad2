/*
 * Tests opening and creating files through posix_dir: absolute names, close-on-exec descriptors,
 * the share lock between readers and writers, record locks held by other processes, creation
 * modes, failures and read-only mounts. A failed open returns null and leaves its error pending on
 * the directory, where Take collects it. Opens given true succeed despite conflicts that the share
 * lock refuses otherwise. Failures carry the path and the function Open, plus an inner errno error
 * where the system gave one.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "core/common/error_codes.h"
#include "core/common/text_conversion.h"
#include "core/file/unix/posix_dir.h"
#include "core/file/unix/posix_dir_entries.h"
#include "core/file/unix/posix_file.h"
#include "file/unix/posix_dir_fixture.h"
#include "support/files.h"

namespace {

using Common::Error;

constexpr uint32_t kOpen = 0x40007, kCreate = 0x4000a, kReadOnly = 0x4000c,
                   kNotFound = 0x40011, kDenied = 0x40014, kLock = 0x40017;

// Returns the errno stored as the code parameter of the inner error, or -1 when the inner error is
// not of the errno kind. Callers pass either the open error itself or, for a lock refusal, the
// lock error.
int ErrnoOf(const Error& error) {
  Error inner = error.InnerError();
  if (inner.Code() != Common::CoreError::kErrno) return -1;
  return static_cast<int>(inner.GetNumberParameter("code"));
}

using ::Testing::ReadWhole;
using ::Testing::WriteWhole;

// Reads in 256-byte steps until a read returns nothing or the file reports an error.
std::string ReadAll(i_file& file) {
  std::string content;
  char buffer[256];
  uint64_t done = 0;
  do {
    file.Read(buffer, sizeof buffer, &done);
    content.append(buffer, done);
  } while (done > 0 && !file.HasError());
  return content;
}

class PosixDirOpenTest : public Testing::PosixDirFixture {
 protected:
  void SetUp() override {
    PosixDirFixture::SetUp();
    // A failing ASSERT in the base SetUp returns only from that function, so the failure is
    // checked here before anything is written into the scratch folder.
    if (HasFatalFailure()) return;
    WriteWhole(At("data"), "the contents");
  }

  // The refusal of an open by the share lock.
  static void ExpectRefusedByTheShareLock(const Error& error) {
    EXPECT_EQ(error.Code(), kDenied);
    EXPECT_EQ(error.InnerError().Code(), kLock);
    // A share-lock refusal is kDenied wrapping kLock, raised in Open.
    EXPECT_EQ(error.Location().function, std::string("Open"));
  }
};

TEST_F(PosixDirOpenTest, AbsoluteNamesAreTakenFromTheRoot) {
  posix_dir elsewhere("/var");
  // The absolute name is opened as it stands, and the directory /var plays no part.
  std::unique_ptr<ri_file> file(elsewhere.OpenI(Common::FromSystemCodePage(At("data").c_str()).c_str(), false));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ReadAll(*file), "the contents");
}

TEST_F(PosixDirOpenTest, DescriptorsAreCloseOnExec) {
  std::unique_ptr<rio_file> file(dir_->OpenIO(u"data", false));
  ASSERT_NE(file, nullptr);
  auto* local = dynamic_cast<posix_file*>(file.get());
  ASSERT_NE(local, nullptr);
  // FD_CLOEXEC keeps the descriptor out of programs started by exec.
  int flags = fcntl(local->descriptor(), F_GETFD);
  ASSERT_NE(flags, -1);
  EXPECT_TRUE(flags & FD_CLOEXEC);
}

TEST_F(PosixDirOpenTest, TheShareLockRefusesConflictingOpensAtOnce) {
  std::unique_ptr<ro_file> writer(dir_->OpenO(u"data", false));
  ASSERT_NE(writer, nullptr);

  // While a writer holds the file, both another writer and a reader are refused at once, without
  // waiting.
  EXPECT_EQ(dir_->OpenO(u"data", false), nullptr);
  ExpectRefusedByTheShareLock(Take());
  EXPECT_EQ(dir_->OpenI(u"data", false), nullptr);
  ExpectRefusedByTheShareLock(Take());

  // Opens given true succeed beside the writer.
  std::unique_ptr<ro_file> unguardedWriter(dir_->OpenO(u"data", true));
  std::unique_ptr<ri_file> unguardedReader(dir_->OpenI(u"data", true));
  EXPECT_NE(unguardedWriter, nullptr);
  EXPECT_NE(unguardedReader, nullptr);

  // Once the writer is gone, readers share the file.
  writer.reset();
  std::unique_ptr<ri_file> first(dir_->OpenI(u"data", false));
  std::unique_ptr<ri_file> second(dir_->OpenI(u"data", false));
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
  // Readers share the file, but a read-write open conflicts with them.
  EXPECT_EQ(dir_->OpenIO(u"data", false), nullptr);
  ExpectRefusedByTheShareLock(Take());
}

TEST_F(PosixDirOpenTest, CreatingALockedFileLeavesItsContents) {
  std::unique_ptr<ri_file> reader(dir_->OpenI(u"data", false));
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(dir_->CreateIO(u"data", false, nullptr), nullptr);
  Error refused = Take();
  ExpectRefusedByTheShareLock(refused);
  // The refusal comes before the file is emptied, so the contents stay.
  EXPECT_EQ(ReadWhole(At("data")), "the contents");
}

// Another process holds a record lock on the file: the open is refused and
// the contents stay; without the share lock the open empties the file.
TEST_F(PosixDirOpenTest, ALockOfAnotherProcessGuardsTheFile) {
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_NE(child, -1);
  // The child takes a write lock on the whole file, as l_start and l_len of 0 mean. It reports the
  // outcome through ready and holds the lock until a byte arrives on release. _exit skips the test
  // framework's cleanup in the child.
  if (child == 0) {
    int descriptor = open(At("data").c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    char byte = fcntl(descriptor, F_SETLK, &lock) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &byte, 1);
    (void)!read(release[0], &byte, 1);
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');

  EXPECT_EQ(dir_->CreateIO(u"data", false, nullptr), nullptr);
  Error refused = Take();
  ExpectRefusedByTheShareLock(refused);
  // The lock error itself wraps EAGAIN, the errno of a refused F_SETLK.
  EXPECT_EQ(ErrnoOf(refused.InnerError()), EAGAIN);
  EXPECT_EQ(ReadWhole(At("data")), "the contents");

  // Without the share lock, the create passes over the other process's lock and empties the file.
  std::unique_ptr<rio_file> unguarded(dir_->CreateIO(u"data", true, nullptr));
  EXPECT_NE(unguarded, nullptr);
  EXPECT_EQ(ReadWhole(At("data")), "");

  (void)!write(release[1], "x", 1);
  int status = 0;
  waitpid(child, &status, 0);
  for (int end : {ready[0], ready[1], release[0], release[1]}) close(end);
}

TEST_F(PosixDirOpenTest, CreateMakesOrEmptiesAFile) {
  // With umask 022, a default create gets 0644 (0666 with 022 cleared). The explicit attributes
  // ask for 0600.
  mode_t previous = umask(022);
  std::unique_ptr<rio_file> made(dir_->CreateIO(u"new", false, nullptr));
  file_attributes attributes{0, 0600};
  std::unique_ptr<ro_file> privateFile(dir_->CreateO(u"private", false, &attributes));
  umask(previous);
  ASSERT_NE(made, nullptr);
  ASSERT_NE(privateFile, nullptr);
  struct stat status;
  ASSERT_EQ(stat(At("new").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644u);
  ASSERT_EQ(stat(At("private").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);

  // A successful create leaves no error pending, even though one was set beforehand.
  dir_->SetError(Error(1, Common::ErrorLocation{}));
  std::unique_ptr<rio_file> emptied(dir_->CreateIO(u"data", false, nullptr));
  ASSERT_NE(emptied, nullptr);
  EXPECT_FALSE(dir_->HasError());
  // Creating an existing file empties it at once. The new contents are there after the file is
  // closed.
  EXPECT_EQ(ReadWhole(At("data")), "");
  Write(*emptied, "new contents", 12);
  EXPECT_FALSE(emptied->HasError());
  emptied.reset();
  EXPECT_EQ(ReadWhole(At("data")), "new contents");
}

TEST_F(PosixDirOpenTest, FailuresCarryThePathAndTheSystemError) {
  ASSERT_EQ(mkdir(At("sub").c_str(), 0700), 0);
  struct Case {
    const char* what;
    std::function<file_object*()> open;
    uint32_t code;
    int number;
    std::string path;
  } cases[] = {
      {"missing", [&] { return dir_->OpenI(u"missing", false); }, kNotFound, ENOENT, At("missing")},
      {"create in missing", [&] { return dir_->CreateIO(u"no/file", false, nullptr); }, kNotFound,
       ENOENT, At("no/file")},
      {"directory", [&] { return dir_->OpenIO(u"sub", false); }, kOpen, EISDIR, At("sub")},
      {"create directory", [&] { return dir_->CreateIO(u"sub", false, nullptr); }, kCreate, EISDIR,
       At("sub")},
  };
  // Each open must return null and leave an error naming the full path, the system error, and Open
  // as the function.
  for (const Case& c : cases) {
    std::unique_ptr<file_object> file(c.open());
    EXPECT_EQ(file, nullptr) << c.what;
    Error error = Take();
    EXPECT_EQ(error.Code(), c.code) << c.what;
    EXPECT_EQ(ErrnoOf(error), c.number) << c.what;
    const char* path = error.GetAnsiParameter("path");
    EXPECT_EQ(path ? path : "", c.path) << c.what;
    EXPECT_EQ(error.Location().function, std::string("Open")) << c.what;
  }

  // A lone high surrogate gives no system name. The open fails with kOpen and the create with
  // kCreate, neither with an errno.
  const char16_t lone[] = {0xD800, 0};
  EXPECT_EQ(dir_->OpenI(lone, false), nullptr);
  EXPECT_EQ(Take().Code(), kOpen);
  EXPECT_EQ(dir_->CreateIO(lone, false, nullptr), nullptr);
  Error create = Take();
  EXPECT_EQ(create.Code(), kCreate);
  EXPECT_EQ(ErrnoOf(create), -1);
}

TEST_F(PosixDirOpenTest, ListedEntriesOpenByIteratorAndIdentifier) {
  std::unique_ptr<i_dir::iterator> it(dir_->GetIterator());
  ASSERT_NE(it, nullptr);
  ASSERT_EQ(Common::ToSystemCodePage(it->GetName()), "data");
  std::unique_ptr<file_identifier> id(it->GetIdentifier());
  std::unique_ptr<ri_file> byEntry(dir_->OpenI(it.get(), true));
  std::unique_ptr<ri_file> byId(dir_->OpenI(id.get(), true));
  ASSERT_NE(byEntry, nullptr);
  ASSERT_NE(byId, nullptr);
  EXPECT_EQ(ReadAll(*byEntry), "the contents");
  EXPECT_EQ(ReadAll(*byId), "the contents");
  it->Next();
  // Past the end the iterator names no entry, so the open fails with kOpen.
  EXPECT_EQ(dir_->OpenIO(it.get(), true), nullptr);
  EXPECT_EQ(Take().Code(), kOpen);
}

TEST_F(PosixDirOpenTest, OpeningForWritingIgnoresTheFileSizeSignal) {
  std::unique_ptr<ro_file> file(dir_->OpenO(u"data", true));
  ASSERT_NE(file, nullptr);
  // SIGXFSZ is ignored once a file is opened for writing, so a write beyond the file-size limit
  // fails with EFBIG instead of ending the process.
  struct sigaction action {};
  ASSERT_EQ(sigaction(SIGXFSZ, nullptr, &action), 0);
  EXPECT_EQ(action.sa_handler, SIG_IGN);
}

TEST_F(PosixDirOpenTest, AReadOnlyFileSystemRefusesCreation) {
  std::string mountPoint = At("mnt");
  ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
  // Mounting needs root. The read-only tmpfs is detached before the checks run.
  if (geteuid() != 0 || mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0) {
    GTEST_SKIP() << "needs root and tmpfs";
  }
  EXPECT_EQ(dir_->CreateIO(u"mnt/file", false, nullptr), nullptr);
  Error error = Take();
  umount2(mountPoint.c_str(), MNT_DETACH);
  // Creation on a read-only file system turns EROFS into kReadOnly.
  EXPECT_EQ(error.Code(), kReadOnly);
  EXPECT_EQ(ErrnoOf(error), EROFS);
}

}  // namespace
