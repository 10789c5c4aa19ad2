// Listings against the local S3 server (scripts/s3-server.sh), signed with
// version 4 in the header. The server is started for this program, or taken
// from the scratch folder named by QEL_S3_SCRATCH when one is running there;
// the tests are skipped where Swift is not installed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/common/guid.h"
#include "core/network/curl_client/connection_settings.h"
#include "core/network/curl_client/curl_client.h"
#include "core/network/storage/common/client_settings.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/file_enumerator.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/rest/resource_enumerator.h"
#include "core/network/storage/common/rest/response_receiver.h"
#include "core/network/storage/common/rest/rest_text.h"
#include "core/network/storage/s3/client/account_logic_amz_v4.h"
#include "core/network/storage/s3/client/s3_file_enumerator.h"
#include "core/network/storage/s3/client/s3_traits.h"
#include "support/s3_server.h"

namespace Network::Storage {
namespace {

// Version 4 signing in the header (true), aimed at the local server's endpoint.
std::shared_ptr<ConnectionContext> MakeContext(const ::Testing::S3Server& server) {
  auto logic = std::make_shared<S3::AccountLogicAmzV4>(true, server.Region(), server.AccessKey(),
                                                       server.SecretKey());
  Network::Http::ConnectionSettings connection;
  connection.host = server.Endpoint();
  return std::make_shared<ConnectionContext>(
      std::move(logic), nullptr, ClientSettings(), u"", false, nullptr,
      Network::Http::Curl::CreateHttpClient(connection, nullptr),
      std::make_shared<S3::Traits>("x-amz-", "x-amz-meta-"));
}

// Counts every key under a prefix, without a delimiter.
class KeyCounter final : public BlobEnumerator {
 public:
  // The empty delimiter makes the server list nested keys one by one instead of folding them into
  // folders.
  KeyCounter(std::shared_ptr<ConnectionContext> context, std::string container, std::string prefix)
      : BlobEnumerator(std::move(context), std::move(container), std::move(prefix), "") {}
  int keys = 0;

 protected:
  // Counts each key. The test expects all 1004 keys, which shows that returning false does not end
  // the listing.
  bool ProcessFile(const Common::XmlNode&) override {
    ++keys;
    return false;
  }
};

class S3ListingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new ::Testing::S3Server(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // The bucket name is "qel-list-" plus the first eight characters of a random GUID, lowered
  // because S3 bucket names take no capitals. The bucket is created before each test.
  void SetUp() override {
    if (!server_->Available()) GTEST_SKIP() << "no S3 server: " << server_->Why();
    context_ = MakeContext(*server_);
    Common::Guid guid;
    ASSERT_TRUE(Common::MakeRandomGuid(guid, 0));
    bucket_ = "qel-list-" + Lower(Common::GuidToString(guid).substr(0, 8));
    RequestPutNoBody create(*context_, bucket_);
    ExecuteChecked(create, QEL_TEST_LOCATION);
  }

  static std::string Lower(std::string text) {
    // The cast to unsigned char keeps tolower defined for bytes above 127.
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
  }

  // The body defaults to empty, so most keys in these tests are zero-byte objects.
  void Put(const std::string& key, const std::string& data = "") {
    RequestPutFromExternalBuffer put(*context_, data.data(), data.size(), bucket_ + "/" + key);
    ExecuteChecked(put, QEL_TEST_LOCATION);
  }

  // Lists one level under prefix. Names come back relative to it, and deeper keys show up once as
  // a kFolder named after their next segment.
  DirEntryMap List(const std::string& prefix) {
    DirEntryMap entries;
    S3::FileEnumerator listing(context_, entries, bucket_, prefix);
    listing.Process();
    return entries;
  }

  // A folder marker alone does not count as something found: "empty/" holds only its marker yet
  // gives false in the test below.
  bool HasAnything(const std::string& prefix) {
    FileExistenceChecker check(context_, bucket_, prefix);
    check.Process();
    return check.Found();
  }

  // A default-constructed location, passed to ExecuteChecked in place of a real one.
  static inline const Common::ErrorLocation QEL_TEST_LOCATION{};
  static inline ::Testing::S3Server* server_ = nullptr;
  std::shared_ptr<ConnectionContext> context_;
  std::string bucket_;
};

TEST_F(S3ListingTest, PagesThroughMoreKeysThanOnePageHolds) {
  // The server answers at most 1000 keys a page, whatever max-keys says.
  constexpr int kKeys = 1003;
  // Four writers share one atomic counter. Each next++ hands out a distinct index, so every key
  // from 0 to 1002 is written exactly once, and a writer stops as soon as it draws 1003.
  std::atomic<int> next{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&] {
      for (int i = next++; i < kKeys; i = next++) {
        char key[32];
        // Padding to four digits makes lexicographic order match numeric order, so k0000 comes
        // first and k1002 falls on the second page.
        snprintf(key, sizeof key, "big/k%04d", i);
        Put(key);
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  // With the delimiter this key folds into one folder "sub", giving 1003 + 1 = 1004 entries.
  Put("big/sub/inner");

  DirEntryMap entries = List("big/");
  ASSERT_EQ(entries.size(), static_cast<size_t>(kKeys + 1));
  EXPECT_EQ(entries.begin()->first, u"k0000");
  EXPECT_EQ(entries.at(u"k1002").type, DirEntry::kListedObject);
  // A listed object carries no size; kUnknownSize marks that the listing does not fill it in.
  EXPECT_EQ(entries.at(u"k1002").size, DirEntry::kUnknownSize);
  EXPECT_EQ(entries.at(u"sub").type, DirEntry::kFolder);

  // Without a delimiter the server names no next marker; paging goes on
  // after the last key of each page all the same.
  KeyCounter counter(context_, bucket_, "big/");
  // Without a delimiter "big/sub/inner" is a key of its own, so the count is again 1003 + 1.
  counter.Process();
  EXPECT_EQ(counter.keys, kKeys + 1);
}

TEST_F(S3ListingTest, FoldersMarkersAndMissingFolders) {
  Put("dir/");
  Put("dir/a", "data");
  Put("dir/b");  // an object named like the folder beside it
  Put("dir/b/");
  Put("dir/b/c");
  Put("dir/\xc3\xa9t\xc3\xa9 x");
  Put("empty/");

  // The "dir/" marker itself is not listed, and the object "dir/b" and the folder "dir/b/" share
  // one map slot, which ends up as the folder: a, b and the UTF-8 name, decoded to UTF-16, make
  // three.
  DirEntryMap entries = List("dir/");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries.at(u"a").type, DirEntry::kListedObject);
  EXPECT_EQ(entries.at(u"b").type, DirEntry::kFolder);
  EXPECT_EQ(entries.at(u"\u00e9t\u00e9 x").type, DirEntry::kListedObject);

  // A folder with only its marker lists as empty, while a folder with nothing at all throws, as
  // shown below.
  EXPECT_TRUE(List("empty/").empty());
  EXPECT_TRUE(HasAnything("dir/"));
  EXPECT_TRUE(HasAnything("dir/b/"));
  EXPECT_FALSE(HasAnything("empty/"));

  try {
    List("missing/");
    FAIL() << "a missing folder was listed";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.Code(), 0x40011u);
  }

  // The top of the bucket lists its folders.
  DirEntryMap top = List("");
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top.at(u"dir").type, DirEntry::kFolder);
  EXPECT_EQ(top.at(u"empty").type, DirEntry::kFolder);
}

TEST_F(S3ListingTest, EmptyBucketAndTheAccountsBuckets) {
  // An empty bucket lists as empty, not as missing the way a missing folder does.
  EXPECT_TRUE(List("").empty());

  DirEntryMap buckets;
  ContainerEnumerator listing(context_, false, buckets);
  listing.Process();
  ASSERT_TRUE(buckets.count(std::u16string(bucket_.begin(), bucket_.end())));
  EXPECT_EQ(buckets.at(std::u16string(bucket_.begin(), bucket_.end())).type, DirEntry::kFolder);
}

TEST_F(S3ListingTest, PutAnswersItsETagInTheHeader) {
  std::string data = "hello";
  RequestPutFromExternalBuffer put(*context_, data.data(), data.size(), bucket_ + "/object");
  ExecuteChecked(put, QEL_TEST_LOCATION);
  // MD5 of "hello", in quotes as the server sends it.
  EXPECT_EQ(context_->GetTraits()->ReadETag(put), "\"5d41402abc4b2a76b9719d911017c592\"");

  RequestHead head(*context_, bucket_ + "/missing");
  // Execute alone does not throw on a 404, so the status can be checked before ThrowIfError turns
  // it into an error with an inner code.
  head.Execute();
  EXPECT_EQ(head.GetStatus(), 404u);
  try {
    ThrowIfError(head, QEL_TEST_LOCATION);
    FAIL() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.Code(), 0x40011u);
    EXPECT_EQ(error.InnerError().Code(), 0x2800194u);
  }
}

}  // namespace
}  // namespace Network::Storage

namespace Network::Storage {
namespace {

TEST_F(S3ListingTest, KeysKeepTheirBlanksAndMarkup) {
  // Doubled, leading and trailing blanks, XML markup characters and a tab must come back byte for
  // byte. listed wraps each name in brackets so a failure message shows any lost blanks.
  const std::string names[] = {"two  blanks", "trailing ", " leading", "amp&lt<gt>'q\"", "tab\tin"};
  for (const std::string& name : names) Put("sp/" + name);
  Put("sp/dir  x/inner");

  DirEntryMap entries = List("sp/");
  std::string listed;
  for (const auto& [name, entry] : entries) listed += "[" + ToUtf8String(name) + "]";
  // The extra entry is the folder "dir  x", whose inner double blank must also survive.
  EXPECT_EQ(entries.size(), std::size(names) + 1) << listed;
  for (const std::string& name : names)
    EXPECT_EQ(entries.count(ToUtf16String(name)), 1u) << "[" << name << "] in " << listed;
  ASSERT_EQ(entries.count(u"dir  x"), 1u) << listed;
  EXPECT_EQ(entries.at(u"dir  x").type, DirEntry::kFolder);
}

}  // namespace
}  // namespace Network::Storage
