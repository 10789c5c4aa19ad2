// Listing faults a real server does not show; real listings are in
// tests/network/storage/s3/client/s3_listing_server_test.cpp.
#include "core/network/storage/common/rest/file_enumerator.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/rest/response_receiver.h"
#include "core/network/storage/s3/client/s3_file_enumerator.h"
#include "tests/network/storage/common/rest/rest_test_support.h"

namespace Network::Storage {
namespace {

class EnumeratorTest : public ::testing::Test {
 protected:
  EnumeratorTest() : context_(Testing::MakeContext(server_.Host(), std::make_shared<Testing::CountingAccountLogic>())) {}

  int Count(const std::string& script) {
    RequestGet count(*context_, "/count:" + script, std::make_shared<ResponseToSelfBufferReceiver>());
    count.Execute();
    return std::stoi(count.GetReceiver().GetBody());
  }

  Testing::ScriptedRestServer server_;
  std::shared_ptr<ConnectionContext> context_;
};

// A page that says more follow it but does not move on leaves the rest
// unseen: the listing fails rather than answer with part of the folder.
TEST_F(EnumeratorTest, CutPageThatDoesNotMoveOnFailsTheListing) {
  DirEntryMap entries;
  S3::FileEnumerator listing(context_, entries, "/list", "");
  try {
    listing.Process();
    FAIL() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.Code(), 0x4000du);
    EXPECT_STREQ(error.GetAnsiParameter("path"), "/list/");
  }
  // The first page, then the page after "same", which names "same" again.
  EXPECT_EQ(Count("list"), 2);
}

TEST_F(EnumeratorTest, NextMarkerThatGoesBackFailsTheListing) {
  DirEntryMap entries;
  S3::FileEnumerator listing(context_, entries, "/back", "");
  try {
    listing.Process();
    FAIL() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.Code(), 0x4000du);
  }
  EXPECT_EQ(Count("back"), 2);
}

// Hosts get entry names as directory entries: names outside the prefix, or
// that would name another place, never become entries.
TEST_F(EnumeratorTest, OnlyNamesUnderThePrefixThatAnEntryCanHaveAreListed) {
  DirEntryMap entries;
  S3::FileEnumerator listing(context_, entries, "/hostile", "dir/");
  listing.Process();
  std::vector<std::pair<std::u16string, uint32_t>> listed;
  for (const auto& [name, entry] : entries) listed.emplace_back(name, entry.type);
  EXPECT_EQ(listed, (std::vector<std::pair<std::u16string, uint32_t>>{
                        {u"ok", DirEntry::kListedObject}, {u"sub", DirEntry::kFolder}}));

  DirEntryMap top;
  S3::FileEnumerator all(context_, top, "/hostile", "");
  all.Process();
  EXPECT_EQ(top.size(), 1u);
  EXPECT_TRUE(top.count(u"di"));
}

TEST_F(EnumeratorTest, ItemWithoutKeyFailsTheListing) {
  DirEntryMap entries;
  S3::FileEnumerator listing(context_, entries, "/nokey", "");
  try {
    listing.Process();
    FAIL() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.Code(), 0x2820002u);
    EXPECT_STREQ(error.GetAnsiParameter("content"), "Key");
  }
}

TEST_F(EnumeratorTest, ETagComesFromTheBodyWhenTheHeaderHasNone) {
  RequestGet copy(*context_, "/copied/object", std::make_shared<ResponseToSelfBufferReceiver>());
  ExecuteChecked(copy, Common::ErrorLocation{});
  EXPECT_EQ(context_->GetTraits()->ReadETag(copy), "\"9b2cf535f27731c974343645a3985328\"");

  RequestGet plain(*context_, "/200/object", std::make_shared<ResponseToSelfBufferReceiver>());
  ExecuteChecked(plain, Common::ErrorLocation{});
  try {
    context_->GetTraits()->ReadETag(plain);
    FAIL() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.Code(), 0x2820001u);  // the summary is no XML
  }
}

}  // namespace
}  // namespace Network::Storage
