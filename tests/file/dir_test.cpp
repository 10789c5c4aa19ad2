/*
 * Tests the shared directory code against MemoryDir, an in-memory rio_dir over a Tree of path
 * strings. The Tree records each CreateDir call and can be told to refuse a path or race on it.
 * CreateDirRecursive is traced through the order of its CreateDir calls. The other tests check
 * what the base classes answer for requests the directory does not handle, plus ResolveSymLinks,
 * GetFileFlags, iterator defaults and callback reference counts.
 */
#include "core/include/file/dir.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/common/error_codes.h"

namespace {

using Common::Error;

// Every error made here carries the same fixed location, so only its code tells errors apart.
Error Raised(uint32_t code) { return Error(code, Common::ErrorLocation{1, "test", "Raised", 1}); }

// A tree of directories in memory: enough of a rio_dir to make directories
// and open files, so the family's own algorithms run against it.
struct Tree {
  std::set<std::string> dirs{"/"};
  std::vector<std::string> attempts;  // CreateDir calls, in order
  std::map<std::string, Error> refuse;  // path → error of its CreateDir
  // CreateDir on such a path adds it to dirs yet still reports 0x4000a, wrapping the code that an
  // existing path gives.
  std::set<std::string> raced;          // made by someone else as we try
  // Makes MemoryIdentifier::Clone return null.
  bool failClone = false;
};

// Takes the text before the last slash: "/a/b" gives "/a", while "/a" and "/" both give "/", which
// is how a walk upward reaches its end.
std::string Parent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

class MemoryIdentifier : public file_identifier {
 public:
  explicit MemoryIdentifier(Tree& tree) : tree_(tree) {}
  file_identifier* Clone() override {
    return tree_.failClone ? nullptr : new MemoryIdentifier(tree_);
  }

 private:
  Tree& tree_;
};

class SelfIterator : public i_dir::iterator {
 public:
  void Next() override {}
  file_identifier* GetIdentifier() override { return nullptr; }
  const char16_t* GetName() override { return u"self"; }
  uint64_t GetSize() override { return 7; }
  uint32_t GetType() override { return kEntryDirectory; }
};

// Answers "GUFL" with fixed flags.
class FlaggedFile : public ri_file {
 public:
  void Read(void*, uint64_t, uint64_t* done) override { *done = 0; }
  uint64_t Seek(uint64_t) override { return 0; }
  uint64_t SeekRelative(int64_t) override { return 0; }
  uint64_t SeekEnd(int64_t) override { return 0; }
  // Only the inode-flags request is answered; any other code goes to the file_object default.
  void IOCTL(ioctl_request& request) override {
    if (request.code != kIoctlGetInodeFlags) return file_object::IOCTL(request);
    IoctlPayload<get_inode_flags_request>(request).flags = 0x80010;
  }
};

// PlainFile leaves IOCTL to the default, which GetFileFlags reports as 0x4000e.
class PlainFile : public ri_file {
 public:
  void Read(void*, uint64_t, uint64_t* done) override { *done = 0; }
  uint64_t Seek(uint64_t) override { return 0; }
  uint64_t SeekRelative(int64_t) override { return 0; }
  uint64_t SeekEnd(int64_t) override { return 0; }
};

class MemoryDir : public rio_dir {
 public:
  MemoryDir(Tree& tree, std::string path) : tree_(tree), path_(std::move(path)) {}

  // Only the names "flagged" and "plain" open; any other name sets 0x40011 on the directory and
  // returns null.
  ri_file* OpenI(const char16_t* name, bool) override {
    std::u16string n(name);
    if (n == u"flagged") return new FlaggedFile;
    if (n == u"plain") return new PlainFile;
    SetError(Raised(0x40011));
    return nullptr;
  }
  ri_file* OpenI(iterator*, bool) override { return nullptr; }
  ri_file* OpenI(file_identifier*, bool) override { return nullptr; }
  rio_dir* OpenDir(const char16_t* name) override {
    std::u16string n(name);
    // The new MemoryDir shares the Tree, so "." and ".." open views of the same set of
    // directories.
    if (n == u".") return new MemoryDir(tree_, path_);
    if (n == u"..") return new MemoryDir(tree_, Parent(path_));
    return nullptr;
  }
  rio_dir* OpenDir(iterator*) override { return nullptr; }
  rio_dir* OpenDir(file_identifier*) override { return nullptr; }
  rio_dir* OpenPathDir(const char16_t*&) override { return nullptr; }
  iterator* GetIterator() override { return nullptr; }
  iterator* GetIterator(const char16_t*) override { return nullptr; }
  iterator* GetIterator(file_identifier*) override { return nullptr; }
  // This is the only member that tells whether path_ exists in the tree.
  iterator* GetSelfIterator() override {
    if (tree_.dirs.count(path_)) return new SelfIterator;
    SetError(Raised(0x40011));
    return nullptr;
  }
  // Returns 0 for the same path, 1 when other lies below this one, and 2 otherwise. From "/a",
  // "/a/b" gives 1 and "/ab" gives 2, because the prefix compared is "/a/". From "/", every other
  // path gives 1.
  int ComparePath(i_dir* other) override {
    auto* dir = dynamic_cast<MemoryDir*>(other);
    if (!dir) return 2;
    if (dir->path_ == path_) return 0;
    std::string prefix = path_ == "/" ? "/" : path_ + "/";
    return dir->path_.compare(0, prefix.size(), prefix) == 0 ? 1 : 2;
  }
  int CompareIdentifiers(file_identifier*, file_identifier*) override { return 0; }

  ro_file* OpenO(const char16_t*, bool) override { return nullptr; }
  ro_file* OpenO(iterator*, bool) override { return nullptr; }
  ro_file* OpenO(file_identifier*, bool) override { return nullptr; }
  rio_file* OpenIO(const char16_t*, bool) override { return nullptr; }
  rio_file* OpenIO(iterator*, bool) override { return nullptr; }
  rio_file* OpenIO(file_identifier*, bool) override { return nullptr; }
  rio_file* CreateIO(const char16_t*, bool, const file_attributes*) override {
    ++createIOCalls;
    return nullptr;
  }
  void Remove(const char16_t*) override {}
  void Rename(const char16_t*, const char16_t*) override {}
  void RemoveDir(const char16_t*) override {}

  // Only "." is needed: the directory creates itself.
  void CreateDir(const char16_t* name, const file_attributes* attributes) override {
    ASSERT_EQ(std::u16string(name), u".");
    tree_.attempts.push_back(path_);
    if (attributes) {
      EXPECT_EQ(attributes->mode, 0700u);
    }
    // The checks run in a fixed order. A raced path is inserted and still fails with a wrapped
    // error, and a refused path fails with its set error. An existing path gives 0x40013 and a
    // missing parent 0x40011; only after all of these is the path made.
    if (tree_.raced.count(path_)) {
      tree_.dirs.insert(path_);
      Error exists = Raised(0x40013);
      SetError(Raised(0x4000a).AddInnerError(exists));
    } else if (auto refused = tree_.refuse.find(path_); refused != tree_.refuse.end()) {
      SetError(refused->second);
    } else if (tree_.dirs.count(path_)) {
      SetError(Raised(0x40013));
    } else if (!tree_.dirs.count(Parent(path_))) {
      SetError(Raised(0x40011));
    } else {
      tree_.dirs.insert(path_);
      ClearError();
    }
  }

  const std::string& path() const { return path_; }
  int createIOCalls = 0;

 private:
  Tree& tree_;
  std::string path_;
};

class CreateDirRecursiveTest : public ::testing::Test {
 protected:
  // Each call starts from a directory object at path and asks for mode 0700, which CreateDir
  // checks.
  Error Create(const std::string& path) {
    MemoryDir dir(tree, path);
    file_attributes attributes{0, 0700};
    return CreateDirRecursive(dir, &attributes);
  }
  Tree tree;
};

TEST_F(CreateDirRecursiveTest, AnExistingDirectoryCreatesNothing) {
  tree.dirs.insert("/a");
  EXPECT_TRUE(Create("/a").Succeeded());
  EXPECT_TRUE(tree.attempts.empty());
}

TEST_F(CreateDirRecursiveTest, MissingAncestorsAreMadeFromTheTopDown) {
  tree.dirs.insert("/a");
  EXPECT_TRUE(Create("/a/b/c/d").Succeeded());
  // The walk goes up while the parent is missing until "/a/b" can be made under "/a". It then goes
  // back down, retrying "/a/b/c" and "/a/b/c/d" in turn.
  EXPECT_EQ(tree.attempts, (std::vector<std::string>{"/a/b/c/d", "/a/b/c", "/a/b", "/a/b/c",
                                                       "/a/b/c/d"}));
  EXPECT_TRUE(tree.dirs.count("/a/b/c/d"));
}

TEST_F(CreateDirRecursiveTest, AnAncestorMadeMeanwhileCountsAsMade) {
  // Only "/" exists, so "/a/b/c" and "/a/b" fail for want of a parent. Then "/a" is inserted but
  // reported as failed, and the walk treats it as made and comes back down.
  tree.raced.insert("/a");
  EXPECT_TRUE(Create("/a/b/c").Succeeded());
  EXPECT_TRUE(tree.dirs.count("/a/b/c"));
}

TEST_F(CreateDirRecursiveTest, AnAncestorThatCannotBeMadeStopsTheWalk) {
  tree.refuse["/a/b"] = Raised(0x40014);
  Error error = Create("/a/b/c");
  EXPECT_EQ(error.Code(), 0x40014u);
  // /a/b/c first, then /a/b refused; /a is made, and /a/b's refusal ends
  // the walk before /a/b/c is tried again.
  EXPECT_EQ(tree.attempts,
            (std::vector<std::string>{"/a/b/c", "/a/b", "/a", "/a/b"}));
  EXPECT_FALSE(tree.dirs.count("/a/b/c"));
}

TEST_F(CreateDirRecursiveTest, TheTopEndsTheWalkWithTheLastError) {
  tree.refuse["/"] = Raised(0x4000c);
  // Without "/" in the tree, "/a" fails for its missing parent, and "/" is then refused.
  tree.dirs.erase("/");
  Error error = Create("/a");
  // "/" is not a proper ancestor of itself, so the walk stops there.
  EXPECT_EQ(error.Code(), 0x4000cu);
  EXPECT_EQ(tree.attempts, (std::vector<std::string>{"/a", "/"}));
}

TEST(DirDefaultsTest, RequestsAndMissingOperationsAreNotSupported) {
  Tree tree;
  MemoryDir dir(tree, "/");
  dir.SetError(Raised(0x40001));
  ioctl_request request{IoctlCode("ZZZZ")};
  dir.IOCTL(request);  // the directory default replaces a pending error
  // The directory default answers an unknown code with 0x4000e, located in core/include/file/dir,
  // replacing the 0x40001 set just before.
  EXPECT_EQ(dir.GetError().Code(), 0x4000eu);
  EXPECT_STREQ(dir.GetError().Location().file, "core/include/file/dir");
  dir.SetError(Raised(0x40001));
  static_cast<o_dir&>(dir).IOCTL(request);
  EXPECT_EQ(dir.TakeError().Code(), 0x4000eu);

  // Both the directory's own OpenSpecialDir and the i_dir one return null and leave an error: from
  // OpenSpecialDir in the first case, with code 0x4000e in the second.
  EXPECT_EQ(dir.OpenSpecialDir(144), nullptr);
  EXPECT_STREQ(dir.TakeError().Location().function, "OpenSpecialDir");
  EXPECT_EQ(static_cast<i_dir&>(dir).OpenSpecialDir(144), nullptr);
  EXPECT_EQ(dir.TakeError().Code(), 0x4000eu);

  uint64_t total = 1, free = 1, available = 1;
  dir.GetDriveSize(total, free, available);
  // GetDriveSize zeroes all three outputs, from 1 each to a sum of 0, and leaves an error located
  // in core/file/dir.
  EXPECT_EQ(total + free + available, 0u);
  EXPECT_STREQ(dir.TakeError().Location().file, "core/file/dir");

  char16_t label[4] = {u'x', u'y', 0, 0};
  // With a size of 0 the label buffer is left alone; with room for 4 units it is set to an empty
  // string.
  dir.GetVolumeLabel(label, 0);
  EXPECT_EQ(label[0], u'x');
  EXPECT_STREQ(dir.TakeError().Location().function, "GetVolumeLabel");
  dir.GetVolumeLabel(label, 4);
  EXPECT_EQ(label[0], u'\0');

  const char16_t* name = u"n";
  dir.CreateHardLink(name, name);
  EXPECT_STREQ(dir.TakeError().Location().function, "CreateHardLink");
  dir.SetUnixOwner(name, 0, 0);
  EXPECT_STREQ(dir.TakeError().Location().function, "SetUnixOwner");
  dir.EnableNotification(nullptr);
  EXPECT_STREQ(dir.TakeError().Location().function, "EnableNotification");

  EXPECT_EQ(dir.GetCapabilities(), 0x89u);
  EXPECT_TRUE(dir.IsSeparator(u'\\'));
  EXPECT_TRUE(dir.IsSeparator(u'/'));
  EXPECT_FALSE(dir.IsSeparator(u':'));
  // Both slashes count as separators, and a backslash is the one handed out.
  EXPECT_EQ(dir.GetSeparator(), u'\\');
  EXPECT_FALSE(dir.IsCaseSensitive());
  EXPECT_EQ(dir.GetFullPath(), nullptr);
  EXPECT_EQ(dir.Reserved1() + dir.Reserved2().low + dir.Reserved2().high + dir.Reserved3(), 0u);
}

TEST(DirDefaultsTest, ReadWriteDirectoryAnswersTheWritableSideItself) {
  Tree tree;
  MemoryDir dir(tree, "/a");
  std::unique_ptr<rio_dir> duplicate(dir.Duplicate());
  ASSERT_NE(duplicate, nullptr);
  EXPECT_EQ(static_cast<MemoryDir*>(duplicate.get())->path(), "/a");
  // OpenDirO reaches the read-write OpenDir, so ".." gives the MemoryDir for "/".
  std::unique_ptr<o_dir> parent(static_cast<o_dir&>(dir).OpenDirO(u".."));
  EXPECT_EQ(static_cast<MemoryDir*>(static_cast<rio_dir*>(parent.get()))->path(), "/");
  EXPECT_EQ(static_cast<o_dir&>(dir).CreateO(u"f", false, nullptr), nullptr);
  // CreateO went through CreateIO exactly once.
  EXPECT_EQ(dir.createIOCalls, 1);
}

TEST(ResolveSymLinksTest, DefaultOpensThisDirectoryAndClonesTheIdentifier) {
  Tree tree;
  MemoryDir dir(tree, "/a");
  // With no identifier the result is a directory at this path and a null identifier; the caller
  // owns and deletes what it gets.
  resolved_entry none = dir.ResolveSymLinks(nullptr);
  ASSERT_NE(none.directory, nullptr);
  EXPECT_EQ(none.identifier, nullptr);
  delete none.directory;

  MemoryIdentifier id(tree);
  resolved_entry cloned = dir.ResolveSymLinks(&id);
  EXPECT_NE(cloned.directory, nullptr);
  EXPECT_NE(cloned.identifier, nullptr);
  delete cloned.directory;
  delete cloned.identifier;

  tree.failClone = true;
  // When the clone fails, both results are null and the directory holds 0x40006 from
  // ResolveSymLinks.
  resolved_entry failed = dir.ResolveSymLinks(&id);
  EXPECT_EQ(failed.directory, nullptr);
  EXPECT_EQ(failed.identifier, nullptr);
  EXPECT_EQ(dir.GetError().Code(), 0x40006u);
  EXPECT_STREQ(dir.GetError().Location().function, "ResolveSymLinks");
}

TEST(GetFileFlagsTest, TakesTheFlagsOrTheErrorOfTheFileOrTheDirectory) {
  Tree tree;
  MemoryDir dir(tree, "/");
  uint32_t flags = 1;
  EXPECT_TRUE(GetFileFlags(dir, u"flagged", flags).Succeeded());
  EXPECT_EQ(flags, 0x80010u);

  flags = 1;
  EXPECT_EQ(GetFileFlags(dir, u"plain", flags).Code(), 0x4000eu);
  // On failure flags is set to 0 rather than left at its old value.
  EXPECT_EQ(flags, 0u);

  flags = 1;
  EXPECT_EQ(GetFileFlags(dir, u"missing", flags).Code(), 0x40011u);
  EXPECT_EQ(flags, 0u);
  // The open error was returned to the caller, leaving none pending on the directory.
  EXPECT_FALSE(dir.HasError());
}

TEST(IteratorDefaultsTest, PropertiesWithoutAnAnswerHaveTheirNeutralValues) {
  SelfIterator it;
  EXPECT_EQ(it.GetShortName(), nullptr);
  EXPECT_EQ(std::u16string(it.GetDisplayName()), u"self");
  // Allocated size falls back to GetSize, which is 7, and the display name falls back to GetName.
  EXPECT_EQ(it.GetAllocatedSize(), 7u);
  EXPECT_EQ(it.GetModificationTime() + it.GetChangeTime() + it.GetCreationTime() +
                it.GetAccessTime() + it.GetFileId(),
            0u);
  // Unknown attributes, permissions, owner and group are all-ones rather than zero.
  EXPECT_EQ(it.GetDOSAttributes(), 0xFFFFFFFFu);
  EXPECT_EQ(it.GetUnixPermissions(), 0xFFFFFFFFu);
  EXPECT_EQ(it.GetUnixOwner(), 0xFFFFFFFFu);
  EXPECT_EQ(it.GetUnixGroup(), 0xFFFFFFFFu);
  EXPECT_FALSE(it.IsHidden());
  EXPECT_EQ(it.GetLinkCount(), 1u);
  EXPECT_EQ(it.GetDeviceMajor() + it.GetDeviceMinor() + it.Reserved2(), 0u);
  EXPECT_EQ(it.Reserved3(), 1u);
  EXPECT_EQ(it.Reserved1(), nullptr);
  EXPECT_EQ(it.GetLinkTarget(), nullptr);
}

class CountingCallback : public notification_callback {
 public:
  explicit CountingCallback(bool& deleted) : deleted_(deleted) {}
  ~CountingCallback() override { deleted_ = true; }
  void Notify(i_dir*) override {}

 private:
  bool& deleted_;
};

TEST(NotificationCallbackTest, TheLastReleaseDeletes) {
  bool deleted = false;
  auto* callback = new CountingCallback(deleted);
  // The callback starts with one reference, and AddRef makes two, so the first Release leaves it
  // alive and the second deletes it.
  callback->AddRef();
  callback->Release();
  EXPECT_FALSE(deleted);
  callback->Release();
  EXPECT_TRUE(deleted);
}

}  // namespace
