// The read and read-append adapters of storage files: positions, writes at
// the end only, pending errors and the control requests, over stored files
// of the local S3 server wrapped in a recorder (or over empty recorded
// files where no data is needed).
#include "core/network/storage/common/file_open.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "network/storage/common/storage_server_fixture.h"
#include "support/thrown_error.h"

// "REAS" reads on a pooled thread that stays parked in the pool until the
// process exits. OpenSSL keeps that thread's state in thread-specific data,
// which it frees when the thread ends and which the leak checker does not
// scan while the thread lives.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:CRYPTO_zalloc\n";
}

namespace Network::Storage {
namespace {

using Testing::FileLog;
using Testing::RecordingEnvironment;

constexpr uint64_t kMiB = 1 << 20;

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
  return bytes;
}

// Collects the pieces of "REAS" and waits for its completion.
class AsyncReadSink final : public read_async_callback {
 public:
  void OnData(int64_t offset, const void* data, uint64_t length) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (refuseData_) Common::ThrowError(Testing::TestError(0x40004));
    pieces_.push_back({offset, length});
    bytes_.append(static_cast<const char*>(data), length);
  }
  void OnComplete(Common::Error& result) override {
    std::lock_guard<std::mutex> hold(mutex_);
    result_ = result;
    ++completions_;
    done_.notify_all();
  }
  // The result, once OnComplete has been called.
  Common::Error Wait() {
    std::unique_lock<std::mutex> hold(mutex_);
    done_.wait(hold, [&] { return completions_ > 0; });
    return result_;
  }

  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<std::pair<int64_t, uint64_t>> pieces_;
  std::string bytes_;
  Common::Error result_;
  int completions_ = 0;
  bool refuseData_ = false;  // OnData throws 0x40004
};

uint32_t Code(file_object& object) { return object.GetError().Code(); }

// ---- Without data: empty recorded files ------------------------------------

TEST(StorageAdapterTest, MissingFileOpensOnlyWithCreate) {
  auto environment = std::make_shared<RecordingEnvironment>(nullptr, 3600000);
  environment->Log(u"/b/f")->faults["GetSize"] = Testing::TestError(0x40011);
  EXPECT_EQ(::Testing::ThrownError([&] { MakeRIFile(environment, u"/b/f", false); }).Code(),
            0x40011u);
  std::unique_ptr<rio_file> created = MakeRIOFile(environment, u"/b/f", false, true);
  EXPECT_EQ(created->GetSize(), 0u);
  EXPECT_FALSE(created->HasError());
}

TEST(StorageAdapterTest, LocksCoverTheWholeFileAndNeverWait) {
  auto environment = std::make_shared<RecordingEnvironment>(nullptr, 3600000);
  std::shared_ptr<FileLog> log = environment->Log(u"/b/f");
  std::unique_ptr<rio_file> file = MakeRIOFile(environment, u"/b/f", true, false);
  file->LockShared(0, 10, false);
  file->LockShared(5, 1, false);  // already shared: nothing called
  file->LockExclusive(0, 1, false);
  file->Unlock(7, 7);
  EXPECT_FALSE(file->HasError());
  EXPECT_EQ(log->Count("ChangeLock"), 2u);
  EXPECT_EQ(log->Calls().back(), "Unlock(2)");

  struct Case {
    const char* what;
    std::function<void(rio_file&)> call;
    uint32_t code;
  } cases[] = {
      {"LockShared waiting", [](rio_file& f) { f.LockShared(0, 1, true); }, 0x4000e},
      {"LockExclusive waiting", [](rio_file& f) { f.LockExclusive(0, 1, true); }, 0x4000e},
      {"Truncate", [](rio_file& f) { f.Truncate(0); }, 0x4000e},
  };
  for (const Case& c : cases) {
    c.call(*file);
    EXPECT_EQ(Code(*file), c.code) << c.what;
    const std::string what = c.what;
    EXPECT_EQ(std::string(file->GetError().Location().function), what.substr(0, what.find(' ')));
    file->TakeError();
  }
}

TEST(StorageAdapterTest, ControlRequests) {
  auto environment = std::make_shared<RecordingEnvironment>(nullptr, 3600000);
  std::shared_ptr<FileLog> log = environment->Log(u"/b/f");
  std::unique_ptr<rio_file> file = MakeRIOFile(environment, u"/b/f", true, false);

  // Advice only for a range read in order.
  advise_request advice;
  advice.offset = 10;
  advice.length = 0;
  advice.advice = 1;
  file->IOCTL(advice.header);
  advice.length = 100;
  advice.advice = 2;
  file->IOCTL(advice.header);
  EXPECT_EQ(log->Count("StartSequentialRead"), 0u);
  advice.advice = 1;
  file->IOCTL(advice.header);
  EXPECT_EQ(log->Calls().back(), "StartSequentialRead(10,100)");
  EXPECT_FALSE(file->HasError());

  get_pread_request pread;
  file->IOCTL(pread.header);
  EXPECT_NE(pread.reader, nullptr);

  // Requests nobody answers.
  for (uint64_t code : {kIoctlSetAppendMode, kIoctlPad, kIoctlSetFileTimes}) {
    ioctl_request other{code};
    file->IOCTL(other);
    EXPECT_EQ(file->TakeError().Code(), 0x4000eu);
  }

  // The allocation map continues after the values answered.
  alloc_info_request info;
  info.offset = -1;
  info.values = {9};
  file->IOCTL(info.header);
  EXPECT_EQ(file->TakeError().Code(), 0x4001fu);
  EXPECT_TRUE(info.values.empty());
  info.offset = 1000;
  file->IOCTL(info.header);
  EXPECT_EQ(file->TakeError().Code(), 0x4000eu) << "a unit of 0 places nothing";
  {
    std::lock_guard<std::mutex> hold(log->mutex);
    log->allocBlock = 4096;
    log->allocUnit = 256;
    log->allocValues = {1, 2, 3};
  }
  info.offset = 1000;
  file->IOCTL(info.header);
  EXPECT_FALSE(file->HasError());
  EXPECT_EQ(info.offset, 768 + 3 * 256);
  EXPECT_EQ(info.block, 4096u);
  EXPECT_EQ(info.values, (std::vector<uint64_t>{1, 2, 3}));

  // Swaps need a peer.
  swap_contents_request swap;
  file->IOCTL(swap.header);
  EXPECT_EQ(file->TakeError().Code(), 0x4001fu);
  swap_step_request step;
  step.mode = kSwapGiveContent;
  file->IOCTL(step.header);
  EXPECT_EQ(file->TakeError().Code(), 0x4001fu);

  // A pending error stops every request.
  file->Truncate(0);
  file->IOCTL(advice.header);
  EXPECT_EQ(log->Count("StartSequentialRead"), 1u);
}

TEST(StorageAdapterTest, SwapTakesOverTheTargetsContent) {
  auto environment = std::make_shared<RecordingEnvironment>(nullptr, 3600000);
  std::shared_ptr<FileLog> a = environment->Log(u"/b/a");
  std::shared_ptr<FileLog> b = environment->Log(u"/b/b");
  std::unique_ptr<rio_file> initiator = MakeRIOFile(environment, u"/b/a", false, false);
  std::unique_ptr<rio_file> target = MakeRIOFile(environment, u"/b/b", false, false);
  swap_contents_request swap;
  swap.target = target.get();
  initiator->IOCTL(swap.header);
  EXPECT_FALSE(initiator->HasError());
  EXPECT_FALSE(target->HasError());
  // Phase one on the target, phase two on the initiator, each flushed and
  // exclusive for its duration.
  EXPECT_EQ(b->Calls(), (std::vector<std::string>{"GetSize", "ChangeLock(3,1)", "Flush",
                                                  "ChangeLock(1,2)", "GetSwapContentContext",
                                                  "ChangeLock(2,1)"}));
  EXPECT_EQ(a->Calls(), (std::vector<std::string>{"GetSize", "ChangeLock(3,1)", "Flush",
                                                  "ChangeLock(1,2)", "SwapContent(context)",
                                                  "ChangeLock(2,1)"}));

  // The stored files of the store refuse to describe their content: the
  // initiator ends with the target's error, the target with none.
  b->faults["GetSwapContentContext"] = Testing::TestError(0x4000e);
  initiator->IOCTL(swap.header);
  EXPECT_EQ(initiator->TakeError().Code(), 0x4000eu);
  EXPECT_FALSE(target->HasError());
  EXPECT_EQ(b->Calls().back(), "ChangeLock(2,1)");
}

// ---- Over stored files of the local S3 server ------------------------------

class StorageAdapterServerTest : public Testing::StorageServerTest {};

TEST_F(StorageAdapterServerTest, WritesOnlyAtTheEnd) {
  std::unique_ptr<rio_file> file = MakeRIOFile(environment_, Path("w"), false, true);
  uint64_t done = 99;
  file->Write("abc", 3, &done);  // position 0 of an empty file
  EXPECT_EQ(done, 3u);
  file->Seek(0);
  file->Write("x", 1, &done);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(Code(*file), 0x40003u);
  EXPECT_STREQ(file->GetError().Location().function, "Write");
  file->TakeError();
  EXPECT_EQ(file->SeekEnd(0), 3u);
  file->Write("defg", 4, &done);
  EXPECT_EQ(file->SeekRelative(0), 7u);
  file->SeekRelative(-2);
  file->Write("h", 1, &done);
  EXPECT_EQ(file->TakeError().Code(), 0x40003u);
  file->Flush();
  EXPECT_FALSE(file->HasError()) << Common::FormatError(file->GetError());
  EXPECT_EQ(file->GetSize(), 7u);
  file.reset();

  std::unique_ptr<ri_file> in = MakeRIFile(environment_, Path("w"), false);
  char buffer[16] = {};
  in->Read(buffer, sizeof buffer, &done);
  EXPECT_EQ(std::string(buffer, done), "abcdefg");
  in->Read(buffer, sizeof buffer, &done);
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(in->HasError());
}

TEST_F(StorageAdapterServerTest, PartialReadAdvancesAndPreadIgnoresThePendingError) {
  Put("r", "0123456789");
  std::shared_ptr<FileLog> log = environment_->Log(Path("r"));
  std::unique_ptr<ri_file> file = MakeRIFile(environment_, Path("r"), false);
  file->Seek(2);
  {
    std::lock_guard<std::mutex> hold(log->mutex);
    log->readLimit = 3;
    log->faults["Read"] = Testing::TestError(0x40001);
  }
  char buffer[8] = {};
  uint64_t done = 0;
  file->Read(buffer, 8, &done);
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(std::string(buffer, 3), "234");
  EXPECT_EQ(Code(*file), 0x40001u);
  {
    std::lock_guard<std::mutex> hold(log->mutex);
    log->readLimit = ~uint64_t{0};
    log->faults.clear();
  }
  // Reads through the pread interface go on; the adapter's error stays.
  get_pread_request pread;
  file->ClearError();
  file->IOCTL(pread.header);
  file->Read(buffer, 1, &done);
  file->SetError(Testing::TestError(0x40001));
  EXPECT_EQ(pread.reader->Pread(buffer, 8, 8, &done), Common::kNoError);
  EXPECT_EQ(std::string(buffer, done), "89");
  EXPECT_EQ(log->Calls().back(), "Read(8,8,1)");
  EXPECT_EQ(Code(*file), 0x40001u);
  file->ClearError();
  EXPECT_EQ(file->SeekRelative(0), 6u);
}

TEST_F(StorageAdapterServerTest, AsyncReadInPiecesThenOneCompletion) {
  const std::string content = Pattern(5 * kMiB + 17);
  {
    std::unique_ptr<rio_file> writer = MakeRIOFile(environment_, Path("big"), true, true);
    Write(*writer, content.data(), content.size());
    writer->Flush();
    ASSERT_FALSE(writer->HasError()) << Common::FormatError(writer->GetError());
  }
  std::unique_ptr<ri_file> file = MakeRIFile(environment_, Path("big"), false);
  struct Case {
    int64_t offset, size;
    std::vector<std::pair<int64_t, uint64_t>> pieces;
    uint32_t code;
  } cases[] = {
      {0, 5 * kMiB, {{0, 2 * kMiB}, {2 * kMiB, 2 * kMiB}, {4 * kMiB, kMiB}}, 0},
      {5 * kMiB, kMiB, {{5 * kMiB, 17}}, 0},  // up to the end
      {6 * kMiB, 10, {}, 0},                  // past the end
      {3, 0, {}, 0},
      {0, -1, {}, 0x4001f},
      {-1, 10, {}, 0x4001f},
  };
  for (const Case& c : cases) {
    AsyncReadSink sink;
    read_async_ioctl read;
    read.offset = c.offset;
    read.size = c.size;
    read.callback = &sink;
    file->IOCTL(read.header);
    EXPECT_FALSE(file->HasError());
    EXPECT_EQ(sink.Wait().Code(), c.code) << c.offset << "+" << c.size;
    std::lock_guard<std::mutex> hold(sink.mutex_);
    EXPECT_EQ(sink.completions_, 1);
    EXPECT_EQ(sink.pieces_, c.pieces) << c.offset << "+" << c.size;
    if (!c.pieces.empty()) {
      EXPECT_EQ(sink.bytes_, content.substr(c.offset, sink.bytes_.size()));
    }
  }
  // A receiver that fails ends the read; it still hears one completion.
  {
    AsyncReadSink sink;
    sink.refuseData_ = true;
    read_async_ioctl read;
    read.size = 5 * kMiB;
    read.callback = &sink;
    file->IOCTL(read.header);
    EXPECT_EQ(sink.Wait().Code(), 0x40004u);
    std::lock_guard<std::mutex> hold(sink.mutex_);
    EXPECT_EQ(sink.completions_, 1);
  }
  // The file stays alive for a read that outlives its adapter.
  AsyncReadSink sink;
  read_async_ioctl read;
  read.size = 3 * kMiB;
  read.callback = &sink;
  file->IOCTL(read.header);
  file.reset();
  EXPECT_TRUE(sink.Wait().Succeeded());
  EXPECT_EQ(sink.bytes_, content.substr(0, 3 * kMiB));
}

}  // namespace
}  // namespace Network::Storage
