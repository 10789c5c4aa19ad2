// The REST environment: host paths to containers and keys, the path-level
// operations over the dialect's primitives, and the storage made at mount,
// the last against the local S3 server and checked through botocore.
#include "core/network/storage/common/rest/environment.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/common/error_codes.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/chunk_layout.h"
#include "core/network/storage/common/rest/file.h"
#include "core/network/storage/common/rest/object_path.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/rest/rest_text.h"
#include "network/storage/common/rest/rest_file_support.h"
#include "support/s3_context.h"
#include "support/s3_peek.h"
#include "support/s3_server.h"
#include "support/thrown_error.h"

namespace Network::Storage {
namespace {

const Common::ErrorLocation kHere{};

// Builds a context with no account logic, HTTP client or traits, so only path handling and
// settings work; the two intervals get distinct values (111, 222) so OperationsByHostPath can tell
// that each getter reads its own setting.
std::shared_ptr<ConnectionContext> OfflineContext(std::u16string home, bool administrator = false) {
  ClientSettings settings;
  settings.LockRenewalInterval = 111;
  settings.MetadataUpdateInterval = 222;
  return std::make_shared<ConnectionContext>(nullptr, nullptr, settings, std::move(home),
                                             administrator, nullptr, nullptr, nullptr);
}

// Containers and folder markers in memory; every primitive call is logged.
class MemoryEnvironment final : public RestEnvironment {
 public:
  using RestEnvironment::RestEnvironment;
  using RestEnvironment::CreateDirectory;
  using RestEnvironment::RemoveDirectory;

  // One line per call to a logging primitive, naming the call and its arguments; the three
  // existence checks below never log, so tests see only the calls that list, read, make or remove.
  std::vector<std::string> log;
  // Filled only by CreateContainer; RemoveContainer just logs and leaves the set as it is.
  std::set<std::string> containers;
  // Folder markers keep their trailing slash as the environment passes it, e.g. "empty/dir/" is a
  // marker and "empty/file" a file.
  std::set<std::string> objects;  // container/key: files and folder markers

  // The hidden flag goes into the log so EnsurePathExistsWalksOutermostFirst can tell the chunk
  // storage container from the home one.
  void CreateContainer(const std::string& container, bool hidden) override {
    log.push_back("CreateContainer " + container + (hidden ? " hidden" : ""));
    containers.insert(container);
  }
  void RemoveContainer(const std::string& container) override {
    log.push_back("RemoveContainer " + container);
  }
  // Returns no file; the tests here only reach file operations that fail before creating one.
  std::shared_ptr<RestFile> CreateFileObject(const std::string& container, const std::string& key,
                                             uint8_t, bool) override {
    log.push_back("CreateFileObject " + container + " " + key);
    return nullptr;
  }
  void CreateDirectory(const std::string& container, const std::string& key) override {
    log.push_back("CreateDirectory " + container + " " + key);
    objects.insert(container + "/" + key);
  }
  void RemoveDirectory(const std::string& container, const std::string& key) override {
    log.push_back("RemoveDirectory " + container + " " + key);
  }
  // Every container but "full" counts as empty whatever the prefix, which lets the RemoveDirectory
  // cases reach the non-empty outcome for "/full" and "/full/dir".
  bool IsDirectoryEmpty(const std::string& container, const std::string& prefix) override {
    log.push_back("IsDirectoryEmpty " + container + " " + prefix);
    return container != "full";
  }
  // Logs the map size on entry, which is how OperationsByHostPath sees that ListDirectory clears
  // the map before listing.
  void EnumerateContainers(DirEntryMap& entries) override {
    log.push_back("EnumerateContainers " + std::to_string(entries.size()));
  }
  void EnumerateFiles(DirEntryMap& entries, const std::string& container,
                      const std::string& prefix) override {
    log.push_back("EnumerateFiles " + std::to_string(entries.size()) + " " + container + " " +
                  prefix);
  }
  // Throws not-found for any key missing from objects, otherwise a fixed entry of size 5;
  // CreateDirectory of "/bucket/d" reaches this first to check that no file d is there.
  DirEntry GetDirectoryEntryForRegularFile(const std::string& container,
                                           const std::string& key) override {
    log.push_back("GetDirectoryEntryForRegularFile " + container + " " + key);
    if (!objects.count(container + "/" + key))
      Common::ThrowError(Common::MakeError(Common::FileError::kNotFound, kHere));
    return DirEntry{DirEntry::kObject, 5, 5, 7};
  }
  bool DoesContainerExist(const std::string& container) override {
    return containers.count(container) != 0;
  }
  bool DoesFileExist(const std::string& container, const std::string& key) override {
    return objects.count(container + "/" + key) != 0;
  }
  // lower_bound finds the first stored path not below "container/prefix" in set order; the prefix
  // exists if that path begins with it. With "c/a/" stored, ("c", "a/") finds "c/a/" and is true,
  // while ("c", "a/b/") lands past it and is false.
  bool DoesPrefixExist(const std::string& container, const std::string& prefix) override {
    auto next = objects.lower_bound(container + "/" + prefix);
    return next != objects.end() && next->starts_with(container + "/" + prefix);
  }
  std::u16string GetChunkStoragePrefix() const override { return chunkPrefix; }

  // Empty unless a test sets it, so GetChunkStoragePrefix returns u"" by default.
  std::u16string chunkPrefix;
};

std::shared_ptr<MemoryEnvironment> Memory(std::u16string home, bool administrator = false) {
  return std::make_shared<MemoryEnvironment>(OfflineContext(std::move(home), administrator));
}

// The first path segment becomes the container and the rest the key, with the home path prepended
// and a trailing slash kept.
TEST(RestEnvironmentTest, TranslatePosixPath) {
  struct Case {
    const char16_t* home;
    const char16_t* path;
    const char* container;
    const char* key;
  };
  // E.g. home "/bucket/home" with "/a/b.txt" gives container "bucket" and key "home/a/b.txt";
  // non-ASCII names come out as UTF-8 bytes.
  const Case cases[] = {
      {u"/bucket/home", u"/a/b.txt", "bucket", "home/a/b.txt"},
      {u"/bucket", u"/", "bucket", ""},
      {u"", u"/", "", ""},
      {u"", u"/bucket", "bucket", ""},
      {u"", u"/bucket/dir/", "bucket", "dir/"},
      {u"", u"/b/\u00e4\U0001F600", "b", "\xc3\xa4\xf0\x9f\x98\x80"},
      // Dots inside a name, and more than two, are names.
      {u"", u"/b/a..b/...", "b", "a..b/..."},
      {u"", u"/b/.hidden", "b", ".hidden"},
  };
  for (const Case& c : cases) {
    // Both outputs start as "old" so each case shows they are overwritten, the empty results
    // included.
    std::string container = "old", key = "old";
    Memory(c.home)->TranslatePosixPath(c.path, container, key);
    EXPECT_EQ(container, c.container) << ToUtf8String(c.path);
    EXPECT_EQ(key, c.key) << ToUtf8String(c.path);
  }

  // Refused: not a host path, a way out of the home path, and control
  // characters that would go raw into request headers.
  const char16_t* refused[] = {u"",          u"a/b",      u"/b/../x", u"/..",     u"/b/..",
                               u"/b/./x",    u"/.",       u"/b/x\n",  u"/b/x\ry", u"/b/\x7f",
                               u"/b/\x01x",  u"/b/x\t"};
  auto environment = Memory(u"/bucket/home");
  for (const char16_t* path : refused) {
    std::string container, key;
    // Each refusal carries the path exactly as given as its wide "path" parameter.
    Common::Error error =
        ::Testing::ThrownError([&] { environment->TranslatePosixPath(path, container, key); });
    EXPECT_EQ(error.Code(), 0x40029u) << ToUtf8String(path);
    ASSERT_NE(error.GetWideParameter("path"), nullptr);
    EXPECT_EQ(std::u16string(error.GetWideParameter("path")), path);
  }
  // Every operation by host path translates first.
  EXPECT_EQ(::Testing::ThrownError([&] { environment->CreateDirectory(u"/a/../../x"); }).Code(),
            0x40029u);
  // The log stays empty, so the refused CreateDirectory reached no primitive.
  EXPECT_TRUE(environment->log.empty());
}

TEST(RestEnvironmentTest, HomePathMustBeAbsolute) {
  // A relative home path is refused at construction with the same code as a refused host path.
  EXPECT_EQ(::Testing::ThrownError([] { Memory(u"bucket/home"); }).Code(), 0x40029u);
}

TEST(RestEnvironmentTest, OperationsByHostPath) {
  auto environment = Memory(u"");
  // A stale entry: the first log line reads "EnumerateContainers 0", so the map was cleared before
  // the primitive ran.
  DirEntryMap entries{{u"stale", DirEntry{}}};
  environment->ListDirectory(u"/", entries);
  environment->ListDirectory(u"/bucket", entries);
  // "/bucket/dir" and "/bucket/dir/" both become prefix "dir/": a missing slash is added;
  // "/bucket" lists with an empty prefix.
  environment->ListDirectory(u"/bucket/dir", entries);
  environment->ListDirectory(u"/bucket/dir/", entries);
  DirEntry entry;
  // Makes "a" a file, so GetDirectoryEntry gets the fixed entry and its size 5.
  environment->objects.insert("bucket/a");
  environment->GetDirectoryEntry(entry, u"/bucket/a");
  // A path naming only a container makes the container and no marker.
  environment->CreateDirectory(u"/bucket");
  // For a folder the environment first asks for a regular file of that name; the lookup for "d"
  // throws not-found and the marker "d/" is then created.
  environment->CreateDirectory(u"/bucket/d");
  EXPECT_EQ(entry.size, 5u);
  EXPECT_EQ(environment->log, (std::vector<std::string>{
                                  "EnumerateContainers 0",  // the map is cleared first
                                  "EnumerateFiles 0 bucket ",
                                  "EnumerateFiles 0 bucket dir/",
                                  "EnumerateFiles 0 bucket dir/",
                                  "GetDirectoryEntryForRegularFile bucket a",
                                  "CreateContainer bucket",
                                  "GetDirectoryEntryForRegularFile bucket d",  // no file d
                                  "CreateDirectory bucket d/",
                              }));
  EXPECT_EQ(environment->GetLockRenewalInterval(), 111u);
  EXPECT_EQ(environment->GetMetadataUpdateInterval(), 222u);
  EXPECT_EQ(environment->GetSettings().GetMetadataUpdateInterval(), 222u);
  EXPECT_EQ(environment->GetChunkStoragePrefix(), u"");
  // This environment has no drive size and throws instead.
  EXPECT_EQ(::Testing::ThrownError([&] { environment->GetDriveSize(); }).Code(), 0x4000eu);
}

TEST(RestEnvironmentTest, FileOperationsNeedAKey) {
  auto environment = Memory(u"");
  struct Case {
    const char* what;
    std::function<void()> call;
    uint32_t code;
  };
  // Open and remove of a bare container fail with one code, and both renames with another; rename
  // also refuses a target that names no key.
  const Case cases[] = {
      {"open a container", [&] { environment->OpenFile(u"/bucket", 0); }, 0x40011},
      {"remove a container", [&] { environment->RemoveFile(u"/bucket"); }, 0x40011},
      {"rename a container", [&] { environment->RenameFile(u"/bucket", u"/b/x"); }, 0x4000e},
      {"rename into the root", [&] { environment->RenameFile(u"/bucket/a", u"/other"); }, 0x4000e},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(::Testing::ThrownError(c.call).Code(), c.code) << c.what;
  }
  // Each case fails before any logging primitive runs.
  EXPECT_TRUE(environment->log.empty());
}

TEST(RestEnvironmentTest, RemoveDirectory) {
  struct Case {
    bool administrator;
    const char16_t* path;
    uint32_t code;
    const char* removal;  // the primitive call that removes, when allowed
  };
  const Case cases[] = {
      {false, u"/empty", 0, "RemoveContainer empty"},
      {false, u"/empty/dir", 0, "RemoveDirectory empty dir/"},
      // Neither marker nor keys: deleting the marker would succeed all the
      // same. A file is no folder.
      {false, u"/empty/nope", 0x40011, nullptr},
      {false, u"/empty/file", 0x40021, nullptr},
      {false, u"/full", 0x40014, nullptr},
      // Only the administrator removes a container that still holds things;
      // the dialect may refuse in turn.
      {true, u"/full", 0, "RemoveContainer full"},
      {true, u"/full/dir", 0x40014, nullptr},
  };
  for (const Case& c : cases) {
    auto environment = Memory(u"", c.administrator);
    // A fresh environment per case, all with the same contents: a marker in "empty", a file in
    // "empty" and a marker in "full".
    environment->objects = {"empty/dir/", "empty/file", "full/dir/"};
    EXPECT_EQ(::Testing::ThrownError([&] { environment->RemoveDirectory(c.path); }).Code(), c.code)
        << ToUtf8String(c.path);
    ASSERT_FALSE(environment->log.empty());
    // Each case logs exactly one call before its outcome is decided, and an allowed removal adds
    // the removing call as a second line.
    EXPECT_EQ(environment->log.size(), c.removal ? 2u : 1u) << ToUtf8String(c.path);
    if (c.removal) EXPECT_EQ(environment->log.back(), c.removal);
  }
}

TEST(RestEnvironmentTest, EnsurePathExistsWalksOutermostFirst) {
  // Home "/c/a/b" means container "c", then folders "a/" and "a/b/"; "a/" exists, so only "a/b/"
  // is made, after the container that is not yet in containers.
  auto environment = Memory(u"/c/a/b");
  // Parsed as a host path too: hidden container "chunks" with marker "store/".
  environment->chunkPrefix = u"/chunks/store/";
  environment->objects.insert("c/a/");  // a folder that exists is left alone
  environment->EnsureStorageExists();
  EXPECT_EQ(environment->log, (std::vector<std::string>{
                                  "CreateContainer c",
                                  "CreateDirectory c a/b/",
                                  "CreateContainer chunks hidden",
                                  "CreateDirectory chunks store/",
                              }));
  environment->log.clear();
  // The first call filled containers and objects, so the existence checks, which do not log, find
  // everything and nothing is made.
  environment->EnsureStorageExists();
  EXPECT_TRUE(environment->log.empty());
  // Nothing to make for an empty path or the account itself.
  environment->EnsurePathExists(u"", false);
  environment->EnsurePathExists(u"/", false);
  EXPECT_TRUE(environment->log.empty());
}

// The primitives that making the storage needs, as plain S3 requests.
class ServerEnvironment final : public RestEnvironment {
 public:
  ServerEnvironment(std::shared_ptr<ConnectionContext> context, std::u16string chunkPrefix)
      : RestEnvironment(std::move(context)), chunkPrefix_(std::move(chunkPrefix)) {}

  // Names of containers created with the hidden flag; the bucket PUT below carries nothing of it,
  // so this set is the only place the test can see it.
  std::set<std::string> hidden;

  void CreateContainer(const std::string& container, bool isHidden) override {
    // A bucket is made by a body-less PUT on its name; ExecuteChecked throws if the server
    // refuses.
    RequestPutNoBody put(*GetConnectionContext(), container);
    ExecuteChecked(put, kHere);
    if (isHidden) hidden.insert(container);
  }
  void CreateDirectory(const std::string& container, const std::string& key) override {
    // A folder marker is an empty object whose key ends in the slash the environment passes.
    RequestPutNoBody put(*GetConnectionContext(), JoinObjectPath(container, key));
    ExecuteChecked(put, kHere);
  }
  bool DoesContainerExist(const std::string& container) override { return Exists(container); }
  bool DoesFileExist(const std::string& container, const std::string& key) override {
    return Exists(JoinObjectPath(container, key));
  }
  // Folders made here always have their marker.
  bool DoesPrefixExist(const std::string& container, const std::string& prefix) override {
    // A HEAD on the marker's own path answers whether the prefix exists, without listing keys.
    return Exists(JoinObjectPath(container, prefix));
  }
  std::u16string GetChunkStoragePrefix() const override { return chunkPrefix_; }

  // The remaining primitives call Testing::NotInTests, so any use of them during
  // EnsureStorageExists stands out.
  void RemoveContainer(const std::string&) override { Testing::NotInTests(); }
  std::shared_ptr<RestFile> CreateFileObject(const std::string&, const std::string&, uint8_t,
                                             bool) override {
    Testing::NotInTests();
  }
  void RemoveDirectory(const std::string&, const std::string&) override { Testing::NotInTests(); }
  bool IsDirectoryEmpty(const std::string&, const std::string&) override { Testing::NotInTests(); }
  void EnumerateContainers(DirEntryMap&) override { Testing::NotInTests(); }
  void EnumerateFiles(DirEntryMap&, const std::string&, const std::string&) override {
    Testing::NotInTests();
  }
  DirEntry GetDirectoryEntryForRegularFile(const std::string&, const std::string&) override {
    Testing::NotInTests();
  }

 private:
  // A 404 means absent; any other failing status is thrown; anything else means present.
  bool Exists(const std::string& path) {
    RequestHead head(*GetConnectionContext(), path);
    head.Execute();
    if (head.GetStatus() == 404) return false;
    ThrowIfError(head, kHere);
    return true;
  }

  const std::u16string chunkPrefix_;
};

using RestEnvironmentServerTest = ::Testing::S3PeekTest;

TEST_F(RestEnvironmentServerTest, EnsureStorageExistsMakesHomeAndHiddenChunkStorage) {
  // Fresh bucket names for each run, so earlier runs cannot make the objects already exist.
  const std::string home = Testing::NewBucketName("qel-home");
  const std::string chunks = Testing::NewBucketName("qel-chunks");
  auto environment = std::make_shared<ServerEnvironment>(
      ::Testing::MakeS3Context(*server_, ToUtf16String("/" + home + "/users/me")),
      ToUtf16String("/" + chunks + "/store"));
  environment->EnsureStorageExists();

  std::vector<std::string> buckets = peek_->ListBuckets();
  EXPECT_NE(std::find(buckets.begin(), buckets.end(), home), buckets.end());
  EXPECT_NE(std::find(buckets.begin(), buckets.end(), chunks), buckets.end());
  // Both home folders get markers, outermost first: "users/" and then "users/me/".
  EXPECT_EQ(peek_->ListObjects(home), (std::vector<std::string>{"users/", "users/me/"}));
  EXPECT_EQ(peek_->ListObjects(chunks), (std::vector<std::string>{"store/"}));
  EXPECT_EQ(environment->hidden, (std::set<std::string>{chunks}));

  // A second mount finds everything in place.
  environment->EnsureStorageExists();
  EXPECT_EQ(peek_->ListObjects(home), (std::vector<std::string>{"users/", "users/me/"}));
  EXPECT_EQ(environment->hidden, (std::set<std::string>{chunks}));
}

TEST_F(RestEnvironmentServerTest, OpenFileHandsOutADelegateThatGivesTheFileUp) {
  ClientSettings settings;
  Testing::Store store(*server_, settings);
  const std::string bucket = Testing::NewBucketName("qel-env");
  store.environment->CreateContainer(bucket, false);
  const std::u16string path = ToUtf16String("/" + bucket + "/log");

  // An empty object of another tool: the test dialect's creation of new
  // files is not what this test is about.
  RequestPutNoBody create(*store.context, bucket + "/log");
  ExecuteChecked(create, kHere);

  std::shared_ptr<File> file = store.environment->OpenFile(path, 0);
  file->Append("0123456789", 10);
  file->Flush();
  file->Append("abc", 3);
  // Only the flushed 10 bytes reach the object; the 3 appended afterwards are dropped on release,
  // so the size metadata reads "10".
  file.reset();  // the three bytes were never flushed
  EXPECT_EQ(peek_->HeadObject(bucket, "log")["x-amz-meta-vorlanesize"], "10");

  // Only the low 8 bits of the flag ask for a rewrite from offset 0.
  file = store.environment->OpenFile(path, 0x100);
  file->Append("x", 1);
  file->Flush();
  file.reset();
  EXPECT_EQ(peek_->HeadObject(bucket, "log")["x-amz-meta-vorlanesize"], "11");
  // Flag 1 rewrites from offset 0: the single byte replaces the 11, so both GetSize and the
  // metadata read 1.
  file = store.environment->OpenFile(path, 1);
  file->Append("y", 1);
  file->Flush();
  EXPECT_EQ(file->GetSize(), 1u);
  file.reset();
  EXPECT_EQ(peek_->HeadObject(bucket, "log")["x-amz-meta-vorlanesize"], "1");
}

}  // namespace
}  // namespace Network::Storage
