// Stored files against the local S3 server, with what reached the store
// checked by an independent client (botocore). Skipped without Swift.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <random>
#include <thread>

#include "core/common/error_codes.h"
#include "core/network/storage/common/rest/file_properties.h"
#include "support/peak_memory.h"
#include "tests/network/storage/common/rest/rest_file_fixture.h"

namespace Network::Storage::Testing {
namespace {

// --- Appending and flushing ---

class AppendFlushTest : public RestFileTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(AppendFlushTest, TenMiBLayoutMetadataAndTail) {
  Guarded([&] {
    Store store(*server_, Settings(GetParam(), 4));
    std::vector<uint8_t> data = Pattern(10 * kMiB, 7);
    {
      std::shared_ptr<RestFile> file = store.Open(bucket_, "ten");
      // Odd pieces cross the chunk boundaries inside one Append.
      for (uint64_t at = 0; at < data.size();) {
        uint64_t n = std::min<uint64_t>(1234567, data.size() - at);
        file->Append(data.data() + at, n);
        at += n;
      }
      file->Flush();
      std::shared_ptr<FileProperties> properties = file->GetProperties();
      const std::string chunks = properties->GetChunks();
      ASSERT_EQ(chunks.rfind(bucket_ + "/", 0), 0u) << chunks;
      const std::string set = chunks.substr(bucket_.size() + 1);

      std::string head = Head("ten");
      EXPECT_EQ(Field(head, "length"), std::to_string(4 * kMiB));
      EXPECT_EQ(Field(head, "vorlanesize"), std::to_string(10 * kMiB));
      EXPECT_EQ(Field(head, "vorlanephysicalsize"), std::to_string(10 * kMiB));
      EXPECT_EQ(Field(head, "vorlanechunksize"), "4194304");
      EXPECT_EQ(Field(head, "vorlanechunks"), chunks);
      const std::string first = set + "/0000000000400000", second = set + "/0000000000800000";
      EXPECT_EQ(List(bucket_, set + "/"), (std::vector<std::string>{first, second}));
      std::string chunk = Head(first);
      EXPECT_EQ(Field(chunk, "length"), std::to_string(4 * kMiB));
      EXPECT_EQ(Field(chunk, "vorlanenode"), bucket_ + "/ten");
      EXPECT_EQ(Field(Head(second), "length"), std::to_string(2 * kMiB));
      EXPECT_TRUE(Objects(bucket_, {"ten", first, second}) == data);

      // One more byte: the 2 MiB tail object is written again, whole.
      data.push_back(0x5a);
      file->Append(&data.back(), 1);
      file->Flush();
      EXPECT_EQ(Field(Head(second), "length"), std::to_string(2 * kMiB + 1));
      EXPECT_EQ(Field(Head("ten"), "vorlanesize"), std::to_string(10 * kMiB + 1));
      EXPECT_TRUE(Objects(bucket_, {"ten", first, second}) == data);

      // Nothing new: nothing is sent.
      store.recorder->Take();
      file->Flush();
      EXPECT_TRUE(store.recorder->Take().empty());
    }
    std::shared_ptr<RestFile> reader = store.Open(bucket_, "ten");
    EXPECT_EQ(reader->GetSize(), data.size());
    EXPECT_TRUE(ReadAll(*reader, data.size(), 3 * kMiB / 2) == data);
  });
}

INSTANTIATE_TEST_SUITE_P(MaxParallelWrites, AppendFlushTest, ::testing::Values(0u, 1u, 4u));

TEST_F(RestFileTest, UnflushedBytesAreDroppedWhenTheFileIsGivenUp) {
  Guarded([&] {
    Store store(*server_, Settings(1, 0));
    std::vector<uint8_t> data = Pattern(4 * kMiB, 3);
    std::shared_ptr<RestFile> file = store.Open(bucket_, "given-up");
    file->Append(data.data(), data.size());
    store.recorder->Take();
    file->AbortIncompleteOperations();
    for (const std::string& request : store.recorder->Take())
      EXPECT_NE(request.rfind("PUT", 0), 0u) << request;
    EXPECT_EQ(Field(Head("given-up"), "vorlanesize"), "0");
    // A file given up takes no more bytes rather than waiting for permits.
    EXPECT_EQ(ErrorCode([&] { file->Append(data.data(), 1); }), Common::FileError::kCanceled.code);
  });
}

TEST_F(RestFileTest, AppendingToAnExistingHeadReadsItBackAndRewritesItWhole) {
  Guarded([&] {
    std::vector<uint8_t> data = Pattern(3 * kMiB, 5);
    PutLocal("plain", data, "");  // written without this system's metadata
    Store store(*server_, Settings(1, 0));
    std::shared_ptr<RestFile> file = store.Open(bucket_, "plain");
    std::vector<uint8_t> more = Pattern(2 * kMiB, 6);
    file->Append(more.data(), more.size());
    file->Flush();
    data.insert(data.end(), more.begin(), more.end());
    std::string chunks = file->GetProperties()->GetChunks();
    std::string set = chunks.substr(bucket_.size() + 1);
    EXPECT_EQ(Field(Head("plain"), "length"), std::to_string(4 * kMiB));
    EXPECT_TRUE(Objects(bucket_, {"plain", set + "/0000000000400000"}) == data);
  });
}

TEST_F(RestFileTest, ANonAsciiNameGrowsPastSeveralChunks) {
  Guarded([&] {
    Store store(*server_, Settings(2, 2, kMiB));
    const std::string key = "d\xc3\xa9j\xc3\xa0 vu \xe2\x82\xac";
    std::vector<uint8_t> data = Pattern(3 * kMiB + 12345, 11);
    std::shared_ptr<RestFile> file = store.Open(bucket_, key);
    file->Append(data.data(), data.size());
    file->Flush();
    std::string set = file->GetProperties()->GetChunks().substr(bucket_.size() + 1);
    std::vector<std::string> chunks = List(bucket_, set + "/");
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(Field(Head(chunks[0]), "vorlanenode"),
              UrlEncode(bucket_ + "/" + key, false));
    chunks.insert(chunks.begin(), key);
    EXPECT_TRUE(Objects(bucket_, chunks) == data);
  });
}

TEST_F(RestFileTest, AppendFailsWhenTheHeadVanishedAfterOpening) {
  Guarded([&] {
    std::vector<uint8_t> data = Pattern(1000, 2);
    Store store(*server_, Settings(1, 0));
    {
      std::shared_ptr<RestFile> writer = store.Open(bucket_, "vanishing");
      writer->Append(data.data(), data.size());
      writer->Flush();
    }
    std::shared_ptr<RestFile> file = store.Open(bucket_, "vanishing");
    EXPECT_EQ(file->GetSize(), data.size());
    EXPECT_EQ(Check("delete " + bucket_ + " vanishing"), "");
    EXPECT_EQ(ErrorCode([&] {
                file->Append(data.data(), 10);
                file->Flush();
              }),
              Common::FileError::kNotFound.code);
    // Nothing was written back in its place.
    EXPECT_EQ(Field(Head("vanishing"), "status"), "404");
  });
}

TEST_F(RestFileTest, ARefreshNeverMovesTheStoredSizeBack) {
  Guarded([&] {
    ClientSettings settings = Settings(1, 0, kMiB);
    settings.MetadataUpdateInterval = 20;
    Store store(*server_, settings);
    std::vector<uint8_t> data = Pattern(kMiB + kMiB / 2, 9);
    std::shared_ptr<RestFile> file = store.Open(bucket_, "refreshed");
    file->Append(data.data(), data.size());
    file->Flush();  // size 1.5 MiB, the buffer still starts at 1 MiB
    // Give the refresh many turns: each one that ran would rewrite the head.
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ASSERT_EQ(Field(Head("refreshed"), "vorlanesize"), std::to_string(data.size()));
    }
  });
}

// --- Reading ---

class ReadLayoutTest : public RestFileTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ReadLayoutTest, AFileLaidOutByAnotherClientReadsLikeItsObjects) {
  Guarded([&] {
    // Head of 300000 bytes, chunks at 300000 (to 1 MiB), 1 MiB and 2 MiB.
    const uint64_t head = 300000, size = 2 * kMiB + 500000;
    std::vector<uint8_t> data = Pattern(size, 13);
    const std::string set = "set-" + std::to_string(GetParam());
    const std::string meta = "vorlanechunks=" + bucket_ + "/" + set +
                             " vorlanechunksize=1048576 vorlanesize=" + std::to_string(size) +
                             " vorlanephysicalsize=" + std::to_string(size);
    auto slice = [&](uint64_t from, uint64_t to) {
      return std::vector<uint8_t>(data.begin() + from, data.begin() + to);
    };
    PutLocal("laid", slice(0, head), meta);
    PutLocal(set + "/00000000000493E0", slice(head, kMiB), "");
    PutLocal(set + "/0000000000100000", slice(kMiB, 2 * kMiB), "");
    PutLocal(set + "/0000000000200000", slice(2 * kMiB, size), "");

    Store store(*server_, Settings(1, GetParam()));
    std::shared_ptr<RestFile> file = store.Open(bucket_, "laid");
    store.recorder->Take();
    EXPECT_TRUE(ReadAll(*file, size, 200000) == data);
    if (GetParam() > 0) {
      // Read ahead, each object is fetched once, also when a transfer
      // finished before all its bytes were taken.
      std::vector<std::string> requests = store.recorder->Take();
      EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                              [](const std::string& r) { return r.rfind("GET", 0) == 0; }),
                4);
    }
    EXPECT_TRUE(ReadAll(*file, size, kMiB) == data);

    struct Case {
      uint64_t offset, length, expected;
    } cases[] = {
        {head - 10, 20, 20},             // across the head's end
        {size - 10, 100, 10},            // past the end of the file
        {kMiB - 1, 2, 2},                // across two chunk objects
        {size, 5, 0},                    // at the end
    };
    for (const Case& c : cases) {
      std::vector<uint8_t> out(c.length);
      uint64_t done = 99;
      file->Read(c.offset, out.data(), c.length, done, 1);
      ASSERT_EQ(done, c.expected) << c.offset;
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + done, data.begin() + c.offset)) << c.offset;
    }

    // A chunk gone below the size is no stretch the file never wrote: its
    // file was removed or replaced, and no read answers zeros for it.
    EXPECT_EQ(Check("delete " + bucket_ + " " + set + "/0000000000100000"), "");
    std::shared_ptr<RestFile> again = store.Open(bucket_, "laid");
    std::vector<uint8_t> out(300000);
    uint64_t done = 0;
    EXPECT_EQ(ErrorCode([&] { again->Read(kMiB - 1000, out.data(), out.size(), done, 0); }),
              Common::FileError::kChanged.code);
  });
}

INSTANTIATE_TEST_SUITE_P(MaxParallelReads, ReadLayoutTest, ::testing::Values(0u, 4u));

// A handle held open while another one removes or replaces its file: every
// read answers the bytes of the file it opened, or fails. Through direct
// reads and through read-ahead, whose reader must not take a byte of
// another file's head before the answer's metadata was looked at.
class StaleReadTest : public RestFileTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(StaleReadTest, AHandleReadsOnlyTheFileItOpened) {
  Guarded([&] {
    constexpr uint64_t kSize = 300000;
    const std::vector<uint8_t> mine = Pattern(kSize, 51), theirs = Pattern(kSize, 52);
    Store store(*server_, Settings(1, GetParam(), 65536));
    auto write = [&](const std::string& key, const std::vector<uint8_t>& bytes) {
      std::shared_ptr<RestFile> writer = store.Open(bucket_, key);
      writer->Append(bytes.data(), bytes.size());
      writer->Flush();
    };
    const uint32_t kGone = Common::FileError::kNotFound.code, kChanged = Common::FileError::kChanged.code;
    struct Case {
      const char* name;
      std::function<void(const std::string&)> change;
      uint32_t head, chunk;  // the error of a read in the head, in a chunk; 0: its own bytes
    } cases[] = {
        {"removed", [&](const std::string& key) { store.Open(bucket_, key)->Remove(); }, kGone, kChanged},
        {"re-created",
         [&](const std::string& key) {
           store.Open(bucket_, key)->Remove();
           write(key, theirs);
         },
         kChanged, kChanged},
        {"re-created within its head",
         [&](const std::string& key) {
           store.Open(bucket_, key)->Remove();
           write(key, std::vector<uint8_t>(theirs.begin(), theirs.begin() + 1000));
         },
         kChanged, kChanged},
        {"renamed over",
         [&](const std::string& key) {
           write(key + "-other", theirs);
           store.Open(bucket_, key + "-other")->Rename(bucket_, key);
         },
         kChanged, kChanged},
        // Its chunks stay: they are still this file's bytes.
        {"head overwritten by another client",
         [&](const std::string& key) {
           PutLocal(key, std::vector<uint8_t>(theirs.begin(), theirs.begin() + 65536), "");
         },
         kChanged, 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string key = std::string("held-") + c.name;
      write(key, mine);
      std::shared_ptr<RestFile> reader = store.Open(bucket_, key);
      ASSERT_EQ(reader->GetSize(), kSize);
      c.change(key);
      for (uint64_t offset : {uint64_t{0}, uint64_t{200000}}) {
        std::vector<uint8_t> out(20000);
        uint64_t done = 0;
        const uint32_t code = ErrorCode([&] { reader->Read(offset, out.data(), out.size(), done, 0); });
        EXPECT_EQ(code, offset == 0 ? c.head : c.chunk) << offset;
        if (code == 0) {
          ASSERT_EQ(done, out.size());
          EXPECT_TRUE(std::equal(out.begin(), out.end(), mine.begin() + offset)) << offset;
        }
      }
    }
  });
}

INSTANTIATE_TEST_SUITE_P(MaxParallelReads, StaleReadTest, ::testing::Values(0u, 4u));

// A reader of a file within its head while another handle appends far past
// it: the writer's head gains a chunk set and a larger size, and the
// reader's bytes, a prefix of the writer's, still read.
TEST_F(RestFileTest, AnotherHandlesAppendsKeepAReadersPrefix) {
  Guarded([&] {
    const std::vector<uint8_t> data = Pattern(300000, 53);
    Store store(*server_, Settings(1, 4, 65536));
    std::shared_ptr<RestFile> writer = store.Open(bucket_, "growing");
    writer->Append(data.data(), 1000);
    writer->Flush();
    std::shared_ptr<RestFile> reader = store.Open(bucket_, "growing");
    ASSERT_EQ(reader->GetSize(), 1000u);
    writer->Append(data.data() + 1000, data.size() - 1000);
    writer->Flush();
    EXPECT_FALSE(writer->GetProperties()->GetChunks().empty());
    std::vector<uint8_t> out(1000);
    uint64_t done = 0;
    reader->Read(0, out.data(), out.size(), done, 0);
    ASSERT_EQ(done, out.size());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
  });
}

// Before any flush the recorded size lags behind: the head's upload records
// its own length, later chunks record nothing. Every appended byte still
// reads back, from the chunks already stored and from the buffer.
TEST_F(RestFileTest, ReadsWhileAppendingServeEveryAppendedByte) {
  Guarded([&] {
    Store store(*server_, Settings(4, 4, kMiB));
    std::vector<uint8_t> data = Pattern(3 * kMiB + 7, 17);
    std::shared_ptr<RestFile> file = store.Open(bucket_, "growing");
    file->Append(data.data(), 100);
    std::vector<uint8_t> out(100);
    uint64_t done = 0;
    file->Read(0, out.data(), out.size(), done, 0);
    ASSERT_EQ(done, 100u);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));

    file->Append(data.data() + 100, data.size() - 100);
    EXPECT_TRUE(ReadAll(*file, data.size(), kMiB / 2) == data);
    // Direct reads in pieces that cross every object boundary.
    out.assign(data.size(), 0);
    for (uint64_t at = 0; at < data.size();) {
      file->Read(at, out.data() + at, std::min<uint64_t>(300001, data.size() - at), done, 1);
      ASSERT_EQ(done, std::min<uint64_t>(300001, data.size() - at)) << at;
      at += done;
    }
    EXPECT_TRUE(out == data);
    file->Read(data.size(), out.data(), 10, done, 1);
    EXPECT_EQ(done, 0u);

    file->Flush();
    EXPECT_TRUE(ReadAll(*file, data.size(), kMiB / 2) == data);
  });
}

TEST_F(RestFileTest, ConcurrentFlushRefreshAndReadsGetTheAppendedBytes) {
  ClientSettings settings = Settings(4, 4, kMiB);
  settings.MetadataUpdateInterval = 5;
  Store store(*server_, settings);
  std::vector<uint8_t> data = Pattern(6 * kMiB, 19);
  std::shared_ptr<RestFile> file = store.Open(bucket_, "busy");
  // The first append creates the head: a read before it would rightly find
  // no file at all.
  Guarded([&] {
    file->Append(data.data(), kMiB / 2);
    file->Flush();
  });
  std::atomic<uint64_t> appended{kMiB / 2};
  std::atomic<bool> written{false};
  auto writer = std::async(std::launch::async, [&] {
    Guarded([&] {
      for (uint64_t at = kMiB / 2; at < data.size(); at += kMiB / 2) {
        file->Append(data.data() + at, kMiB / 2);
        appended = at + kMiB / 2;
        // Between flushes several chunks are stored beyond the recorded size.
        if (at % (3 * kMiB) == 0) file->Flush();
      }
      file->Flush();
    });
    written = true;
  });
  auto reader = std::async(std::launch::async, [&] {
    Guarded([&] {
      std::vector<uint8_t> out(kMiB / 4);
      for (uint64_t i = 0; i < 40 || !written; ++i) {
        // Bytes appended before the read began are all served, wherever
        // they are: in the store below the recorded size, in chunks stored
        // beyond it, or in the buffer.
        const uint64_t known = appended;
        const uint64_t offset = i * 393216 % known;
        uint64_t got = 0;
        file->Read(offset, out.data(), out.size(), got, i % 2);
        if (offset < known) {
          EXPECT_GE(got, std::min<uint64_t>(out.size(), known - offset)) << offset;
        }
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + got, data.begin() + offset)) << offset;
      }
    });
  });
  for (auto* task : {&writer, &reader}) {
    if (task->wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
      ADD_FAILURE() << "flush, refresh and reads did not finish";
      fflush(nullptr);
      _exit(1);  // the stuck threads would keep the test from ending
    }
  }
  Guarded([&] { EXPECT_TRUE(ReadAll(*file, data.size(), kMiB) == data); });
}

// A size near 2^64 written by another client: the last chunk stretch ends
// past 2^64. A read there stays inside the caller's buffer (a heap block of
// exactly its length, so AddressSanitizer sees a byte past it), whether the
// size is refused as malformed or the missing chunk reads as zeros.
TEST_F(RestFileTest, AReadNearTheLargestSizeStaysInsideTheCallersBuffer) {
  Guarded([&] {
    const uint64_t size = ~uint64_t{0} - 1000;
    PutLocal("huge", Pattern(1000, 43),
             "vorlanechunks=" + bucket_ + "/set vorlanechunksize=65536 vorlanesize=" +
                 std::to_string(size) + " vorlanephysicalsize=1000");
    Store store(*server_, Settings(1, 4));
    std::shared_ptr<RestFile> file = store.Open(bucket_, "huge");
    for (uint32_t flag : {1u, 0u}) {
      auto out = std::make_unique<uint8_t[]>(50);
      uint64_t done = 0;
      const uint32_t code = ErrorCode([&] {
        // A window reaching past 2^64 for the read-ahead stream.
        if (flag == 0) file->StartSequentialRead(size - 3000, 64 * kMiB);
        file->Read(size - 3000, out.get(), 50, done, flag);
      });
      if (code != 0) {
        EXPECT_EQ(code, Common::FileError::kCorrupted.code) << flag;
        continue;
      }
      EXPECT_EQ(done, 50u) << flag;
      EXPECT_TRUE(std::all_of(out.get(), out.get() + 50, [](uint8_t b) { return b == 0; }));
    }
  });
}

// A handle's sync after another handle removed or replaced its file: the
// head is rewritten only while it is the one this handle wrote last, so the
// sync fails and the file under the name stays whole. Untouched, syncs in a
// row pass: each one's condition is the entity tag the one before got back.
TEST_F(RestFileTest, ASyncThroughAStaleHandleChangesNoOtherFile) {
  Guarded([&] {
    Store store(*server_, Settings(1, 0, 65536));
    auto write = [&](const std::string& key, const std::vector<uint8_t>& bytes) {
      std::shared_ptr<RestFile> writer = store.Open(bucket_, key);
      writer->Append(bytes.data(), bytes.size());
      writer->Flush();
    };
    // Chunked files, whose size is rewritten by a conditional copy, and
    // files within their head, whose sync uploads the head itself.
    for (const size_t piece : {size_t{70000}, size_t{1000}}) {
      SCOPED_TRACE(piece);
      const std::vector<uint8_t> mine = Pattern(2 * piece, 61), theirs = Pattern(3 * piece, 62);
      struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
        uint32_t code;
      } cases[] = {
          {"untouched", [](const std::string&) {}, 0},
          {"removed", [&](const std::string& key) { store.Open(bucket_, key)->Remove(); },
           Common::FileError::kNotFound.code},
          {"re-created",
           [&](const std::string& key) {
             store.Open(bucket_, key)->Remove();
             write(key, theirs);
           },
           Common::FileError::kChanged.code},
          {"renamed over",
           [&](const std::string& key) {
             write(key + "-other", theirs);
             store.Open(bucket_, key + "-other")->Rename(bucket_, key);
           },
           Common::FileError::kChanged.code},
      };
      for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = std::string("synced-") + c.name + "-" + std::to_string(piece);
        std::shared_ptr<RestFile> file = store.Open(bucket_, key);
        file->Append(mine.data(), piece);
        file->Flush();
        c.change(key);
        EXPECT_EQ(ErrorCode([&] {
                    file->Append(mine.data() + piece, piece);
                    file->Flush();
                  }),
                  c.code);
        if (c.code == 0) {
          EXPECT_TRUE(ReadAll(*store.Open(bucket_, key), mine.size(), 65536) == mine);
        } else if (c.code == Common::FileError::kNotFound.code) {
          EXPECT_EQ(Field(Head(key), "status"), "404");
        } else {
          std::shared_ptr<RestFile> fresh = store.Open(bucket_, key);
          ASSERT_EQ(fresh->GetSize(), theirs.size());
          EXPECT_TRUE(ReadAll(*fresh, theirs.size(), 65536) == theirs);
        }
      }
    }
  });
}

// --- Rename, removal and recovery ---

TEST_F(RestFileTest, RemoveLeavesNoHeadAndNoChunk) {
  Guarded([&] {
    Store store(*server_, Settings(2, 0, kMiB));
    std::vector<uint8_t> data = Pattern(2 * kMiB + 1, 23);
    std::shared_ptr<RestFile> file = store.Open(bucket_, "doomed");
    file->Append(data.data(), data.size());
    file->Flush();
    std::string set = file->GetProperties()->GetChunks().substr(bucket_.size() + 1);
    ASSERT_EQ(List(bucket_, set + "/").size(), 2u);
    store.Open(bucket_, "doomed")->Remove();
    EXPECT_TRUE(List(bucket_, "").empty());
  });
}

TEST_F(RestFileTest, RenameOntoAChunkedTargetDeletesTheTargetsChunks) {
  Guarded([&] {
    Store store(*server_, Settings(1, 0, kMiB));
    std::vector<uint8_t> source = Pattern(kMiB + 5, 29), target = Pattern(3 * kMiB, 31);
    auto write = [&](const std::string& key, const std::vector<uint8_t>& bytes) {
      std::shared_ptr<RestFile> file = store.Open(bucket_, key);
      file->Append(bytes.data(), bytes.size());
      file->Flush();
      return file->GetProperties()->GetChunks().substr(bucket_.size() + 1);
    };
    const std::string sourceSet = write("from", source), targetSet = write("to", target);
    store.Open(bucket_, "from")->Rename(bucket_, "to");

    EXPECT_TRUE(List(bucket_, targetSet + "/").empty());
    EXPECT_EQ(Field(Head("from"), "status"), "404");
    std::string head = Head("to");
    EXPECT_EQ(Field(head, "vorlanechunks"), bucket_ + "/" + sourceSet);
    EXPECT_EQ(Field(head, "vorlanecopyfrom"), "");
    EXPECT_EQ(Field(head, "vorlaneoperationid"), "");
    EXPECT_EQ(Field(head, "vorlanechunkstodelete"), "");
    std::shared_ptr<RestFile> renamed = store.Open(bucket_, "to");
    EXPECT_TRUE(ReadAll(*renamed, source.size(), kMiB) == source);

    // Onto its own name: nothing is sent past reading the properties.
    store.recorder->Take();
    renamed->Rename(bucket_, "to");
    for (const std::string& request : store.recorder->Take())
      EXPECT_EQ(request.rfind("HEAD", 0), 0u) << request;
  });
}

TEST_F(RestFileTest, TruncateEmptiesTheFileAndKeepsItVisible) {
  Guarded([&] {
    Store store(*server_, Settings(1, 0, kMiB));
    std::vector<uint8_t> data = Pattern(2 * kMiB + 3, 37);
    std::shared_ptr<RestFile> file = store.Open(bucket_, "cut");
    file->Append(data.data(), data.size());
    file->Flush();
    std::string set = file->GetProperties()->GetChunks().substr(bucket_.size() + 1);
    std::shared_ptr<RestFile> again = store.Open(bucket_, "cut");
    again->Truncate();
    EXPECT_TRUE(List(bucket_, set + "/").empty());
    std::string head = Head("cut");
    EXPECT_EQ(Field(head, "length"), "0");
    EXPECT_EQ(Field(head, "vorlanesize"), "0");
    EXPECT_EQ(Field(head, "vorlanechunkstodelete"), "");
    EXPECT_EQ(Field(head, "vorlanechunks"), "");
    EXPECT_EQ(store.Open(bucket_, "cut")->GetSize(), 0u);

    // A file opened to be rewritten starts again from its first byte.
    std::shared_ptr<RestFile> rewrite = store.Open(bucket_, "cut", 1);
    rewrite->Append(data.data(), 10);
    rewrite->Flush();
    std::vector<uint8_t> first(data.begin(), data.begin() + 10);
    EXPECT_TRUE(Objects(bucket_, {"cut"}) == first);
  });
}

TEST_F(RestFileTest, RecoveryFinishesMarkedRemovalsAndStaleChunkSets) {
  Guarded([&] {
    Store store(*server_, Settings(1, 0, kMiB));
    std::vector<uint8_t> data = Pattern(kMiB + 10, 41);
    // A removal that stopped after the mark: opening finishes it.
    PutLocal("half-removed", data, "vorlanetodelete=1 vorlanechunks=" + bucket_ +
                                       "/gone vorlanechunksize=1048576 vorlanesize=" +
                                       std::to_string(data.size()) + " vorlanephysicalsize=" +
                                       std::to_string(data.size()));
    EXPECT_EQ(ErrorCode([&] { store.Open(bucket_, "half-removed")->GetSize(); }),
              Common::FileError::kNotFound.code);
    EXPECT_EQ(Field(Head("half-removed"), "status"), "404");

    // A stale chunk set named by the mark is deleted; the file stays.
    const std::string stale = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
    PutLocal(stale + "/0000000000100000", data, "");
    PutLocal(stale + "/0000000000300000", data, "");
    PutLocal("marked", data, "vorlanechunkstodelete=" + bucket_ + "/" + stale);
    EXPECT_EQ(store.Open(bucket_, "marked")->GetSize(), data.size());
    EXPECT_TRUE(List(bucket_, stale + "/").empty());

    // A mark naming the file's own chunk set is not acted on.
    PutLocal("own/0000000000100000", std::vector<uint8_t>(data.begin() + kMiB, data.end()), "");
    PutLocal("self", std::vector<uint8_t>(data.begin(), data.begin() + kMiB),
             "vorlanechunks=" + bucket_ + "/own vorlanechunkstodelete=" + bucket_ +
                 "/own vorlanechunksize=1048576 vorlanesize=" + std::to_string(data.size()) +
               " vorlanephysicalsize=" + std::to_string(data.size()));
    std::shared_ptr<RestFile> self = store.Open(bucket_, "self");
    EXPECT_TRUE(ReadAll(*self, data.size(), kMiB) == data);
    EXPECT_EQ(List(bucket_, "own/").size(), 1u);
  });
}

TEST_F(RestFileTest, OnlyChunkSetsTheStoreCanHoldAreDeleted) {
  Guarded([&] {
    Store store(*server_, Settings(1, 0, kMiB));
    const std::vector<uint8_t> data = Pattern(1000, 43);
    const std::string set = "9a1c0b3e-6d2f-4e7a-8b5c-1d2e3f4a5b6c";
    // Objects of other clients, some with names like chunk objects.
    const std::vector<std::string> bystanders{"0000000000003000", "docs/0000000000001000",
                                              "docs/a.txt", set + "/notes"};
    for (const std::string& key : bystanders) PutLocal(key, data, "");
    PutLocal(set + "/0000000000001000", data, "");
    auto sized = [&](const std::string& mark) {
      return mark + " vorlanechunksize=4096 vorlanesize=5000 vorlanephysicalsize=5000";
    };
    std::vector<std::string> expected = bystanders;
    expected.push_back(set + "/0000000000001000");
    std::sort(expected.begin(), expected.end());

    // Paths of another form, and sets of the right form where the store
    // says no set can be: a bucket name it rejects (400 InvalidBucketName)
    // and a bucket that does not exist (404).
    for (const std::string& base :
         {bucket_, bucket_ + "/docs", "/" + bucket_ + "/docs/", std::string("ab/0f8fad5b-d9cb-469f-a165-70867728950e"),
          NewBucketName("none") + "/" + set}) {
      SCOPED_TRACE(base);
      // A stale mark: the file opens and reads.
      PutLocal("marked", data, "vorlanechunkstodelete=" + base);
      std::shared_ptr<RestFile> marked = store.Open(bucket_, "marked");
      EXPECT_EQ(marked->GetSize(), data.size());
      EXPECT_TRUE(ReadAll(*marked, data.size(), kMiB) == data);
      EXPECT_EQ(Field(Head("marked"), "vorlanechunkstodelete"), "");
      EXPECT_EQ(Check("delete " + bucket_ + " marked"), "");
      // The file's own chunk set: the removal completes.
      PutLocal("removed", data, sized("vorlanechunks=" + base));
      store.Open(bucket_, "removed")->Remove();
      EXPECT_EQ(Field(Head("removed"), "status"), "404");
      // A removal that stopped after its mark: a stat tells the file is
      // gone and leaves the head; an open that may write finishes it.
      PutLocal("removed", data, sized("vorlanetodelete=1 vorlanechunks=" + base));
      EXPECT_EQ(ErrorCode([&] { Stat(store, "removed"); }), Common::FileError::kNotFound.code);
      EXPECT_EQ(Field(Head("removed"), "status"), "200");
      EXPECT_EQ(ErrorCode([&] { store.Open(bucket_, "removed")->GetSize(); }),
                Common::FileError::kNotFound.code);
      EXPECT_EQ(Field(Head("removed"), "status"), "404");
      // A target replaced by a rename.
      PutLocal("target", data, sized("vorlanechunks=" + base));
      PutLocal("source", data, "");
      store.Open(bucket_, "source")->Rename(bucket_, "target");
      EXPECT_EQ(Check("delete " + bucket_ + " target"), "");
      EXPECT_EQ(List(bucket_, ""), expected);
    }

    // A set of this system's form: its chunk objects go, nothing beside.
    PutLocal("marked", data, "vorlanechunkstodelete=" + bucket_ + "/" + set);
    EXPECT_EQ(store.Open(bucket_, "marked")->GetSize(), data.size());
    expected.erase(std::find(expected.begin(), expected.end(), set + "/0000000000001000"));
    expected.push_back("marked");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(List(bucket_, ""), expected);

    // A set that is a bucket of its own goes with its bucket, unless other
    // objects keep the bucket.
    const std::string own = NewBucketName("x").substr(2) + "-0000-4000-8000-000000000000";
    ASSERT_EQ(own.size(), 36u);
    store.environment->CreateContainer(own, true);
    EXPECT_EQ(Check("put " + own + " 0000000000001000 /dev/null"), "");
    EXPECT_EQ(Check("put " + own + " foreign /dev/null"), "");
    PutLocal("alone", data, sized("vorlanechunks=" + own));
    store.Open(bucket_, "alone")->Remove();
    EXPECT_EQ(List(own, ""), std::vector<std::string>{"foreign"});
    EXPECT_EQ(Check("delete " + own + " foreign"), "");
    PutLocal("alone", data, sized("vorlanechunks=" + own));
    store.Open(bucket_, "alone")->Remove();
    EXPECT_EQ(Field(Head("alone"), "status"), "404");
    EXPECT_EQ(Check("list " + own + " ''").rfind("!", 0), 0u) << "the bucket is still there";
  });
}

TEST_F(RestFileTest, HugeRecordedSizesNeitherExhaustMemoryNorKeepAHead) {
  Guarded([&] {
    Store store(*server_, Settings(1, 0));
    const std::vector<uint8_t> data = Pattern(65536, 47);
    const std::string set = "5d3c2b1a-0f9e-4d8c-b7a6-958473625140";
    auto layOut = [&](const std::string& key, const std::string& size, const std::string& more) {
      PutLocal(set + "/0000000000010000", data, "");
      PutLocal(set + "/0000000000020000", data, "");
      PutLocal(key, data, "vorlanechunks=" + bucket_ + "/" + set +
                              " vorlanechunksize=65536 vorlanesize=" + size +
                              " vorlanephysicalsize=" + size + more);
    };
    // Naming every chunk of 2^50 bytes would take hundreds of GiB; the
    // chunks that exist are a listing away.
    const uint64_t before = ::Testing::PeakResidentBytes();
    layOut("huge", "1125899906842624", "");
    store.Open(bucket_, "huge")->Remove();
    EXPECT_TRUE(List(bucket_, "").empty());
    // A removal that stopped after its mark: hidden from a stat, finished by
    // an open that may write.
    layOut("huge", "1125899906842624", " vorlanetodelete=1");
    EXPECT_EQ(ErrorCode([&] { Stat(store, "huge"); }), Common::FileError::kNotFound.code);
    EXPECT_EQ(ErrorCode([&] { store.Open(bucket_, "huge")->GetSize(); }),
              Common::FileError::kNotFound.code);
    EXPECT_TRUE(List(bucket_, "").empty());
    EXPECT_LT(::Testing::PeakResidentBytes() - before, 256 * kMiB);

    // Sizes past 2^63 - 1 are no file's: corrupted, and still removable.
    layOut("beyond", "18446744073709550615", "");
    EXPECT_EQ(ErrorCode([&] { store.Open(bucket_, "beyond")->GetSize(); }),
              Common::FileError::kCorrupted.code);
    EXPECT_EQ(ErrorCode([&] { Stat(store, "beyond"); }), Common::FileError::kCorrupted.code);
    store.Open(bucket_, "beyond")->Remove();
    EXPECT_TRUE(List(bucket_, "").empty());
  });
}

// What a rename leaves when it stops between the copy of the head and the
// DELETE of the source: both heads name one chunk set, the source names the
// target, the target names the source, both carry the rename's id.
TEST_F(RestFileTest, AnInterruptedRenameIsFinishedFromEitherName) {
  Guarded([&] {
    Store store(*server_, Settings(1, 0, kMiB));
    const std::vector<uint8_t> data = Pattern(2 * kMiB + 11, 71), other = Pattern(1000, 73);
    const std::string size = std::to_string(data.size());
    // Writes `from` and leaves the rename to `to` interrupted; the chunk set.
    auto interrupt = [&](const std::string& from, const std::string& to, bool copied) {
      std::shared_ptr<RestFile> file = store.Open(bucket_, from);
      file->Append(data.data(), data.size());
      file->Flush();
      const std::string chunks = file->GetProperties()->GetChunks();
      file.reset();
      const std::vector<uint8_t> head = Objects(bucket_, {from});
      const std::string marks = "vorlanechunks=" + chunks + " vorlanechunksize=1048576" +
                                " vorlanesize=" + size + " vorlanephysicalsize=" + size +
                                " vorlaneoperationid=6B29FC40-CA47-1067-B31D-00DD010662DA";
      PutLocal(from, head, marks + " vorlanecopyto=" + bucket_ + "/" + to);
      if (copied) PutLocal(to, head, marks + " vorlanecopyfrom=" + bucket_ + "/" + from);
      return chunks.substr(bucket_.size() + 1);
    };
    auto readsWhole = [&](const std::string& key) {
      std::shared_ptr<RestFile> file = store.Open(bucket_, key);
      return file->GetSize() == data.size() && ReadAll(*file, data.size(), kMiB) == data;
    };
    const uint32_t absent = Common::FileError::kNotFound.code;
    enum Fate { kKept, kRemoved, kMoved };  // of the file at the new name
    const struct {
      const char* what;
      std::function<void(const std::string& from, const std::string& to)> act;
      uint32_t status;
      Fate newName;
    } cases[] = {
        {"remove the old name", [&](auto& from, auto&) { store.Open(bucket_, from)->Remove(); },
         absent, kKept},
        {"truncate the old name", [&](auto& from, auto&) { store.Open(bucket_, from)->Truncate(); },
         absent, kKept},
        {"rename the old name",
         [&](auto& from, auto&) { store.Open(bucket_, from)->Rename(bucket_, from + "-moved"); },
         absent, kKept},
        {"stat the old name", [&](auto& from, auto&) { Stat(store, from); }, absent, kKept},
        {"rename another file onto the old name",
         [&](auto& from, auto&) {
           PutLocal(from + "-other", other, "");
           store.Open(bucket_, from + "-other")->Rename(bucket_, from);
         },
         0, kKept},
        {"open the new name, then remove the old",
         [&](auto& from, auto& to) {
           store.Open(bucket_, to)->GetSize();
           EXPECT_EQ(Field(Head(to), "vorlanecopyfrom"), "");
           store.Open(bucket_, from)->Remove();
         },
         absent, kKept},
        {"remove the new name", [&](auto&, auto& to) { store.Open(bucket_, to)->Remove(); }, 0,
         kRemoved},
        {"rename the new name",
         [&](auto&, auto& to) { store.Open(bucket_, to)->Rename(bucket_, to + "-moved"); }, 0,
         kMoved},
    };
    int row = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const std::string from = "old-" + std::to_string(row), to = "new-" + std::to_string(row);
      ++row;
      const std::string set = interrupt(from, to, true);
      EXPECT_EQ(ErrorCode([&] { c.act(from, to); }), c.status);
      if (c.newName == kKept) {
        EXPECT_TRUE(readsWhole(to));
      } else {
        EXPECT_EQ(Field(Head(to), "status"), "404");
      }
      if (c.newName == kMoved) {
        EXPECT_TRUE(readsWhole(to + "-moved"));
      }
      if (c.newName == kRemoved) {
        EXPECT_TRUE(List(bucket_, set + "/").empty());
      }
      // The old name is gone, or holds the file renamed onto it.
      if (std::string(c.what).find("onto") == std::string::npos) {
        EXPECT_EQ(ErrorCode([&] { store.Open(bucket_, from)->GetSize(); }), absent);
        EXPECT_EQ(Field(Head(from), "status"), "404");
      } else {
        EXPECT_TRUE(ReadAll(*store.Open(bucket_, from), other.size(), kMiB) == other);
      }
    }

    // Left by a build that marked only the new name: the shared chunk set
    // and the size tell the halves apart, seen from the new name. An old
    // name written to since is a file of its own and stays.
    const std::vector<uint8_t> more = Pattern(1000, 79);
    for (const bool appended : {false, true}) {
      SCOPED_TRACE(appended ? "the old name appended to" : "the old name as it was");
      const std::string from = appended ? "grown-old" : "early-old";
      const std::string to = appended ? "grown-new" : "early-new";
      const std::string set = interrupt(from, to, true);
      PutLocal(from, Objects(bucket_, {from}),
               "vorlanechunks=" + bucket_ + "/" + set + " vorlanechunksize=1048576 vorlanesize=" +
                   size + " vorlanephysicalsize=" + size);
      if (appended) {
        std::shared_ptr<RestFile> old = store.Open(bucket_, from);
        old->Append(more.data(), more.size());
        old->Flush();
      }
      EXPECT_EQ(Stat(store, to).size, data.size());
      EXPECT_TRUE(readsWhole(to));
      EXPECT_EQ(Field(Head(to), "vorlanecopyfrom"), "");
      if (appended) {
        std::vector<uint8_t> grown = data;
        grown.insert(grown.end(), more.begin(), more.end());
        std::shared_ptr<RestFile> old = store.Open(bucket_, from);
        EXPECT_EQ(old->GetSize(), grown.size());
        EXPECT_TRUE(ReadAll(*old, grown.size(), kMiB) == grown);
      } else {
        EXPECT_EQ(Field(Head(from), "status"), "404");
        store.Open(bucket_, to)->Remove();
        EXPECT_TRUE(List(bucket_, set + "/").empty());
      }
    }

    // Stopped before the copy: the source keeps the file and drops the marks.
    const std::string set = interrupt("kept", "never", false);
    EXPECT_TRUE(readsWhole("kept"));
    EXPECT_EQ(Field(Head("kept"), "vorlanecopyto"), "");
    EXPECT_EQ(Field(Head("kept"), "vorlaneoperationid"), "");
    store.Open(bucket_, "kept")->Remove();
    EXPECT_TRUE(List(bucket_, set + "/").empty());
  });
}

TEST_F(RestFileTest, CreatingInAMissingFolderFails) {
  Guarded([&] {
    Store store(*server_, Settings(1, 0));
    std::shared_ptr<RestFile> file = store.Open(bucket_, "no-such-dir/file");
    uint8_t byte = 1;
    EXPECT_EQ(ErrorCode([&] { file->Append(&byte, 1); }), Common::FileError::kNotFound.code);
    EXPECT_EQ(ErrorCode([&] { file->OpenAuxiliaryFile("no-slash", false); }),
              Common::FileError::kNotFound.code);
  });
}

}  // namespace
}  // namespace Network::Storage::Testing
