// Read handles left open part way through a file with chunks above the
// read-ahead's 8 MiB, as a file server's clients leave them: however many
// sit idle, every other call of the library answers, in the same mount and
// in another, and each idle handle later reads on to the end with the
// file's own bytes.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "network/storage/backend/rio_dir/qelfs_host_fixture.h"

namespace {

constexpr uint64_t kMiB = 1 << 20;
constexpr int kIdleHandles = 40;
// Far more than any answer needs here; a call without an answer by then is
// one that waits for a thread the idle handles hold.
constexpr auto kAnswerWithin = std::chrono::seconds(30);
constexpr int kNoAnswer = -4;

// Calls run on a thread of their own, so that a call that never answers is
// a failure the test reports, not a test that hangs. The thread ends once
// its calls answer; the destructor waits for that.
class Background {
 public:
  explicit Background(std::function<int()> calls)
      : thread_([this, calls = std::move(calls)] {
          status_ = calls();
          ended_.Set();
        }) {}
  ~Background() { thread_.join(); }

  // The calls' status, or kNoAnswer when they have not ended by `deadline`.
  int StatusBy(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return ended_.Wait(static_cast<uint32_t>(std::max<int64_t>(left.count(), 0))) ? status_.load() : kNoAnswer;
  }

 private:
  Common::Event ended_{true, false};
  std::atomic<int> status_{-1};
  std::thread thread_;
};

std::chrono::steady_clock::time_point Deadline() { return std::chrono::steady_clock::now() + kAnswerWithin; }

class QelfsIdleReadersTest : public QelfsS3Test {
 protected:
  // Reads [offset, offset + size) through `fh` into `bytes`: 0, or the
  // read's status, or -3 when it gave other bytes than `file` holds there.
  int ReadChecked(const qelfs_mount_t& record, uint64_t fh, const std::string& file, uint64_t offset,
                  uint64_t size) {
    std::string bytes(size, '\0');
    uint64_t done = 0;
    const int status = Call(record, record.ops->read, fh, static_cast<void*>(bytes.data()), size, offset, &done);
    if (status != 0) return status;
    return done == size && bytes.compare(0, size, file, offset, size) == 0 ? 0 : -3;
  }

  // Reads on from `offset` through `fh` to the end of `file` and one read
  // past it, in reads of `piece`; as ReadChecked.
  int ReadToEnd(const qelfs_mount_t& record, uint64_t fh, const std::string& file, uint64_t offset,
                uint64_t piece) {
    std::string bytes(piece, '\0');
    for (;;) {
      uint64_t done = 0;
      const int status = Call(record, record.ops->read, fh, static_cast<void*>(bytes.data()), piece, offset, &done);
      if (status != 0) return status;
      if (done != std::min<uint64_t>(piece, file.size() - offset)) return -3;
      if (done == 0) return 0;
      if (bytes.compare(0, done, file, offset, done) != 0) return -3;
      offset += done;
    }
  }
};

// Per chunk size, 40 handles each read a stretch whose read-ahead fetches
// more than 8 MiB of a chunk (a 32 MiB chunk from its middle on, and the
// chunk after it; a 16 MiB chunk from its start) and then sit idle. While
// they do, a further handle reads the same stretch and the last MiB, and a
// mount of another bucket writes and syncs a small file: all answer. Each
// idle handle then reads on to the end of the file.
TEST_F(QelfsIdleReadersTest, IdleReadHandlesLeaveEveryOtherCallAnswering) {
  struct Case {
    uint32_t chunkSize;
    uint64_t fileSize;
    uint64_t readOffset;
    uint64_t readLength;
  };
  const Case cases[] = {
      {32 * kMiB, 44 * kMiB, 16 * kMiB, 4 * kMiB},
      {16 * kMiB, 20 * kMiB, 0, 2 * kMiB},
  };

  const std::string ownBucket = bucket_;
  bucket_ = Network::Storage::S3::Testing::RandomBucketName("qel-other-");
  const std::string otherSettings = Settings("", "S3Settings", "other.xml");
  bucket_ = ownBucket;
  qelfs_mount_t other{};
  ASSERT_EQ(Mount(otherSettings, &other), 0);
  const std::string small = Pattern(300000, 5);

  for (const Case& c : cases) {
    SCOPED_TRACE("chunk size " + std::to_string(c.chunkSize));
    // Two transfers at most per handle keep the idle handles' read-ahead,
    // 40 x 2 x 8 MiB, within what the sanitizer builds can hold.
    const std::string settings =
        Settings("", "S3Settings", "big.xml",
                 "<FileChunkSize>" + std::to_string(c.chunkSize) + "</FileChunkSize><MaxParallelReads>2</MaxParallelReads>");
    qelfs_mount_t mount{};
    ASSERT_EQ(Mount(settings, &mount), 0);
    const std::string file = Pattern(c.fileSize, c.chunkSize >> 20);
    const std::string name = "big" + std::to_string(c.chunkSize >> 20);
    ASSERT_EQ(WriteFile(mount, name.c_str(), file), 0);

    // Opened and read one after another; a read with no answer ends the
    // opening: the threads it waits for are held.
    struct Idle {
      uint64_t fh = 0;
      bool opened = false;
      std::unique_ptr<Background> first;
    };
    std::vector<Idle> idle(kIdleHandles);
    size_t started = 0;
    while (started < idle.size()) {
      Idle& handle = idle[started++];
      handle.first = std::make_unique<Background>([&] {
        const int status = Call(mount, mount.ops->open, name.c_str(), uint32_t{QELFS_O_READ}, &handle.fh);
        handle.opened = status == 0;
        return status != 0 ? status : ReadChecked(mount, handle.fh, file, c.readOffset, c.readLength);
      });
      const int status = handle.first->StatusBy(Deadline());
      EXPECT_EQ(status, 0) << "idle handle " << started << (status == kNoAnswer ? ": no answer within 30 s" : "");
      if (status != 0) break;
    }

    // What must answer while the handles sit idle, all started at once.
    uint64_t probe = 0;
    Background sameMount([&] {
      int status = Call(mount, mount.ops->open, name.c_str(), uint32_t{QELFS_O_READ}, &probe);
      if (status == 0) status = ReadChecked(mount, probe, file, c.readOffset, c.readLength);
      if (status == 0) status = ReadChecked(mount, probe, file, c.fileSize - kMiB, kMiB);
      return status;
    });
    uint64_t written = 0;
    Background otherMount([&] {
      int status = Call(other, other.ops->open, "small", uint32_t{QELFS_O_WRITE | QELFS_O_CREATE | QELFS_O_TRUNCATE},
                        &written);
      if (status == 0) status = Append(other, written, small);
      if (status == 0) status = Call(other, other.ops->sync, written);
      return status;
    });
    const auto deadline = Deadline();
    EXPECT_EQ(sameMount.StatusBy(deadline), 0) << "further handle in the same mount (" << kNoAnswer << ": no answer)";
    EXPECT_EQ(otherMount.StatusBy(deadline), 0) << "write and sync in another mount (" << kNoAnswer << ": no answer)";

    // Each idle handle reads on from where it stopped, all at once.
    std::vector<std::function<void()>> readers;
    std::atomic<int> failedReaders{0};
    for (size_t i = 0; i < started; ++i) {
      if (idle[i].first->StatusBy(std::chrono::steady_clock::now()) != 0) continue;
      readers.push_back([&, i] {
        if (ReadToEnd(mount, idle[i].fh, file, c.readOffset + c.readLength, 4 * kMiB) != 0) ++failedReaders;
      });
    }
    RunTogether(readers);
    EXPECT_EQ(failedReaders.load(), 0);

    for (size_t i = 0; i < started; ++i) {
      idle[i].first.reset();  // waits for a first read that answered late
      if (idle[i].opened) {
        EXPECT_EQ(Call(mount, mount.ops->close, idle[i].fh), 0);
      }
    }
    EXPECT_EQ(sameMount.StatusBy(Deadline()), 0);
    EXPECT_EQ(otherMount.StatusBy(Deadline()), 0);
    if (probe != 0) {
      EXPECT_EQ(Call(mount, mount.ops->close, probe), 0);
    }
    if (written != 0) {
      EXPECT_EQ(Call(other, other.ops->close, written), 0);
    }
    EXPECT_TRUE(ReadFile(other, "small") == small);
    EXPECT_EQ(Unmount(&mount), 0);
  }
  EXPECT_EQ(Unmount(&other), 0);
}

}  // namespace
