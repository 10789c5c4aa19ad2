/*
 * Exercises posix_dir, the directory object that resolves UTF-16 names against its own absolute
 * path and runs file-system operations on the result, keeping each failure as a pending error on
 * the directory. Most tests work in a scratch directory reached through dir_, check the effect
 * with plain POSIX calls, then pull the stored error out to check its code, its inner errno error,
 * its path parameters and the reporting function. Name resolution, path comparison and errno
 * mapping are also tested on their own. A root-only tmpfs fixture provokes full, busy and
 * read-only file systems.
 */
#include "core/file/unix/posix_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "core/common/error_codes.h"
#include "core/common/text_conversion.h"
#include "file/unix/posix_dir_fixture.h"
#include "support/files.h"

namespace {

using Common::Error;

// Error codes the tests expect from posix_dir; MapErrnoTable below shows which errno values lead
// to which of them.
constexpr uint32_t kRead = 0x40001, kDiskFull = 0x40004, kOpen = 0x40007, kDelete = 0x40008,
                   kRename = 0x40009, kCreate = 0x4000a, kNotReady = 0x4000b,
                   kReadOnly = 0x4000c, kNotSupported = 0x4000e, kNotFound = 0x40011,
                   kExists = 0x40013, kDenied = 0x40014, kLock = 0x40017;

// The system error number that rides along as the inner error, -1 for none.
int ErrnoOf(const Error& error) {
  Error inner = error.InnerError();
  // An inner error of any other kind also counts as none, so a failure raised before any system
  // call (see the unconvertible-name test) reads as -1.
  if (inner.Code() != Common::CoreError::kErrno) return -1;
  return static_cast<int>(inner.GetNumberParameter("code"));
}

// Reads a path parameter by name: path for one-path operations, path1 and path2 for two-path ones.
// An absent parameter reads as a marker text, so a missing one still compares as a plain string.
std::string PathParameter(const Error& error, const char* name = "path") {
  const char* value = error.GetAnsiParameter(name);
  return value ? value : "<none>";
}

// Converts narrow test paths to UTF-16 so expected values compare directly with GetFullPath
// results.
std::u16string Wide(const std::string& text) { return Common::FromSystemCodePage(text.c_str()); }

using ::Testing::WriteWhole;

// A fresh directory under /tmp, removed with its contents afterwards.
class PosixDirTest : public Testing::PosixDirFixture {};

// ApplyName lets an absolute name replace the base and drops empty components, "." and trailing
// slashes. ".." climbs but never above "/", so three levels up from /a/b still yields /x.
TEST(PosixDirNames, ResolveAgainstTheDirectoryPath) {
  struct Case {
    const char* base;
    const char* name;
    const char* path;
  } cases[] = {
      {"/a/b", "c", "/a/b/c"},
      {"/a/b", "/etc/passwd", "/etc/passwd"},
      {"/a/b", "a//b/./c/", "/a/b/a/b/c"},
      {"/a/b", "a/b/c", "/a/b/a/b/c"},
      {"/a/b", "..", "/a"},
      {"/a", "..", "/"},
      {"/", "..", "/"},
      {"/a/b", "../../../x", "/x"},
      {"/a/b", "", "/a/b"},
      {"/a/b", ".", "/a/b"},
      {"/", "x", "/x"},
      {"/", "/", "/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(posix_dir::ApplyName(c.base, c.name), c.path) << c.base << " + " << c.name;
  }
  // A relative path given to the constructor is resolved against "/" and normalised the same way.
  EXPECT_EQ(posix_dir("relative/./x/").Path(), "/relative/x");
}

TEST_F(PosixDirTest, OpenDirOfAMissingNameFailsOnlyAtFirstUse) {
  // Opening a subdirectory does not touch the file system, so neither the child nor the parent
  // reports anything yet. The ENOENT appears on the child only when GetIterator first reads it,
  // and it carries the child's full path.
  std::unique_ptr<rio_dir> missing(dir_->OpenDir(u"missing"));
  ASSERT_NE(missing, nullptr);
  EXPECT_FALSE(dir_->HasError());
  EXPECT_EQ(missing->GetIterator(), nullptr);
  Error error = missing->TakeError();
  EXPECT_EQ(error.Code(), kNotFound);
  EXPECT_EQ(PathParameter(error), At("missing"));
  EXPECT_EQ(ErrnoOf(error), ENOENT);
  EXPECT_EQ(error.Location().function, std::string("GetIterator"));
}

TEST_F(PosixDirTest, FullPathsAndPathDirectories) {
  // The full path carries a trailing slash, and the root stays a single slash.
  EXPECT_EQ(std::u16string(dir_->GetFullPath()), Wide(root_ + "/"));
  EXPECT_EQ(std::u16string(posix_dir("/").GetFullPath()), u"/");

  const char16_t* path = u"a/b/c";
  // OpenPathDir opens the directory that holds the last component and advances the caller's
  // pointer to that component: a/b/c yields the directory a/b and leaves path at "c".
  std::unique_ptr<rio_dir> holder(dir_->OpenPathDir(path));
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(std::u16string(path), u"c");
  EXPECT_EQ(std::u16string(holder->GetFullPath()), Wide(root_ + "/a/b/"));

  const char16_t* single = u"c";
  const char16_t* before = single;
  // A single component has nothing to strip, so the pointer stays put and the result is dir_
  // itself, which ComparePath reports as equal.
  std::unique_ptr<rio_dir> same(dir_->OpenPathDir(single));
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(single, before);
  EXPECT_EQ(dir_->ComparePath(same.get()), 0);

  std::unique_ptr<rio_dir> copy(dir_->Duplicate());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::u16string(copy->GetFullPath()), std::u16string(dir_->GetFullPath()));

  // The working directory object must match getcwd exactly.
  std::unique_ptr<posix_dir> working(OpenWorkingDir());
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(working->Path(), cwd);
}

TEST(PosixDirCompare, ComparePathByPrefixAtAComponentBoundary) {
  posix_dir a("/a"), ab("/a/b"), aSibling("/ab"), a2("/a"), root("/");
  // ComparePath returns 0 for equal paths, 1 when the argument lies below this directory, and 2
  // otherwise. /ab is not below /a because the match must end at a slash, and a null argument
  // counts as unrelated.
  EXPECT_EQ(a.ComparePath(&a), 0);
  EXPECT_EQ(a.ComparePath(&a2), 0);
  EXPECT_EQ(a.ComparePath(&ab), 1);
  EXPECT_EQ(root.ComparePath(&ab), 1);
  EXPECT_EQ(ab.ComparePath(&a), 2);
  EXPECT_EQ(a.ComparePath(&aSibling), 2);
  EXPECT_EQ(a.ComparePath(nullptr), 2);
}

TEST_F(PosixDirTest, CreateAndRemoveDirectories) {
  // umask is fixed at 022 so the default mode is predictable: 0777 masked gives 0755, while
  // explicit attributes of 0700 give 0700. The old mask is restored before any assertion can end
  // the test early.
  mode_t previous = umask(022);
  dir_->CreateDir(u"plain", nullptr);
  file_attributes attributes{0, 0700};
  dir_->CreateDir(u"private", &attributes);
  umask(previous);
  ASSERT_FALSE(dir_->HasError());
  struct stat status;
  ASSERT_EQ(stat(At("plain").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0755u);
  ASSERT_EQ(stat(At("private").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);

  // Creating an existing name maps EEXIST to kExists.
  dir_->CreateDir(u"plain", nullptr);
  Error exists = Take();
  EXPECT_EQ(exists.Code(), kExists);
  EXPECT_EQ(ErrnoOf(exists), EEXIST);

  // A directory creates itself with ".", and an existing one is no failure
  // for the recursive creation.
  std::unique_ptr<rio_dir> deep(dir_->OpenDir(u"x/y/z"));
  // The parents x and x/y do not exist yet, so the recursive creation makes them before z.
  EXPECT_TRUE(CreateDirRecursive(*deep, nullptr).Succeeded());
  EXPECT_TRUE(std::filesystem::is_directory(At("x/y/z")));
  EXPECT_TRUE(CreateDirRecursive(*deep, nullptr).Succeeded());

  WriteWhole(At("x/y/z/file"), "data");
  // A non-empty directory fails with ENOTEMPTY, which MapErrno leaves under the kDelete fallback
  // instead of giving it a code of its own.
  dir_->RemoveDir(u"x/y/z");
  Error notEmpty = Take();
  EXPECT_EQ(notEmpty.Code(), kDelete);
  EXPECT_EQ(ErrnoOf(notEmpty), ENOTEMPTY);
  EXPECT_EQ(PathParameter(notEmpty), At("x/y/z"));

  // Once the file is gone, the same RemoveDir succeeds. Only z is removed, and x and x/y stay.
  dir_->Remove(u"x/y/z/file");
  dir_->RemoveDir(u"x/y/z");
  EXPECT_FALSE(dir_->HasError());
  EXPECT_FALSE(std::filesystem::exists(At("x/y/z")));
}

TEST_F(PosixDirTest, OperationsReplaceThePendingError) {
  WriteWhole(At("f"), "x");
  // Removing a missing name maps ENOENT to kNotFound and records the full path, with Remove as the
  // location.
  dir_->Remove(u"missing");
  Error missing = dir_->GetError();
  EXPECT_EQ(missing.Code(), kNotFound);
  EXPECT_EQ(PathParameter(missing), At("missing"));
  EXPECT_EQ(missing.Location().function, std::string("Remove"));
  // Runs although an error is pending, and its success clears it.
  dir_->Remove(u"f");
  EXPECT_FALSE(dir_->HasError());
  EXPECT_FALSE(std::filesystem::exists(At("f")));
}

TEST_F(PosixDirTest, RenameAndLinksCarryBothPaths) {
  WriteWhole(At("from"), "content");
  dir_->Rename(u"from", u"to");
  ASSERT_FALSE(dir_->HasError());
  EXPECT_TRUE(std::filesystem::exists(At("to")));

  // Operations on two paths report them as path1 and path2 and set no path parameter.
  dir_->Rename(u"from", u"again");
  Error missing = Take();
  EXPECT_EQ(missing.Code(), kNotFound);
  EXPECT_EQ(PathParameter(missing, "path1"), At("from"));
  EXPECT_EQ(PathParameter(missing, "path2"), At("again"));
  EXPECT_EQ(PathParameter(missing, "path"), "<none>");

  // CreateHardLink takes the new name first and the existing file second. Both are resolved
  // against the directory, so the file ends up with two links.
  dir_->CreateHardLink(u"hard", u"to");
  ASSERT_FALSE(dir_->HasError());
  struct stat status;
  ASSERT_EQ(stat(At("to").c_str(), &status), 0);
  EXPECT_EQ(status.st_nlink, 2u);

  dir_->CreateHardLink(u"hard", u"to");
  Error exists = Take();
  EXPECT_EQ(exists.Code(), kExists);
  EXPECT_EQ(PathParameter(exists, "path1"), At("hard"));
  EXPECT_EQ(PathParameter(exists, "path2"), At("to"));

  // The target text is kept as it is, not resolved.
  dir_->CreateSymLink(u"link", u"../x//y");
  ASSERT_FALSE(dir_->HasError());
  char text[64] = {};
  // readlink does not terminate the text. The zero-filled buffer and the size minus one keep it a
  // C string for EXPECT_STREQ.
  ASSERT_EQ(readlink(At("link").c_str(), text, sizeof text - 1), 7);
  EXPECT_STREQ(text, "../x//y");

  // Here path2 is the target text exactly as given, not joined with the directory, whereas the
  // hard link's path2 was resolved.
  dir_->CreateSymLink(u"link", u"elsewhere");
  Error taken = Take();
  EXPECT_EQ(taken.Code(), kExists);
  EXPECT_EQ(PathParameter(taken, "path1"), At("link"));
  EXPECT_EQ(PathParameter(taken, "path2"), "elsewhere");
}

TEST_F(PosixDirTest, NamesThatCannotBeConvertedFailWithoutASystemCall) {
  // An unpaired high surrogate has no narrow form, so the conversion yields an empty string.
  const char16_t lone[] = {0xD800, u'x', 0};
  ASSERT_TRUE(Common::ToSystemCodePage(lone).empty());
  // Given the unconvertible name, each operation fails with its own code, no inner errno and its
  // own name as location.
  struct Case {
    const char* operation;
    void (*call)(posix_dir&, const char16_t*);
    uint32_t code;
  } cases[] = {
      {"Remove", [](posix_dir& d, const char16_t* n) { d.Remove(n); }, kDelete},
      {"Rename", [](posix_dir& d, const char16_t* n) { d.Rename(u"a", n); }, kRename},
      {"CreateDir", [](posix_dir& d, const char16_t* n) { d.CreateDir(n, nullptr); }, kCreate},
      {"RemoveDir", [](posix_dir& d, const char16_t* n) { d.RemoveDir(n); }, kDelete},
      {"SetUnixOwner", [](posix_dir& d, const char16_t* n) { d.SetUnixOwner(n, 0, 0); }, kOpen},
      {"SetUnixPermissions", [](posix_dir& d, const char16_t* n) { d.SetUnixPermissions(n, 0); },
       kOpen},
      {"CreateDeviceNode",
       [](posix_dir& d, const char16_t* n) { d.CreateDeviceNode(n, 3, 0600, 0, 0); }, kCreate},
      {"CreateHardLink", [](posix_dir& d, const char16_t* n) { d.CreateHardLink(u"a", n); },
       kCreate},
      {"CreateSymLink", [](posix_dir& d, const char16_t* n) { d.CreateSymLink(u"a", n); },
       kCreate},
  };
  for (const Case& c : cases) {
    c.call(*dir_, lone);
    Error error = Take();
    EXPECT_EQ(error.Code(), c.code) << c.operation;
    EXPECT_EQ(ErrnoOf(error), -1) << c.operation;
    EXPECT_EQ(error.Location().function, std::string(c.operation));
  }
  // Unlike a missing name, an unconvertible one makes OpenDir fail at once, returning null with
  // kOpen.
  EXPECT_EQ(dir_->OpenDir(lone), nullptr);
  EXPECT_EQ(Take().Code(), kOpen);
}

TEST_F(PosixDirTest, PermissionsRefuseSymbolicLinksAndOwnerChangesTheLinkItself) {
  WriteWhole(At("file"), "x");
  // The file starts at 0644 so that each mode change is visible.
  ASSERT_EQ(chmod(At("file").c_str(), 0644), 0);
  ASSERT_EQ(symlink("file", At("link").c_str()), 0);

  dir_->SetUnixPermissions(u"file", 0600);
  ASSERT_FALSE(dir_->HasError());
  struct stat status;
  ASSERT_EQ(stat(At("file").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);

  file_attributes attributes{0, 0640};
  // SetAccessRights applies the mode carried in the attributes.
  dir_->SetAccessRights(u"file", &attributes);
  ASSERT_FALSE(dir_->HasError());
  ASSERT_EQ(stat(At("file").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);

  // Without attributes the call fails with its own code and leaves the mode as it was.
  dir_->SetAccessRights(u"file", nullptr);
  EXPECT_EQ(Take().Code(), 0x4001fu);
  ASSERT_EQ(stat(At("file").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);

  // Permissions on a symbolic link are refused with kNotSupported and no inner errno, and the
  // target keeps 0640.
  dir_->SetUnixPermissions(u"link", 0777);
  Error refused = Take();
  EXPECT_EQ(refused.Code(), kNotSupported);
  EXPECT_EQ(ErrnoOf(refused), -1);
  ASSERT_EQ(stat(At("file").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);

  dir_->SetUnixPermissions(u"missing", 0600);
  Error missing = Take();
  EXPECT_EQ(missing.Code(), kNotFound);
  EXPECT_EQ(PathParameter(missing), At("missing"));

  // Everything above runs for any user; the owner change needs root.
  if (geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
  // SetUnixOwner acts on the link itself, as lstat shows, while the target stays owned by the
  // test's user.
  dir_->SetUnixOwner(u"link", 4321, 4322);
  ASSERT_FALSE(dir_->HasError());
  ASSERT_EQ(lstat(At("link").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 4321u);
  EXPECT_EQ(status.st_gid, 4322u);
  ASSERT_EQ(stat(At("file").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, geteuid());
}

TEST_F(PosixDirTest, DeviceNodes) {
  // A FIFO needs no privilege, so this part runs for every user.
  dir_->CreateDeviceNode(u"fifo", kEntryFifo, 0600, 0, 0);
  ASSERT_FALSE(dir_->HasError());
  struct stat status;
  ASSERT_EQ(lstat(At("fifo").c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));

  // Kind 5 is not accepted: the call fails with kCreate and creates nothing.
  dir_->CreateDeviceNode(u"odd", 5, 0600, 0, 0);
  Error kind = Take();
  EXPECT_EQ(kind.Code(), kCreate);
  EXPECT_FALSE(std::filesystem::exists(At("odd")));

  // Creating the same name again maps EEXIST to kExists.
  dir_->CreateDeviceNode(u"fifo", kEntryFifo, 0600, 0, 0);
  EXPECT_EQ(Take().Code(), kExists);

  if (geteuid() != 0) GTEST_SKIP() << "device nodes need root";
  // The permissions' own type bits are replaced by the kind's.
  dir_->CreateDeviceNode(u"null", kEntryCharacterDevice, S_IFBLK | 0600, 1, 3);
  ASSERT_FALSE(dir_->HasError());
  ASSERT_EQ(lstat(At("null").c_str(), &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode));
  EXPECT_EQ(major(status.st_rdev), 1u);
  EXPECT_EQ(minor(status.st_rdev), 3u);
}

TEST(PosixDirErrors, MapErrnoTable) {
  // Most errno values select a specific code whatever the fallback. The fallback survives for
  // ENOTEMPTY, for EIO under kRead, and for lock failures, where even EACCES stays kLock instead
  // of becoming kDenied.
  struct Case {
    int number;
    uint32_t fallback;
    uint32_t code;
  } cases[] = {
      {EEXIST, kCreate, kExists},       {ENOMEM, kCreate, 0x40006},
      {ENOENT, kOpen, kNotFound},       {ENOSPC, kCreate, kDiskFull},
      {EOPNOTSUPP, kOpen, kNotSupported}, {EROFS, kCreate, kReadOnly},
      {EBUSY, kDelete, kNotReady},      {ENODEV, kOpen, kNotReady},
      {ENOMEDIUM, kOpen, kNotReady},    {EPERM, kDelete, kDenied},
      {EACCES, kOpen, kDenied},         {ETXTBSY, kOpen, kDenied},
      {EACCES, kLock, kLock},           {EAGAIN, kLock, kLock},
      {EIO, kRead, kRead},              {ENOTEMPTY, kDelete, kDelete},
  };
  Common::ErrorLocation location{7, "test", "Map", 7};
  for (const Case& c : cases) {
    // MapErrno reads errno, so each case sets it just before the call.
    errno = c.number;
    Error error = posix_dir::MapErrno(c.fallback, u"fallback", "/p", nullptr, location);
    EXPECT_EQ(error.Code(), c.code) << strerror(c.number);
    EXPECT_EQ(ErrnoOf(error), c.number);
    EXPECT_EQ(PathParameter(error), "/p");
    // The given message is expected to survive only when the fallback code does.
    if (c.code == c.fallback) {
      EXPECT_EQ(error.GetMessage(), u"fallback");
    }
  }
  errno = EXDEV;
  // EXDEV selects no code of its own, so kRename stays. The two paths become path1 and path2,
  // listed before $module.
  Error two = posix_dir::MapErrno(kRename, nullptr, "/a", "/b", location);
  EXPECT_EQ(two.Code(), kRename);
  EXPECT_EQ(std::string(two.GetParameterNames()), "path1,path2,$module");
  errno = EIO;
  // With no path at all, only $module is set, but the errno still rides along as the inner error.
  Error none = posix_dir::MapErrno(kRead, nullptr, nullptr, nullptr, location);
  EXPECT_EQ(std::string(none.GetParameterNames()), "$module");
  EXPECT_EQ(ErrnoOf(none), EIO);
}

TEST_F(PosixDirTest, SpecialDirectories) {
  struct Case {
    int id;
    const char16_t* path;
  } cases[] = {{143, u"/var/lib/"}, {149, u"/tmp/"}, {156, u"/var/log/"}};
  // Each supported id opens a fixed system directory, reported with a trailing slash; id 150 is
  // refused as not supported.
  for (const Case& c : cases) {
    std::unique_ptr<rio_dir> special(dir_->OpenSpecialDir(c.id));
    ASSERT_NE(special, nullptr) << c.id;
    EXPECT_EQ(std::u16string(special->GetFullPath()), c.path);
  }
  EXPECT_EQ(dir_->OpenSpecialDir(150), nullptr);
  EXPECT_EQ(Take().Code(), kNotSupported);

  // HOME is saved because the test rewrites it for the whole process; it is restored at the end
  // only if it was set to begin with.
  const char* saved = getenv("HOME");
  std::string savedHome = saved ? saved : "";
  setenv("HOME", "/some/home", 1);
  std::unique_ptr<rio_dir> home(dir_->OpenSpecialDir(144));
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(std::u16string(home->GetFullPath()), u"/some/home/");

  // With a relative HOME, id 145 is rejected rather than resolved, failing with kOpen located in
  // OpenSpecialDir.
  setenv("HOME", "relative/home", 1);
  EXPECT_EQ(dir_->OpenSpecialDir(145), nullptr);
  Error relative = Take();
  EXPECT_EQ(relative.Code(), kOpen);
  EXPECT_EQ(relative.Location().function, std::string("OpenSpecialDir"));

  // Without HOME, the user database answers.
  unsetenv("HOME");
  // The database entry is fetched first so the check can be skipped where the entry has no
  // absolute home. The expected path goes through posix_dir so both sides are normalised alike.
  struct passwd* entry = getpwuid(getuid());
  std::unique_ptr<rio_dir> fromDatabase(dir_->OpenSpecialDir(144));
  if (entry && entry->pw_dir && entry->pw_dir[0] == '/') {
    ASSERT_NE(fromDatabase, nullptr);
    EXPECT_EQ(static_cast<posix_dir*>(fromDatabase.get())->Path(),
              posix_dir(entry->pw_dir).Path());
  }
  if (saved) setenv("HOME", savedHome.c_str(), 1);
}

TEST_F(PosixDirTest, DriveSizeMatchesStatvfs) {
  uint64_t total = 0, free = 0, available = 0;
  // Total space must equal the fragment size times the block count that statvfs reports for the
  // same directory.
  dir_->GetDriveSize(total, free, available);
  ASSERT_FALSE(dir_->HasError());
  struct statvfs oracle;
  ASSERT_EQ(statvfs(root_.c_str(), &oracle), 0);
  EXPECT_EQ(total, uint64_t{oracle.f_frsize} * oracle.f_blocks);
  EXPECT_GT(total, 0u);
  EXPECT_LE(available, total);
  EXPECT_LE(free, total);

  posix_dir missing(At("missing"));
  // The outputs are set to 1 first, so a zero sum proves that the failure wrote zero into all
  // three.
  total = free = available = 1;
  missing.GetDriveSize(total, free, available);
  Error error = missing.TakeError();
  EXPECT_EQ(error.Code(), kNotFound);
  EXPECT_EQ(PathParameter(error), At("missing"));
  EXPECT_EQ(total + free + available, 0u);
}

TEST_F(PosixDirTest, SetEntryTimes) {
  WriteWhole(At("file"), "x");
  ASSERT_EQ(symlink("file", At("link").c_str()), 0);
  // Times are milliseconds since the epoch: 1234567890123 splits into 1234567890 s and 123000000
  // ns.
  set_entry_times_request request;
  request.name = u"file";
  request.modificationTime = 1234567890123;
  request.accessTime = -1500;  // before 1970
  dir_->IOCTL(request.header);
  ASSERT_FALSE(dir_->HasError());
  struct stat status;
  ASSERT_EQ(stat(At("file").c_str(), &status), 0);
  EXPECT_EQ(status.st_mtim.tv_sec, 1234567890);
  EXPECT_EQ(status.st_mtim.tv_nsec, 123000000);
  // Negative times round down to whole seconds, so -1500 ms becomes -2 s plus 500000000 ns and the
  // nanoseconds stay non-negative.
  EXPECT_EQ(status.st_atim.tv_sec, -2);
  EXPECT_EQ(status.st_atim.tv_nsec, 500000000);

  request.name = u"link";
  // Setting times through a symbolic link is refused with kNotSupported, located in IOCTL.
  dir_->IOCTL(request.header);
  Error link = Take();
  EXPECT_EQ(link.Code(), kNotSupported);
  EXPECT_EQ(link.Location().function, std::string("IOCTL"));

  request.name = u"missing";
  dir_->IOCTL(request.header);
  Error missing = Take();
  EXPECT_EQ(missing.Code(), kNotFound);
  EXPECT_EQ(PathParameter(missing), At("missing"));
}

TEST_F(PosixDirTest, FileSystemOfTheNearestExistingAncestor) {
  struct stat oracle;
  ASSERT_EQ(stat(root_.c_str(), &oracle), 0);
  // Neither the directory nor its two parents exist. The request walks up to root_, the nearest
  // existing ancestor, and reports that device.
  posix_dir missing(At("not/yet/there"));
  get_file_system_request request;
  // An error is set first to show that a successful request clears it.
  missing.SetError(Error(kRead, Common::ErrorLocation{}));
  missing.IOCTL(request.header);
  ASSERT_FALSE(missing.HasError());
  EXPECT_EQ(request.major, major(oracle.st_dev));
  EXPECT_EQ(request.minor, minor(oracle.st_dev));
  // The full path is the requested one with a trailing slash, not the ancestor's path.
  EXPECT_EQ(std::u16string(request.fullPath), Wide(At("not/yet/there/")));
}

TEST_F(PosixDirTest, UnansweredRequestsReplaceThePendingError) {
  // Codes compare whole: a known name with more bytes behind it is unknown.
  for (uint64_t code : {kIoctlBackup | uint64_t{1} << 32, IoctlCode("ZZZZ")}) {
    // The pending kRead is replaced by the not-supported error, whereas posix_file's IOCTL keeps a
    // pending error (see its tests).
    dir_->SetError(Error(kRead, Common::ErrorLocation{}));
    ioctl_request request{code};
    dir_->IOCTL(request);
    EXPECT_EQ(Take().Code(), kNotSupported);
  }
}

// ---- failures that a real file system shows -------------------------------------

// A small tmpfs mounted for the test; skipped where that is not allowed.
class MountedTmpfsTest : public PosixDirTest {
 protected:
  // Mounting needs root, and any failure returns false so the test skips instead of failing.
  // mounted_ is set only once the mount holds, so TearDown unmounts only what was mounted.
  bool Mount(const char* options) {
    if (geteuid() != 0) return false;
    mountPoint_ = At("mnt");
    if (mkdir(mountPoint_.c_str(), 0755) != 0) return false;
    if (mount("tmpfs", mountPoint_.c_str(), "tmpfs", 0, options) != 0) return false;
    mounted_ = true;
    return true;
  }
  // MS_REMOUNT changes the flags and options of the existing mount in place; a failure ends the
  // test with the errno text.
  void Remount(unsigned long flags, const char* options) {
    ASSERT_EQ(mount("tmpfs", mountPoint_.c_str(), "tmpfs", MS_REMOUNT | flags, options), 0)
        << strerror(errno);
  }
  void TearDown() override {
    // The mount is detached before the base fixture deletes the scratch tree, because a directory
    // in use as a mount point cannot be removed. MNT_DETACH unmounts lazily, even if something
    // still uses the file system.
    if (mounted_) umount2(mountPoint_.c_str(), MNT_DETACH);
    PosixDirTest::TearDown();
  }
  std::string mountPoint_;
  bool mounted_ = false;
};

TEST_F(MountedTmpfsTest, FullReadOnlyAndBusyFileSystems) {
  // Four inodes leave room for only a few directories, so the loop of up to eight stops at the
  // first failure.
  if (!Mount("size=64k,nr_inodes=4")) GTEST_SKIP() << "needs root and tmpfs";
  // Out of inodes: the file system is full.
  Error full;
  for (int i = 0; i < 8 && full.Succeeded(); ++i) {
    std::u16string name = u"mnt/d" + Wide(std::to_string(i));
    dir_->CreateDir(name.c_str(), nullptr);
    full = Take();
  }
  EXPECT_EQ(full.Code(), kDiskFull);
  EXPECT_EQ(ErrnoOf(full), ENOSPC);

  // A mount point cannot be removed while mounted.
  dir_->RemoveDir(u"mnt");
  Error busy = Take();
  EXPECT_EQ(busy.Code(), kNotReady);
  EXPECT_EQ(ErrnoOf(busy), EBUSY);

  // Remounting read-only makes the next creation fail with EROFS.
  Remount(MS_RDONLY, "size=64k");
  dir_->CreateDir(u"mnt/more", nullptr);
  Error readOnly = Take();
  EXPECT_EQ(readOnly.Code(), kReadOnly);
  EXPECT_EQ(ErrnoOf(readOnly), EROFS);
}

TEST_F(PosixDirTest, ImmutableFilesAreDenied) {
  WriteWhole(At("fixed"), "x");
  // chattr +i needs root and a file system that supports the flag; the test skips when the command
  // fails.
  std::string command = "chattr +i '" + At("fixed") + "' 2>/dev/null";
  if (geteuid() != 0 || system(command.c_str()) != 0) GTEST_SKIP() << "chattr +i not available";
  dir_->Remove(u"fixed");
  Error remove = Take();
  dir_->SetUnixPermissions(u"fixed", 0600);
  Error permissions = Take();
  // The flag is cleared before any check so that the fixture can delete the file afterwards.
  system(("chattr -i '" + At("fixed") + "'").c_str());
  // Both the removal and the mode change fail with EPERM, which maps to kDenied.
  EXPECT_EQ(remove.Code(), kDenied);
  EXPECT_EQ(ErrnoOf(remove), EPERM);
  EXPECT_EQ(permissions.Code(), kDenied);
  EXPECT_EQ(ErrnoOf(permissions), EPERM);
}

}  // namespace
