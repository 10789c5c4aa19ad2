// The folder view of the store: path arithmetic and refusals without a
// server, then listings, stats, lookups and namespace changes against the
// local S3 server, with botocore as the independent witness.
#include "core/network/storage/common/dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "network/storage/common/storage_server_fixture.h"

namespace Network::Storage {
namespace {

using Testing::RecordingEnvironment;

template <typename T>
std::unique_ptr<T> Own(T* object) {
  return std::unique_ptr<T>(object);
}

std::u16string Name(i_dir::iterator& it) {
  const char16_t* name = it.GetName();
  return name ? name : u"(null)";
}

TEST(PosixDirPathTest, JoinPath) {
  auto environment = std::make_shared<RecordingEnvironment>(nullptr, 3600000);
  struct Case {
    std::u16string folder, name, joined;
  } cases[] = {
      {u"/a/b", u"c", u"/a/b/c"},     {u"/a/b", u"../c", u"/a/c"},
      {u"/a/b", u"/x//y/", u"/x/y"},  {u"/a/b", u".", u"/a/b"},
      {u"/", u"..", u"/"},            {u"/a", u"../../y", u"/y"},
      {u"/a/b/", u"", u"/a/b"},       {u"/", u"a/./b", u"/a/b"},
      {u"///", u"x", u"/x"},
  };
  for (const Case& c : cases) {
    PosixDir folder(environment, c.folder);
    EXPECT_EQ(folder.JoinPath(c.name), c.joined)
        << std::string(c.folder.begin(), c.folder.end()) << " + "
        << std::string(c.name.begin(), c.name.end());
  }
  PosixDir root(environment, u"/");
  EXPECT_EQ(std::u16string(root.GetFullPath()), u"/");
  PosixDir sub(environment, u"/a/b//");
  EXPECT_EQ(std::u16string(sub.GetFullPath()), u"/a/b/");
  std::u16string parent, last;
  SplitPath(u"/a/b", parent, last);
  EXPECT_EQ(parent, u"/a/");
  EXPECT_EQ(last, u"b");
  SplitPath(u"ab", parent, last);
  EXPECT_TRUE(parent.empty() && last.empty());

  PosixDir a(environment, u"/a"), ab(environment, u"/a/b"), abc(environment, u"/abc");
  EXPECT_EQ(a.ComparePath(&a), 0);
  EXPECT_EQ(a.ComparePath(&ab), 1);
  EXPECT_EQ(ab.ComparePath(&a), 2);
  EXPECT_EQ(a.ComparePath(&abc), 2);
  EXPECT_EQ(root.ComparePath(&ab), 1);
  EXPECT_FALSE(root.IsSeparator(u'\\'));
  EXPECT_TRUE(root.IsSeparator(u'/'));
  EXPECT_EQ(root.GetCapabilities(), 0x84u);
}

TEST(PosixDirPathTest, RefusalsBeforeTheStore) {
  // No store behind: each case must fail on its own terms.
  auto environment = std::make_shared<RecordingEnvironment>(nullptr, 3600000);
  PosixDir root(environment, u"/");
  struct Case {
    const char* what;
    std::function<void()> call;
    uint32_t code;
    const char* function;
  } cases[] = {
      {"read the root", [&] { delete root.OpenI(u"/", false); }, 0x40007, "OpenForRead"},
      {"create the root", [&] { delete root.CreateIO(u"..", false, nullptr); }, 0x4000e,
       "OpenForReadAppend"},
      {"open the root", [&] { delete root.OpenIO(u".", false); }, 0x40007, "OpenForReadAppend"},
      {"write the root", [&] { delete root.OpenO(u"", false); }, 0x40007, "OpenForReadAppend"},
      {"remove the root", [&] { root.Remove(u""); }, 0x40008, "Remove"},
      {"rename onto itself", [&] { root.Rename(u"a", u"./a"); }, 0x40009, "Rename"},
      {"rename the root", [&] { root.Rename(u"/", u"a"); }, 0x4000e, "Rename"},
      {"rename onto the root", [&] { root.Rename(u"a", u"b/.."); }, 0x4000e, "Rename"},
  };
  for (const Case& c : cases) {
    c.call();
    EXPECT_EQ(root.GetError().Code(), c.code) << c.what;
    EXPECT_STREQ(root.GetError().Location().function, c.function) << c.what;
  }
  uint64_t total = 1, free = 2, available = 3;
  root.GetDriveSize(total, free, available);
  EXPECT_EQ(root.GetError().Code(), 0x4000eu);
  EXPECT_EQ(total & free & available, ~uint64_t{0});
  // Foreign iterators and identifiers carry no path.
  root.ClearError();
  EXPECT_EQ(root.OpenDir(static_cast<file_identifier*>(nullptr)), nullptr);
  EXPECT_EQ(root.GetError().Code(), 0x4001fu);
}

class PosixDirServerTest : public Testing::StorageServerTest {
 protected:
  std::unique_ptr<PosixDir> Folder(const std::string& key = "") {
    return std::make_unique<PosixDir>(environment_, key.empty() ? Wide("/" + bucket_) : Path(key));
  }
  // Every name and size of a listing through `folder`.
  static std::vector<std::pair<std::u16string, uint64_t>> List(PosixDir& folder) {
    std::vector<std::pair<std::u16string, uint64_t>> seen;
    std::unique_ptr<i_dir::iterator> it = Own(folder.GetIterator());
    EXPECT_FALSE(folder.HasError()) << Common::FormatError(folder.GetError());
    for (; it && !it->HasError(); it->Next()) seen.emplace_back(Name(*it), it->GetSize());
    if (it) {
      EXPECT_EQ(it->GetError().Code(), 0x40002u) << Common::FormatError(it->GetError());
    }
    return seen;
  }
};

TEST_F(PosixDirServerTest, ListingInCodeUnitOrderWithOneStatPerObject) {
  Put("a", "1");
  Put("\xF0\x9F\x98\x80", "22");  // U+1F600: surrogates, below U+FF01 in UTF-16
  Put("\xEF\xBC\x81", "333");     // U+FF01
  Put("sub/x", "4444");
  std::unique_ptr<PosixDir> folder = Folder();
  using Seen = std::vector<std::pair<std::u16string, uint64_t>>;
  const Seen expected{{u"a", 1}, {u"sub", DirEntry::kUnknownSize}, {u"\U0001F600", 2},
                      {u"\uFF01", 3}};
  EXPECT_EQ(List(*folder), expected);
  for (const char16_t* name : {u"a", u"\U0001F600", u"\uFF01"})
    EXPECT_EQ(environment_->Stats(Path("") + name), 1u);
  EXPECT_EQ(environment_->Stats(Path("sub")), 0u);
  // A second pass lists again but stats nothing.
  EXPECT_EQ(List(*folder), expected);
  EXPECT_EQ(environment_->Stats(Path("a")), 1u);

  std::unique_ptr<i_dir::iterator> it = Own(folder->GetIterator(u"sub"));
  ASSERT_TRUE(it);
  EXPECT_EQ(it->GetType(), 128u);
  it = Own(folder->GetIterator(u"a"));
  ASSERT_TRUE(it);
  EXPECT_EQ(it->GetType(), 0u);
  EXPECT_EQ(it->GetSize(), 1u);
  EXPECT_GT(it->GetModificationTime(), 0u);
  EXPECT_EQ(folder->GetIterator(u"neither"), nullptr);
  EXPECT_EQ(folder->GetError().Code(), 0x40011u);

  // A folder's own entry comes from its parent's listing.
  std::unique_ptr<PosixDir> sub = Folder("sub");
  it = Own(sub->GetSelfIterator());
  ASSERT_TRUE(it) << Common::FormatError(sub->GetError());
  EXPECT_EQ(Name(*it), u"sub");
  EXPECT_EQ(it->GetType(), 128u);
}

TEST_F(PosixDirServerTest, StatReadOnceSurvivesListingsOfTheSameObject) {
  Put("s", "123");
  std::unique_ptr<PosixDir> folder = Folder();
  ASSERT_EQ(List(*folder).at(0).second, 3u);
  Put("s", "12345");
  EXPECT_EQ(List(*folder).at(0).second, 3u);
  EXPECT_EQ(List(*Folder()).at(0).second, 5u);
}

TEST_F(PosixDirServerTest, VanishedObjectsAreSkippedOtherFailuresEndTheIteration) {
  for (const char* key : {"a", "b", "c"}) Put(key, key);
  std::unique_ptr<PosixDir> folder = Folder();
  std::unique_ptr<i_dir::iterator> it = Own(folder->GetIterator());
  ASSERT_TRUE(it);
  EXPECT_EQ(Name(*it), u"a");
  Delete("b");
  it->Next();
  EXPECT_EQ(Name(*it), u"c");
  std::unique_ptr<file_identifier> id = Own(it->GetIdentifier());
  it->Next();
  EXPECT_EQ(it->GetError().Code(), 0x40002u);
  EXPECT_EQ(it->GetName(), nullptr);
  EXPECT_EQ(it->GetType(), 137u);
  it->Next();  // stays at the end
  EXPECT_EQ(it->GetError().Code(), 0x40002u);

  // The identifier names the entry from any folder.
  std::unique_ptr<ri_file> file = Own(PosixDir(environment_, u"/").OpenI(id.get(), false));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->GetSize(), 1u);

  // A store that cannot answer is no absence: its error reaches the caller.
  std::unique_ptr<PosixDir> fresh = Folder();
  it = Own(fresh->GetIterator());
  ASSERT_TRUE(it);
  environment_->FailStats(Testing::TestError(0x2800000 + 503));
  it->Next();
  EXPECT_EQ(it->GetError().Code(), 0x28001f7u);
  EXPECT_EQ(fresh->GetIterator(u"sub"), nullptr);
  EXPECT_EQ(fresh->GetError().Code(), 0x28001f7u);
  EXPECT_EQ(Folder()->GetIterator(), nullptr);
}

TEST_F(PosixDirServerTest, AHeadNoFileCanHaveIsLeftOutOfTheListing) {
  S3::Testing::IndependentClient(*peek_).Put(
      bucket_, "beyond", "x", {"vorlanesize=18446744073709551615", "vorlanephysicalsize=1"});
  // A chunk set named without the size that counts its bytes.
  S3::Testing::IndependentClient(*peek_).Put(
      bucket_, "unsized", "x", {"vorlanechunks=" + bucket_ + "/6b29fc40-ca47-1067-b31d-00dd010662da"});
  Put("good", "12");
  std::unique_ptr<PosixDir> folder = Folder();
  using Seen = std::vector<std::pair<std::u16string, uint64_t>>;
  EXPECT_EQ(List(*folder), (Seen{{u"good", 2}}));
  // By name it says what is wrong with it.
  EXPECT_EQ(folder->GetIterator(u"beyond"), nullptr);
  EXPECT_EQ(folder->GetError().Code(), 0x4000du);
  EXPECT_EQ(folder->GetIterator(u"unsized"), nullptr);
  EXPECT_EQ(folder->GetError().Code(), 0x2820003u);
}

TEST_F(PosixDirServerTest, AListedObjectAStatMissedOnceIsStillFound) {
  // The local server answers "no such object" now and then to a HEAD that
  // meets the end of an overwrite; the fixture makes such answers come on
  // cue. One miss is that transient, two are an object removed since the
  // listing; a name nothing lists is not asked twice.
  Put("f", "123");
  Put("g", "45");
  using Seen = std::vector<std::pair<std::u16string, uint64_t>>;
  struct Case {
    int misses;
    bool found;
    Seen listed;
  } cases[] = {
      {1, true, {{u"f", 3}, {u"g", 2}}},
      {2, false, {{u"g", 2}}},
  };
  for (const Case& c : cases) {
    environment_->MissNextStats(Path("f"), c.misses);
    std::unique_ptr<i_dir::iterator> it = Own(Folder()->GetIterator(u"f"));
    EXPECT_EQ(it != nullptr, c.found) << c.misses;
    if (it) {
      EXPECT_EQ(it->GetSize(), 3u);
    }
    environment_->MissNextStats(Path("f"), c.misses);
    EXPECT_EQ(List(*Folder()), c.listed) << c.misses;
  }
  const size_t before = environment_->Stats(Path("none"));
  std::unique_ptr<PosixDir> folder = Folder();
  EXPECT_EQ(folder->GetIterator(u"none"), nullptr);
  EXPECT_EQ(folder->GetError().Code(), 0x40011u);
  EXPECT_EQ(environment_->Stats(Path("none")), before + 1);
}

TEST_F(PosixDirServerTest, FolderFoundBehindMoreThanOnePage) {
  // 1000 objects sort before the folder: only the listing's second page
  // shows it.
  std::vector<std::thread> writers;
  constexpr int kWriters = 16;
  for (int part = 0; part < kWriters; ++part) {
    writers.emplace_back([this, part] {
      for (int i = part; i < 1000; i += kWriters) {
        char key[16];
        snprintf(key, sizeof key, "k%04d", i);
        Put(key, "");
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  Put("zz/", "");
  std::unique_ptr<PosixDir> folder = Folder();
  std::unique_ptr<i_dir::iterator> it = Own(folder->GetIterator(u"zz"));
  ASSERT_TRUE(it) << Common::FormatError(folder->GetError());
  EXPECT_EQ(it->GetType(), 128u);
  // The root's own entry, and an empty folder's listing.
  it = Own(PosixDir(environment_, u"/").GetSelfIterator());
  ASSERT_TRUE(it);
  EXPECT_EQ(Name(*it), u"/");
  EXPECT_EQ(it->GetType(), 128u);
  EXPECT_EQ(it->GetSize(), 0u);
  std::unique_ptr<rio_dir> empty = Own(folder->OpenDir(u"zz"));
  it = Own(empty->GetIterator());
  ASSERT_TRUE(it);
  EXPECT_EQ(it->GetError().Code(), 0x40002u);
  EXPECT_EQ(it->GetName(), nullptr);
}

TEST_F(PosixDirServerTest, NamespaceChanges) {
  std::unique_ptr<PosixDir> folder = Folder();
  folder->CreateDir(u"d", nullptr);
  std::unique_ptr<rio_dir> d = Own(folder->OpenDir(u"d"));
  std::unique_ptr<rio_file> file = Own(d->CreateIO(u"new", false, nullptr));
  ASSERT_TRUE(file) << Common::FormatError(d->GetError());
  Write(*file, "hello", 5);
  file->Flush();
  file.reset();
  d->Rename(u"new", u"../moved");
  EXPECT_FALSE(d->HasError()) << Common::FormatError(d->GetError());
  EXPECT_EQ(d->OpenI(u"new", false), nullptr);
  EXPECT_EQ(d->GetError().Code(), 0x40011u);
  std::unique_ptr<ri_file> in = Own(d->OpenI((u"/" + Wide(bucket_) + u"/moved").c_str(), false));
  ASSERT_TRUE(in);
  EXPECT_EQ(in->GetSize(), 5u);
  in.reset();
  S3::Testing::IndependentClient client(*peek_);
  EXPECT_EQ(client.Get(bucket_, "moved"), "hello");
  folder->Remove(u"moved");
  folder->RemoveDir(u"d");
  EXPECT_FALSE(folder->HasError()) << Common::FormatError(folder->GetError());
  EXPECT_TRUE(peek_->ListObjects(bucket_).empty());
}

TEST_F(PosixDirServerTest, ChunkStorageIsChangedOnlyByTheAdministrator) {
  // The home path encloses the chunk storage: host path /chunks.
  Connect(Wide("/" + bucket_), Wide("/" + bucket_ + "/chunks"), false);
  s3_->EnsureStorageExists();
  // Over the store's own environment: the folder learns the chunk storage
  // and the role from it.
  PosixDir root(s3_, u"/");
  struct Case {
    const char* what;
    std::function<void()> call;
  } refused[] = {
      {"remove a chunk", [&] { root.Remove(u"chunks/x"); }},
      {"create a file", [&] { delete root.CreateIO(u"chunks/x", false, nullptr); }},
      {"open for writing", [&] { delete root.OpenIO(u"/a/../chunks/x", false); }},
      {"make a folder", [&] { root.CreateDir(u"chunks/y", nullptr); }},
      {"remove the storage", [&] { root.RemoveDir(u"chunks"); }},
      {"rename into it", [&] { root.Rename(u"a", u"chunks/a"); }},
      {"rename out of it", [&] { root.Rename(u"chunks/x", u"a"); }},
  };
  for (const Case& c : refused) {
    c.call();
    EXPECT_EQ(root.GetError().Code(), 0x40014u) << c.what;
  }
  // Listed and readable as specified; a look-alike name is no part of it.
  std::unique_ptr<i_dir::iterator> it = Own(root.GetIterator(u"chunks"));
  ASSERT_TRUE(it);
  EXPECT_EQ(it->GetType(), 128u);
  EXPECT_EQ(root.OpenI(u"chunks/x", false), nullptr);
  EXPECT_EQ(root.GetError().Code(), 0x40011u);
  root.CreateDir(u"chunksmore", nullptr);
  EXPECT_FALSE(root.HasError()) << Common::FormatError(root.GetError());
  // A rename onto the home folder's own marker is refused too.
  root.Rename(u"chunksmore", u"/");
  EXPECT_EQ(root.GetError().Code(), 0x4000eu);

  Connect(Wide("/" + bucket_), Wide("/" + bucket_ + "/chunks"), true);
  PosixDir admin(s3_, u"/");
  admin.CreateDir(u"chunks/y", nullptr);
  EXPECT_FALSE(admin.HasError()) << Common::FormatError(admin.GetError());
  EXPECT_FALSE(peek_->HeadObject(bucket_, "chunks/y/").empty());
}

}  // namespace
}  // namespace Network::Storage
