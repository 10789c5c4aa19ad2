#include "core/network/storage/common/rest/chunk_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/common/guid.h"
#include "support/thrown_error.h"

namespace Network::Storage::ChunkLayout {
namespace {

constexpr uint64_t MiB = 0x100000;
// A size no real file has, as another client may record it: its last chunk
// stretch ends at 2^64.
constexpr uint64_t kNearTop = ~uint64_t{0} - 1000;

FileLayout Layout(uint64_t contentLength, uint64_t size, uint32_t chunkSize,
                  std::string_view chunks = "store/set") {
  return FileLayout{"bucket/file", chunks, contentLength, size, chunkSize};
}

TEST(ChunkLayoutTest, ChunkNamesAreSixteenUpperCaseHexDigits) {
  EXPECT_EQ(GetChunkName(Layout(0, 0, 0), 0x400000), "store/set/0000000000400000");
  EXPECT_EQ(GetChunkName(Layout(0, 0, 0), 0xABCDEF0123456789), "store/set/ABCDEF0123456789");
  Common::Error error = Testing::ThrownError([] { GetChunkName(Layout(0, 0, 0, ""), 0x400000); });
  EXPECT_EQ(error.Code(), 0x4000du);
  EXPECT_STREQ(error.GetAnsiParameter("path"), "bucket/file");
}

TEST(ChunkLayoutTest, ReadMapping) {
  struct Case {
    uint64_t contentLength, size;
    uint32_t chunkSize;
    uint64_t offset, length;
    const char* object;  // "" for nothing to read
    uint64_t inside, mapped;
  };
  const Case cases[] = {
      // A head of exactly one chunk: the next object starts at the chunk size.
      {0x400000, 0x900000, 0x400000, 0x400000, 10, "store/set/0000000000400000", 0, 10},
      {0x400000, 0x900000, 0x400000, 0x7FFFFF, 1, "store/set/0000000000400000", 0x3FFFFF, 1},
      // A short head: the first chunk object is named by the content length
      // and ends at the first chunk boundary.
      {0x100000, 0x900000, 0x400000, 0x100000, 4 * MiB, "store/set/0000000000100000", 0, 0x300000},
      {0x100000, 0x900000, 0x400000, 0x3FFFFF, 5, "store/set/0000000000100000", 0x2FFFFF, 1},
      {0x100000, 0x900000, 0x400000, 0x400000, 1, "store/set/0000000000400000", 0, 1},
      // A read that starts in the head stops at its end.
      {0x100000, 0x900000, 0x400000, 0xFFFFF, 100, "bucket/file", 0xFFFFF, 1},
      // The last object stops at the logical size.
      {0x400000, 0x900000, 0x400000, 0x8FFFF0, 100, "store/set/0000000000800000", 0xFFFF0, 0x10},
      // At or past the logical size there is nothing to read.
      {0x400000, 0x900000, 0x400000, 0x900000, 100, "", 0, 0},
      {0x400000, 0x900000, 0x400000, 0xA00000, 100, "", 0, 0},
      // A length that would run past 2^64 is cut at the logical size.
      {10, 10, 16, 4, ~uint64_t{0}, "bucket/file", 4, 6},
      // A head longer than the chunk size: the first chunk object runs to
      // the next boundary above it.
      {100, 200, 16, 100, 50, "store/set/0000000000000064", 0, 12},
      {100, 200, 16, 112, 50, "store/set/0000000000000070", 0, 16},
      // A file without chunk size reads its head.
      {10, 10, 0, 3, 4, "bucket/file", 3, 4},
      // In the last stretch below 2^64 the span stays inside the range
      // asked for and the size.
      {1000, kNearTop, 0x10000, kNearTop - 3000, 50, "store/set/FFFFFFFFFFFF0000", 0xF05F, 50},
      {1000, kNearTop, 0x10000, kNearTop - 3000, ~uint64_t{0}, "store/set/FFFFFFFFFFFF0000",
       0xF05F, 3000},
      {1000, kNearTop, 0x10000, kNearTop - 1, 10, "store/set/FFFFFFFFFFFF0000", 0xFC16, 1},
      // A head ending in that stretch: the first chunk object is still the
      // one named by the content length.
      {kNearTop - 100, kNearTop, 0x10000, kNearTop - 60, 10, "store/set/FFFFFFFFFFFFFBB3", 40, 10},
  };
  for (const Case& c : cases) {
    ObjectSpan span = GetChunkAttributesToRead(Layout(c.contentLength, c.size, c.chunkSize),
                                               c.offset, c.length);
    EXPECT_EQ(span.objectPath, c.object) << c.offset;
    EXPECT_EQ(span.offset, c.inside) << c.offset;
    EXPECT_EQ(span.length, c.mapped) << c.offset;
  }
}

TEST(ChunkLayoutTest, ReadAheadEndsOnTheBoundaryAfterTheWindow) {
  struct Case {
    uint64_t size;
    uint32_t chunkSize;
    uint64_t offset, window, end;
  };
  const Case cases[] = {
      {0x900000, 0x400000, 0x100000, 0x400000, 0x800000},
      {0x900000, 0x400000, 0, 0x400000, 0x400000},
      {0x900000, 0x400000, 0x600000, 0x400000, 0x900000},  // the size comes first
      {0x900000, 0x400000, 0xA00000, 5, 0x900000},
      // Sums that pass 2^64 end at the size.
      {kNearTop, 0x10000, kNearTop - 3000, 64 * MiB, kNearTop},
      {kNearTop, 0x10000, kNearTop - 0x20000, 1, 0xFFFFFFFFFFFE0000},
      {kNearTop, 0x10000, 5, ~uint64_t{0}, kNearTop},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetReadAheadEnd(Layout(0, c.size, c.chunkSize), c.offset, c.window), c.end)
        << c.offset;
  }
}

TEST(ChunkLayoutTest, ReadsPastTheHeadNeedAChunkSetAndAChunkSize) {
  // A stored chunk size of 0 while bytes lie past the head: no boundary is
  // known, and reading must not divide by it.
  Common::Error error =
      Testing::ThrownError([] { GetChunkAttributesToRead(Layout(10, 20, 0), 10, 5); });
  EXPECT_EQ(error.Code(), 0x4000du);
  EXPECT_STREQ(error.GetAnsiParameter("path"), "bucket/file");
  EXPECT_EQ(Testing::ThrownError([] { GetChunkAttributesToRead(Layout(10, 20, 16, ""), 10, 5); })
                .Code(),
            0x4000du);
}

TEST(ChunkLayoutTest, WritePlacement) {
  struct Case {
    uint64_t contentLength;
    uint32_t chunkSize;
    uint64_t offset, length;
    uint32_t code;  // 0: placed
    bool head;
    uint64_t placed;
  };
  const Case cases[] = {
      // A head write is cut to one chunk.
      {0, 0x400000, 0, 10 * MiB, 0, true, 4 * MiB},
      {0x300000, 0x400000, 0, 5, 0, true, 5},
      // A head already longer than a chunk cannot be written again.
      {0x500000, 0x400000, 0, 5, 0x4000e, false, 0},
      // Inside the head.
      {0x400000, 0x400000, 0x200000, 5, 0x4000e, false, 0},
      // Neither the content length nor a chunk boundary.
      {4 * MiB, 0x400000, 5 * MiB, 5, 0x4000e, false, 0},
      // The content length itself is accepted unaligned, up to the boundary.
      {0x100000, 0x400000, 0x100000, 8 * MiB, 0, false, 0x300000},
      {0x400000, 0x400000, 0x800000, 8 * MiB, 0, false, 0x400000},
      {0x400000, 0x400000, 0x800000, 7, 0, false, 7},
      // No chunk size: no boundary is known.
      {0, 0, 0, 5, 0x4000d, false, 0},
      {10, 0, 10, 5, 0x4000d, false, 0},
  };
  for (const Case& c : cases) {
    WritePlacement placement{};
    Common::Error error = Testing::ThrownError([&] {
      placement = GetChunkAttributesToWrite(Layout(c.contentLength, 0, c.chunkSize), c.offset,
                                            c.length);
    });
    EXPECT_EQ(error.Code(), c.code) << c.offset;
    if (c.code != 0) {
      EXPECT_STREQ(error.GetAnsiParameter("path"), "bucket/file");
      continue;
    }
    EXPECT_EQ(placement.head, c.head) << c.offset;
    EXPECT_EQ(placement.length, c.placed) << c.offset;
  }
}

TEST(ChunkLayoutTest, ChunkSizes) {
  EXPECT_EQ(GetDefaultChunkSize(0), 0x400000u);
  EXPECT_EQ(GetDefaultChunkSize(1), 1u);
  EXPECT_EQ(GetDefaultChunkSize(3000000), 0x400000u);
  EXPECT_EQ(GetDefaultChunkSize(0x400001), 0x800000u);
  EXPECT_EQ(GetDefaultChunkSize(0x80000001), kMaxChunkSize);

  // An object without chunk metadata keeps all its bytes in the head.
  EXPECT_EQ(ChooseChunkSize(Layout(3 * MiB, 3 * MiB, 0), 0x400000), 0x400000u);
  EXPECT_EQ(ChooseChunkSize(Layout(5 * MiB, 5 * MiB, 0), 0x400000), 0x800000u);
  EXPECT_EQ(ChooseChunkSize(Layout(0, 0, 0), 0x400000), 0x400000u);
  // A recorded chunk size stays, even a small one.
  EXPECT_EQ(ChooseChunkSize(Layout(5 * MiB, 9 * MiB, 16), 0x400000), 16u);
  // Above 2 GiB the head stays longer than the largest chunk size.
  EXPECT_EQ(ChooseChunkSize(Layout(0x80000001, 0x80000001, 0), 0x400000), kMaxChunkSize);
  EXPECT_EQ(ChooseChunkSize(Layout(0x300000000, 0x300000000, 0), 0x400000), kMaxChunkSize);
  // Bytes past the head with no recorded chunk size cannot be placed.
  EXPECT_EQ(Testing::ThrownError([] { ChooseChunkSize(Layout(10, 20, 0), 0x400000); }).Code(),
            0x4000du);
}

TEST(ChunkLayoutTest, AppendStart) {
  struct Case {
    uint64_t contentLength, size;
    uint32_t chunkSize;
    AppendStart expected;
  };
  const Case cases[] = {
      // All bytes in a head longer than a chunk: the next object ends on a
      // chunk boundary.
      {100, 100, 16, {100, 0, 12}},
      {96, 96, 16, {96, 0, 16}},
      // On a chunk boundary: a whole new chunk.
      {0x400000, 0x800000, 0x400000, {0x800000, 0, 0x400000}},
      {0, 0, 0x400000, {0, 0, 0x400000}},
      // A partial last object is read back and written again whole; a
      // 3 MiB head under a 4 MiB chunk size is rewritten from offset 0.
      {3 * MiB, 3 * MiB, 0x400000, {0, 3 * MiB, 0x400000}},
      {0x400000, 0x500000, 0x400000, {0x400000, 0x100000, 0x400000}},
      // A head longer than a chunk with the last byte in the first chunk
      // object: that object is the one to rewrite, not a stretch inside the
      // head.
      {100, 105, 16, {100, 5, 12}},
      {100, 112, 16, {112, 0, 16}},
      {100, 113, 16, {112, 1, 16}},
  };
  for (const Case& c : cases) {
    AppendStart start = GetAppendStart(Layout(c.contentLength, c.size, c.chunkSize));
    EXPECT_EQ(start.offset, c.expected.offset) << c.contentLength << " " << c.size;
    EXPECT_EQ(start.readBack, c.expected.readBack) << c.contentLength << " " << c.size;
    EXPECT_EQ(start.fill, c.expected.fill) << c.contentLength << " " << c.size;
  }
  EXPECT_EQ(Testing::ThrownError([] { GetAppendStart(Layout(10, 20, 0)); }).Code(), 0x4000du);
  // An object ending at 2^64 cannot be placed.
  for (const FileLayout& top : {Layout(1000, kNearTop, 0x10000),
                                Layout(0x10000, 0xFFFFFFFFFFFF0000, 0x10000),
                                Layout(kNearTop, kNearTop, 0x10000)}) {
    Common::Error error = Testing::ThrownError([&] { GetAppendStart(top); });
    EXPECT_EQ(error.Code(), 0x4000du) << top.size;
    EXPECT_STREQ(error.GetAnsiParameter("path"), "bucket/file");
  }
}

TEST(ChunkLayoutTest, ChunkSetNames) {
  const std::string name = MakeChunkSetName();
  EXPECT_TRUE(Common::IsValidGuid(name.c_str())) << name;
  EXPECT_EQ(name.find_first_of("ABCDEF"), std::string::npos) << name;
  EXPECT_NE(MakeChunkSetName(), name);
  EXPECT_EQ(MakeChunkSetBase("store/chunks", name), "store/chunks/" + name);
  EXPECT_EQ(MakeChunkSetBase("", name), name);
  EXPECT_TRUE(IsChunkSetName(name)) << name;
  for (const char* other : {"9A1C0B3E-6D2F-4E7A-8B5C-1D2E3F4A5B6C", "9a1c0b3e 6d2f-4e7a-8b5c-1d2e3f4a5b6c",
                            "{9a1c0b3e-6d2f-4e7a-8b5c-1d2e3f4a5b6c}", "9a1c0b3e-6d2f-4e7a-8b5c-1d2e3f4a5b6",
                            "9a1c0b3e-6d2f-4e7a-8b5c-1d2e3f4a5b6cd", "docs", ""}) {
    EXPECT_FALSE(IsChunkSetName(other)) << other;
  }
}

TEST(ChunkLayoutTest, OnlyTheSetsOwnOffsetNamesAreChunkObjects) {
  const struct {
    const char* prefix;
    const char* key;
    bool chunk;
  } cases[] = {
      {"c/1f", "c/1f/0000000000001000", true},
      {"c/1f", "c/1f/00000000000A1000", true},
      {"", "0000000000400000", true},  // a set that is a bucket of its own
      {"c/1f", "c/1f/00000000000a1000", false},  // lower-case digits
      {"c/1f", "c/1f/000000000001000", false},   // 15 digits
      {"c/1f", "c/1f/00000000000010000", false},  // 17 digits
      {"c/1f", "c/1f/x/0000000000001000", false},
      {"c/1f", "c/1f0000000000001000/", false},
      {"c/1f", "c/1fx0000000000001000", false},
      {"c/1f", "c/2f/0000000000001000", false},
      {"", "docs/0000000000001000", false},
      {"c/1f", "c/1f/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsChunkObjectName(c.prefix, c.key), c.chunk) << c.key;
}

// A file driven the way an append stream drives it: each session starts its
// buffer where GetAppendStart says (reading the start back through the read
// mapping), uploads each full buffer to where the write placement says, and
// flushes a tail now and then; a flushed buffer keeps its bytes and is
// written again whole. The store holds only what the placements named.
class SimulatedFile {
 public:
  SimulatedFile(uint64_t initialLength, uint32_t chunkSize, std::mt19937_64& random)
      : random_(random) {
    for (uint64_t i = 0; i < initialLength; ++i) content_.push_back(NextByte());
    store_[kHead] = content_;  // an object written by another tool
    contentLength_ = size_ = initialLength;
    chunkSize_ = chunkSize;
  }

  FileLayout Layout() const { return {kHead, chunks_, contentLength_, size_, chunkSize_}; }

  void Session(int steps) {
    chunkSize_ = ChooseChunkSize(Layout(), chunkSize_ ? chunkSize_ : 32);
    const AppendStart start = GetAppendStart(Layout());
    ASSERT_LE(start.offset + start.readBack, size_);
    buffer_ = ReadBack(start.offset, start.readBack);
    bufferOffset_ = start.offset;
    fill_ = start.fill;
    for (int step = 0; step < steps; ++step) {
      if (random_() % 4 == 0) {
        Flush();
      } else {
        Append(random_() % (3 * chunkSize_));
      }
      if (::testing::Test::HasFatalFailure()) return;
    }
    Flush();
  }

  // Every byte in [0, size) read through the mapping in random lengths,
  // compared with what was appended.
  void CheckReads() {
    uint64_t offset = 0;
    while (offset < size_) {
      const uint64_t length = 1 + random_() % (2 * chunkSize_);
      const ObjectSpan span = GetChunkAttributesToRead(Layout(), offset, length);
      ASSERT_GT(span.length, 0u) << offset;
      ASSERT_LE(span.length, length);
      auto object = store_.find(span.objectPath);
      ASSERT_NE(object, store_.end()) << span.objectPath << " was never written";
      ASSERT_LE(span.offset + span.length, object->second.size()) << span.objectPath;
      ASSERT_EQ(0, memcmp(object->second.data() + span.offset, content_.data() + offset,
                          span.length))
          << span.objectPath << " at " << offset;
      offset += span.length;
    }
    EXPECT_EQ(offset, content_.size());
    EXPECT_EQ(GetChunkAttributesToRead(Layout(), size_, 1).length, 0u);
  }

 private:
  static constexpr const char* kHead = "bucket/file";

  uint8_t NextByte() { return static_cast<uint8_t>(random_()); }

  std::vector<uint8_t> ReadBack(uint64_t offset, uint64_t length) {
    std::vector<uint8_t> bytes;
    while (bytes.size() < length) {
      const ObjectSpan span = GetChunkAttributesToRead(Layout(), offset + bytes.size(),
                                                       length - bytes.size());
      const std::vector<uint8_t>& object = store_.at(span.objectPath);
      bytes.insert(bytes.end(), object.begin() + span.offset,
                   object.begin() + span.offset + span.length);
    }
    return bytes;
  }

  void Append(uint64_t length) {
    while (length > 0) {
      if (buffer_.size() == fill_) {
        WriteBuffer();
        bufferOffset_ += buffer_.size();
        buffer_.clear();
        fill_ = chunkSize_;
        continue;
      }
      const uint64_t n = std::min<uint64_t>(fill_ - buffer_.size(), length);
      for (uint64_t i = 0; i < n; ++i) {
        buffer_.push_back(NextByte());
        content_.push_back(buffer_.back());
      }
      length -= n;
    }
  }

  void Flush() {
    const uint64_t end = bufferOffset_ + buffer_.size();
    if (end <= size_) return;
    if (!buffer_.empty()) WriteBuffer();
    size_ = end;
  }

  // A write always covers its object whole from the object's first byte.
  void WriteBuffer() {
    const WritePlacement placement =
        GetChunkAttributesToWrite(Layout(), bufferOffset_, buffer_.size());
    ASSERT_EQ(placement.length, buffer_.size()) << "at " << bufferOffset_;
    if (placement.head) {
      store_[kHead] = buffer_;
      contentLength_ = buffer_.size();
      return;
    }
    if (chunks_.empty()) chunks_ = MakeChunkSetBase("store", MakeChunkSetName());
    store_[GetChunkName(Layout(), bufferOffset_)] = buffer_;
  }

  std::mt19937_64& random_;
  std::map<std::string, std::vector<uint8_t>> store_;
  std::vector<uint8_t> content_;
  std::string chunks_;
  uint64_t contentLength_ = 0, size_ = 0;
  uint32_t chunkSize_ = 0;
  std::vector<uint8_t> buffer_;
  uint64_t bufferOffset_ = 0, fill_ = 0;
};

TEST(ChunkLayoutTest, ReadsCoverExactlyWhatAppendsWrote) {
  std::mt19937_64 random(20261214);
  for (int round = 0; round < 300; ++round) {
    // Chunk sizes from 1 to 64 bytes; a start without chunk size takes the
    // default of 32 or the next power of two above a longer object. Some
    // starts have a recorded chunk size below their head's length.
    const uint32_t chunkSize = random() % 3 == 0 ? 0 : 1u << (random() % 7);
    const uint64_t initialLength = random() % 5 == 0 ? 0 : random() % 200;
    SimulatedFile file(initialLength, chunkSize, random);
    SCOPED_TRACE(::testing::Message() << "round " << round << ", chunk size " << chunkSize
                                      << ", initial length " << initialLength);
    for (int session = 0; session < 4; ++session) {
      file.Session(1 + random() % 12);
      ASSERT_FALSE(::testing::Test::HasFatalFailure());
      file.CheckReads();
      ASSERT_FALSE(::testing::Test::HasFatalFailure());
    }
  }
}

}  // namespace
}  // namespace Network::Storage::ChunkLayout
