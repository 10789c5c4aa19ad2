// A file handle's object: the flush rule of appends and the merging of
// allocation values.
#include "core/network/storage/backend/rio_dir/qel_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/file/unix/posix_dir.h"
#include "core/network/storage/common/file_open.h"
#include "support/files.h"

QEL_ERROR_SOURCE_UNIT("tests/network/storage/backend/rio_dir/qel_file_test");

namespace Network::Storage::Backend {
namespace {

// Appends report committed_size as the size made durable by their last flush. A flush comes only
// when the unflushed bytes reach kAppendFlushThreshold, and Sync leaves that count alone.
TEST(QelFile, AppendsFlushOnceEightMebibytesWait) {
  Testing::ScratchDir scratch;
  posix_dir root(scratch.path());
  std::unique_ptr<raccess_file> file(root.CreateIO(u"f", false, nullptr));
  ASSERT_TRUE(file);
  std::shared_ptr<QelFile> object = MakeQelFile(std::move(file), QELFS_O_RDWR, {});
  // This is one byte short of the threshold, so no flush happens yet.
  std::string bytes(kAppendFlushThreshold - 1, 'a');
  qelfs_append_status_t status{};
  ASSERT_EQ(object->Append(bytes.data(), bytes.size(), 0, &status).Code(), 0u);
  EXPECT_EQ(status.written, bytes.size());
  EXPECT_EQ(status.committed_size, 0u);
  ASSERT_EQ(object->Append("b", 1, 0, &status).Code(), 0u);
  EXPECT_EQ(status.written, 1u);
  // The one extra byte reaches the threshold exactly, so everything written so far is flushed.
  EXPECT_EQ(status.committed_size, kAppendFlushThreshold);
  // Sync makes data durable but is not an append's flush.
  ASSERT_EQ(object->Append("c", 1, 0, &status).Code(), 0u);
  ASSERT_EQ(object->Sync().Code(), 0u);
  ASSERT_EQ(object->Append("d", 1, 0, &status).Code(), 0u);
  // Only "c" and "d" wait after the flush, two bytes under the threshold, so the committed size is
  // still the first flush's.
  EXPECT_EQ(status.committed_size, kAppendFlushThreshold);
}

// A file that answers "ALCI" with fixed values and records what it is sent.
class AllocationFile final : public raccess_file {
 public:
  AllocationFile(uint64_t block, uint64_t unit, std::vector<uint64_t> values)
      : block_(block), unit_(unit), values_(std::move(values)) {}
  uint64_t Seek(uint64_t offset) override { return offset; }
  uint64_t SeekRelative(int64_t) override { return 0; }
  uint64_t SeekEnd(int64_t) override { return 0; }
  // Allocation requests get the fixed values, and each range-sparsing request is recorded. Every
  // other request goes to the base class.
  void IOCTL(ioctl_request& request) override {
    if (request.code == kIoctlAllocationInfo) {
      auto& info = IoctlPayload<alloc_info_request>(request);
      info.block = block_;
      info.unit = unit_;
      info.values = values_;
      // Moves the offset past the span the returned values cover: one unit per value.
      info.offset = info.offset + static_cast<int64_t>(values_.size() * unit_);
      return;
    }
    if (request.code == kIoctlAddSparseRange) {
      auto& range = IoctlPayload<sparse_range_request>(request);
      sparse.push_back({range.offset, range.length});
      return;
    }
    raccess_file::IOCTL(request);
  }
  std::vector<std::pair<uint64_t, uint64_t>> sparse;

 private:
  uint64_t block_;
  uint64_t unit_;
  std::vector<uint64_t> values_;
};

// Values are merged so that a unit covers at least 16 blocks. For example, with forty values of
// 4096-byte units and 4096-byte blocks, groups of 16 become 65536-byte units: 1..16 sums to 136,
// 17..32 to 392, and 33..40 to 292. If the unit is 0, or the block times 16 would overflow,
// nothing changes. A unit of 5000 grows to 14 × 5000 = 70000, the first multiple not under 65536.
// The offset ends after the last entry returned, so capacity 2 stops it at 2 × 65536.
TEST(QelFile, AllocationValuesAreMergedToSixteenBlocks) {
  std::vector<uint64_t> forty(40);
  for (size_t i = 0; i < forty.size(); ++i) forty[i] = i + 1;
  struct Case {
    const char* name;
    uint64_t block, unit;
    std::vector<uint64_t> values;
    uint64_t capacity;
    std::vector<uint64_t> expected;
    uint64_t expectedUnit, expectedOffset;
  } cases[] = {
      {"widened by 16", 4096, 4096, forty, 10, {136, 392, 292}, 65536, 40 * 4096},
      {"widened, capacity 2", 4096, 4096, forty, 2, {136, 392}, 65536, 2 * 65536},
      {"unit already large", 4096, 65536, {5, 6}, 10, {5, 6}, 65536, 2 * 65536},
      {"unit 0 left alone", 4096, 0, {5, 6}, 10, {5, 6}, 0, 0},
      {"block too large to multiply", 0x1000000000000000, 4096, {5, 6}, 10, {5, 6}, 4096, 2 * 4096},
      {"unit not dividing", 4096, 5000, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 10, {14}, 70000, 14 * 5000},
  };
  for (const Case& c : cases) {
    std::shared_ptr<QelFile> object = MakeQelFile(std::make_unique<AllocationFile>(c.block, c.unit, c.values),
                                                  QELFS_O_READ, {});
    std::vector<uint64_t> entries(c.capacity, 0);
    qelfs_alloc_status_t status{0, entries.data(), c.capacity, 0, 0};
    ASSERT_EQ(object->GetAllocInfo(&status).Code(), 0u) << c.name;
    // Drops the slots beyond the count that was filled.
    entries.resize(status.count);
    EXPECT_EQ(entries, c.expected) << c.name;
    EXPECT_EQ(status.unit_size, c.expectedUnit) << c.name;
    EXPECT_EQ(status.block_size, c.block) << c.name;
    EXPECT_EQ(status.offset, c.expectedOffset) << c.name;
  }
}

// If any pair is bad, nothing is sent, not even the valid pair before it. A length past the signed
// 64-bit range is cut down to its maximum, and an empty list succeeds.
TEST(QelFile, SparseRangesAreCheckedBeforeAnyIsSent) {
  auto owned = std::make_unique<AllocationFile>(4096, 4096, std::vector<uint64_t>{});
  AllocationFile* file = owned.get();
  std::shared_ptr<QelFile> object = MakeQelFile(std::move(owned), QELFS_O_RDWR, {});
  const uint64_t badSecond[4] = {0, 10, 20, 20};
  EXPECT_EQ(object->Sparse(badSecond, 4).Code(), 0x4001fu);
  EXPECT_TRUE(file->sparse.empty());
  const uint64_t whole[2] = {0, 0xFFFFFFFFFFFFFFFF};
  ASSERT_EQ(object->Sparse(whole, 2).Code(), 0u);
  ASSERT_EQ(file->sparse.size(), 1u);
  EXPECT_EQ(file->sparse[0].second, 0x7FFFFFFFFFFFFFFFu);
  EXPECT_EQ(object->Sparse(nullptr, 0).Code(), 0u);
}

}  // namespace
}  // namespace Network::Storage::Backend
