// Reads against a store whose answers to ranged GETs are not the range
// asked for, as stores, caches and gateways that ignore or garble Range
// answer: the whole object with 200, another range with 206 and a
// Content-Range that says so, or the bytes asked for under a Content-Range
// that names another range. Whatever the read-ahead limit and the chunk
// size, in order and at random: a read answers 0 only with the file's own
// bytes at its offset, and an answer that is not the range asked for fails
// the read as corrupted; honest answers read every byte.
#include <random>
#include <string>
#include <vector>

#include "network/storage/backend/rio_dir/qelfs_host_fixture.h"

namespace {

using Network::Storage::S3::Testing::RecordingProxy;

constexpr uint32_t kCorrupted = 0x4000d;

struct Layout {
  const char* what;
  uint32_t chunkSize;
  uint64_t fileSize;
  uint64_t readSize;  // of the reads in order
  int randomReads;
  std::vector<int> maxParallelReads;
};

// Chunks above the read-ahead's 8 MiB transfer make a transfer start part
// way into each object even in order; small chunks keep the random reads
// cheap, each opening a stream at its own offset. Direct reads do not
// depend on the chunk size: the small chunks show them.
const Layout kLayouts[] = {
    {"16 MiB chunks", 16u << 20, (17u << 20) + 37, 3000000, 3, {1, 4}},
    {"256 KiB chunks", 256u << 10, 1300037, 300000, 10, {0, 1, 4}},
};

constexpr const char* kAnswers[] = {"honest", "whole", "shifted", "relabelled"};

struct Tally {
  int good = 0;
  int refused = 0;
  std::vector<std::string> wrong;  // what went wrong, for the message
};

class QelfsRangeAnswersTest : public QelfsS3Test {
 protected:
  // One read through a handle of `path` reopened after every failure (a
  // failed read leaves its handle failed), checked against `file`.
  class Reader {
   public:
    Reader(QelfsRangeAnswersTest& test, const qelfs_mount_t& record, const std::string& file)
        : test_(test), record_(record), file_(file) {
      Open();
    }
    ~Reader() { Close(); }

    void Read(uint64_t offset, uint64_t size, Tally& tally) {
      if (!open_) Open();
      std::string bytes(size, '\0');
      uint64_t done = 0;
      const int status =
          test_.Call(record_, record_.ops->read, fh_, static_cast<void*>(bytes.data()), size, offset, &done);
      const std::string at = "at " + std::to_string(offset) + "+" + std::to_string(size) + ": ";
      if (status != 0) {
        ++tally.refused;
        if (static_cast<uint32_t>(status) != kCorrupted) tally.wrong.push_back(at + "status " + std::to_string(status));
        Close();
        return;
      }
      const std::string expected = file_.substr(offset, size);
      bytes.resize(done);
      if (bytes == expected) {
        ++tally.good;
      } else {
        tally.wrong.push_back(at + "answered 0 with " + std::to_string(done) + " bytes, not the file's");
      }
    }

   private:
    void Open() {
      open_ = test_.Call(record_, record_.ops->open, "f", uint32_t{QELFS_O_READ | QELFS_O_NO_SHARE_LOCK}, &fh_) == 0;
      EXPECT_TRUE(open_);
    }
    void Close() {
      if (open_) {
        EXPECT_EQ(test_.Call(record_, record_.ops->close, fh_), 0);
      }
      open_ = false;
    }

    QelfsRangeAnswersTest& test_;
    const qelfs_mount_t& record_;
    const std::string& file_;
    uint64_t fh_ = 0;
    bool open_ = false;
  };

  std::string ClientSettings(const Layout& layout, int maxParallelReads) {
    return "<FileChunkSize>" + std::to_string(layout.chunkSize) + "</FileChunkSize><MaxParallelReads>" +
           std::to_string(maxParallelReads) + "</MaxParallelReads>";
  }
};

TEST_F(QelfsRangeAnswersTest, AReadAnswersOnlyTheBytesItsFileHoldsThere) {
  RecordingProxy proxy(*server_, "ranges");
  for (const Layout& layout : kLayouts) {
    // Written through the proxy, which keeps the objects' bytes to answer
    // with another range of them.
    const std::string file = Pattern(layout.fileSize, layout.chunkSize % 251);
    home_ = "/home" + std::to_string(layout.chunkSize);
    {
      qelfs_mount_t writer{};
      ASSERT_EQ(Mount(Settings(EndpointXml(proxy.Host()), "S3Settings", "writer.xml", ClientSettings(layout, 4)),
                      &writer),
                0);
      ASSERT_EQ(WriteFile(writer, "f", file), 0);
      ASSERT_EQ(Unmount(&writer), 0);
    }
    for (const int maxParallelReads : layout.maxParallelReads) {
      qelfs_mount_t record{};
      ASSERT_EQ(Mount(Settings(EndpointXml(proxy.Host()), "S3Settings", "reader.xml",
                               ClientSettings(layout, maxParallelReads)),
                      &record),
                0);
      for (const char* answer : kAnswers) {
        SCOPED_TRACE(std::string(layout.what) + ", MaxParallelReads " + std::to_string(maxParallelReads) +
                     ", answers " + answer);
        const size_t changedBefore = proxy.Changed();
        proxy.AnswerRanges(answer);
        Tally inOrder;
        Tally atRandom;
        {
          Reader reader(*this, record, file);
          for (uint64_t offset = 0; offset < file.size(); offset += layout.readSize)
            reader.Read(offset, std::min(layout.readSize, file.size() - offset), inOrder);
        }
        {
          // Long enough to open a read-ahead stream at their own offset.
          std::mt19937_64 random(layout.chunkSize + maxParallelReads);
          std::uniform_int_distribution<uint64_t> offsets(0, file.size() - 1);
          std::uniform_int_distribution<uint64_t> sizes(layout.chunkSize / 8, layout.chunkSize / 2);
          Reader reader(*this, record, file);
          for (int i = 0; i < layout.randomReads; ++i) {
            const uint64_t offset = offsets(random);
            reader.Read(offset, std::min(sizes(random), file.size() - offset), atRandom);
          }
        }
        proxy.AnswerRanges("");
        EXPECT_TRUE(inOrder.wrong.empty()) << inOrder.wrong.size() << " in order, first " << inOrder.wrong.front();
        EXPECT_TRUE(atRandom.wrong.empty()) << atRandom.wrong.size() << " at random, first " << atRandom.wrong.front();
        if (std::string(answer) == "honest") {
          EXPECT_EQ(inOrder.refused + atRandom.refused, 0);
        } else {
          // The store did answer so, and a read met it.
          EXPECT_GT(proxy.Changed(), changedBefore);
          EXPECT_GT(inOrder.refused + atRandom.refused, 0);
        }
      }
      ASSERT_EQ(Unmount(&record), 0);
    }
  }
}

}  // namespace
