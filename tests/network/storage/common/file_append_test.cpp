// Read-append storage files: appends with the cached size, sticky failures,
// sparse ranges applied at flush under the exclusive level, and swaps;
// checked on recorded calls and, for what reaches the store, through
// botocore.
#include "core/network/storage/common/file_append.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "network/storage/common/storage_server_fixture.h"
#include "support/thrown_error.h"

namespace Network::Storage {
namespace {

using Testing::FileLog;
using Testing::RecordingEnvironment;

class ReadAppendFileTest : public ::testing::Test {
 protected:
  // The second argument is the lease period in milliseconds; an hour keeps any renewal out of
  // these short tests, so the recorded call lists stay exact.
  std::shared_ptr<RecordingEnvironment> environment_ =
      std::make_shared<RecordingEnvironment>(nullptr, 3600000);
  // Every file the tests open on "/b/f" records into this log, starting with the GetSize and
  // ChangeLock(3,1) of its opening.
  std::shared_ptr<FileLog> log_ = environment_->Log(u"/b/f");
};

TEST_F(ReadAppendFileTest, AppendKeepsTheCachedSize) {
  std::shared_ptr<ReadAppendFile> file = MakeReadAppendFile(environment_, u"/b/f", false, false);
  // Starting at 9 shows that an empty append sets the count to 0 rather than leaving it untouched.
  uint64_t done = 9;
  file->Append("", 0, &done);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(file->GetSize(), 0u);
  // The cached size grows by the bytes appended, 0 + 4 = 4, without asking the stored file again.
  file->Append("abcd", 4, &done);
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(file->GetSize(), 4u);
  // The size was read once, at opening.
  EXPECT_EQ(log_->Calls(),
            (std::vector<std::string>{"GetSize", "ChangeLock(3,1)", "Append(0)", "Append(4)"}));
}

TEST_F(ReadAppendFileTest, FailedAppendFailsEveryLaterAppendAndFlush) {
  std::shared_ptr<ReadAppendFile> file = MakeReadAppendFile(environment_, u"/b/f", true, false);
  // 0x2800000 + 503 is 0x28001f7, the code checked below; the fault is armed after opening, so
  // only Append fails.
  log_->faults["Append"] = Testing::TestError(0x2800000 + 503);
  uint64_t done = 0;
  EXPECT_EQ(::Testing::ThrownError([&] { file->Append("x", 1, &done); }).Code(), 0x28001f7u);
  // With the fault gone, the stored file would accept the next append, so the failures below come
  // from the error the file keeps.
  log_->faults.clear();
  EXPECT_EQ(::Testing::ThrownError([&] { file->Append("y", 1, &done); }).Code(), 0x28001f7u);
  EXPECT_EQ(::Testing::ThrownError([&] { file->Flush(); }).Code(), 0x28001f7u);
  // Only the first append reached the stored file, and no flush did; nothing was added, so the
  // size is still 0.
  EXPECT_EQ(log_->Count("Append"), 1u);
  EXPECT_EQ(log_->Count("Flush"), 0u);
  EXPECT_EQ(file->GetSize(), 0u);
}

TEST_F(ReadAppendFileTest, SparseRangesAppliedAtFlushUnderTheExclusiveLevel) {
  std::shared_ptr<ReadAppendFile> file = MakeReadAppendFile(environment_, u"/b/f", false, false);
  // An empty range adds nothing, so this flush applies nothing.
  file->AddSparseRange(10, 10);
  file->Flush();
  EXPECT_EQ(log_->Count("ApplySparse"), 0u);
  // Both ranges wait for the next flush, which first flushes the stored file and then applies them
  // in one call between ChangeLock(1,2) and ChangeLock(2,1).
  file->AddSparseRange(10, 20);
  file->AddSparseRange(30, 40);
  file->Flush();
  file->Flush();  // the list was emptied
  EXPECT_EQ(log_->Calls(),
            (std::vector<std::string>{"GetSize", "ChangeLock(3,1)", "Flush", "Flush",
                                      "ChangeLock(1,2)", "ApplySparse([10,20)[30,40))",
                                      "ChangeLock(2,1)", "Flush"}));

  // A refusal becomes a write error with the stored file's as its cause.
  log_->faults["ApplySparse"] = Testing::TestError(0x4000e);
  file->AddSparseRange(0, 5);
  Common::Error error = ::Testing::ThrownError([&] { file->Flush(); });
  EXPECT_EQ(error.Code(), 0x40003u);
  EXPECT_EQ(error.InnerError().Code(), 0x4000eu);
  EXPECT_STREQ(error.Location().function, "ApplySparse");
  // The level drops back from exclusive even when applying fails.
  EXPECT_EQ(log_->Calls().back(), "ChangeLock(2,1)");
  // The write error stays and fails a later flush, even with no ranges left.
  EXPECT_EQ(::Testing::ThrownError([&] { file->Flush(); }).Code(), 0x40003u);
}

TEST_F(ReadAppendFileTest, SwapRefusesUnknownModesBeforeFlushing) {
  std::shared_ptr<ReadAppendFile> file = MakeReadAppendFile(environment_, u"/b/f", false, false);
  bool replied = false;
  auto reply = [&](uint32_t, const std::string&) { replied = true; };
  // Both refusals come before any flush: an unknown mode, and a give with a non-empty context.
  EXPECT_EQ(::Testing::ThrownError([&] { file->Swap(0x1236, "", reply); }).Code(), 0x4000eu);
  EXPECT_EQ(::Testing::ThrownError([&] { file->Swap(kSwapGiveContent, "c", reply); }).Code(),
            0x4000eu);
  EXPECT_EQ(log_->Count("Flush"), 0u);
  EXPECT_FALSE(replied);
  // A give with an empty context answers through the callback before Swap returns, with the take
  // mode and the stored file's context.
  file->Swap(kSwapGiveContent, "", [&](uint32_t mode, const std::string& context) {
    EXPECT_EQ(mode, kSwapTakeContent);
    EXPECT_EQ(context, "context");
    replied = true;
  });
  EXPECT_TRUE(replied);
}

class ReadAppendFileServerTest : public Testing::StorageServerTest {};

TEST_F(ReadAppendFileServerTest, CreateEmptiesAnExistingFileAtOnce) {
  Put("e", "old contents");
  // The last argument asks for creation, which sets the stored size metadata to "0" before
  // anything is written.
  std::shared_ptr<ReadAppendFile> file = MakeReadAppendFile(environment_, Path("e"), false, true);
  EXPECT_EQ(file->GetSize(), 0u);
  EXPECT_EQ((*peek_).HeadObject(bucket_, "e")["x-amz-meta-vorlanesize"], "0");
  char buffer[16];
  uint64_t done = 7;
  file->Read(buffer, 0, sizeof buffer, &done, true);
  EXPECT_EQ(done, 0u);

  file->Append("new", 3, &done);
  file->Flush();
  file.reset();
  // A client outside the environment reads the object back, showing that the flushed append
  // replaced the old contents.
  S3::Testing::IndependentClient client(*peek_);
  EXPECT_EQ(client.Get(bucket_, "e"), "new");
  EXPECT_EQ(MakeReadOnlyFile(environment_, Path("e"), false)->GetSize(), 3u);
}

}  // namespace
}  // namespace Network::Storage
