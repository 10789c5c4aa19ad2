/*
 * Tests the file interfaces over MemoryFile, an in-memory rio_file that reads and writes a
 * std::string, can cap how far writes may reach, and does nothing in Read or Write while an error
 * is pending. The tests cast one object to several interfaces and show that they all share a
 * single pending error. They also cover the default IOCTL and lock calls, GetSize and Rewind, the
 * free Read and Write helpers that turn a short transfer into an error, and alloc range blocks.
 * Across these tests, an error that is already pending is kept, never replaced.
 */
#include "core/include/file/file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/common/error_codes.h"
#include "core/include/file/dir.h"

namespace {

// A rio_file over a string, with an optional size limit standing in for a
// full disk. Like the system's files, Read and Write do nothing while an
// error is pending.
class MemoryFile : public rio_file {
 public:
  explicit MemoryFile(std::string data, size_t limit = SIZE_MAX)
      : data_(std::move(data)), limit_(limit) {}

  // Copies whatever lies between the position and the end of the string. With "0123456789" at
  // position 4 and a request for 10 bytes, n is 6. At or past the end it reports 0 bytes done and
  // sets no error.
  void Read(void* buffer, uint64_t length, uint64_t* done) override {
    *done = 0;
    if (HasError() || position_ >= data_.size()) return;
    uint64_t n = std::min<uint64_t>(length, data_.size() - position_);
    memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    *done = n;
  }
  void Write(const void* buffer, uint64_t length, uint64_t* done) override {
    *done = 0;
    if (HasError()) return;
    // room is what is left below the limit. A position at or past the limit gives 0 instead of
    // wrapping around. With limit 6, position 4 and length 4, room is 2, so only "ef" is written.
    uint64_t room = position_ < limit_ ? limit_ - position_ : 0;
    uint64_t n = std::min(length, room);
    // Grows the string only when a write reaches past its end; a write inside the string
    // overwrites bytes in place.
    if (data_.size() < position_ + n) data_.resize(position_ + n);
    memcpy(data_.data() + position_, buffer, n);
    position_ += n;
    *done = n;
  }
  void Flush() override {}
  void Truncate(uint64_t size) override { data_.resize(size); }
  uint64_t Seek(uint64_t offset) override { return position_ = offset; }
  // SeekRelative(0) returns the current position unchanged, and the tests use it that way to read
  // the position.
  uint64_t SeekRelative(int64_t delta) override { return position_ += delta; }
  uint64_t SeekEnd(int64_t delta) override { return position_ = data_.size() + delta; }
  void LockExclusive(uint64_t, uint64_t, bool) override {}

  const std::string& data() const { return data_; }

 private:
  std::string data_;
  size_t limit_;
  uint64_t position_ = 0;
};

// A storage-style adapter: a ri_file of its own that is also a rio_file.
class Adapter : public virtual ri_file {};
// ReadWriteAdapter reaches ri_file both through Adapter and through rio_file. The conversion
// checked below is unambiguous only if every one of those paths is virtual, so that they merge
// into one subobject.
class ReadWriteAdapter : public Adapter, public rio_file {};
static_assert(std::is_convertible_v<ReadWriteAdapter*, ri_file*>,
              "one ri_file in an adapter that is also a rio_file");
static_assert(std::is_convertible_v<rio_file*, file_object*>);

// Builds an error with a fixed test location, so an error raised by the test can be told apart by
// its code from one the library sets.
Common::Error Raised(uint32_t code) {
  return Common::Error(code, Common::ErrorLocation{1, "test", "Raised", 1});
}

TEST(IoctlCodeTest, CodesAreTheLettersAsALittleEndianNumber) {
  struct Case {
    uint64_t code;
    uint64_t value;
  } cases[] = {
      {kIoctlSetEntryTimes, 0x454d5453},  {kIoctlGetFileSystem, 0x50595347},
      {kIoctlBackup, 0x50554b42},         {kIoctlRestore, 0x52545352},
      {kIoctlSetFileTimes, 0x4d544653},   {kIoctlGetInodeFlags, 0x4c465547},
      {kIoctlSetInodeFlags, 0x4c465553},  {kIoctlAllocationMap, 0x4d434c41},
      {kIoctlSetAppendMode, 0x494d4153},  {kIoctlDeviceControl, 0x434f4955},
      {kIoctlPhysicalSector, 0x43455347}, {kIoctlGetPread, 0x44455250},
      {kIoctlAllocationInfo, 0x49434c41}, {kIoctlAdvise, 0x53564441},
      {kIoctlReadAsync, 0x53414552},      {kIoctlAddSparseRange, 0x54414453},
      {kIoctlSwapContents, 0x54444653},   {kIoctlSwapStep, 0x4d444653},
      {kIoctlPad, 0x44415057},
  };
  // On failure, prints the expected value in hexadecimal.
  for (const Case& c : cases) EXPECT_EQ(c.code, c.value) << std::hex << c.value;
  set_append_mode_request request;
  EXPECT_EQ(memcmp(&request, "SAMI\0\0\0\0", 8), 0);
}

TEST(FileObjectTest, OnePendingErrorWhicheverInterfaceSetsIt) {
  MemoryFile file("data");
  EXPECT_FALSE(file.HasError());
  // Sets the error through one interface and reads it through two others. This passes only if all
  // three reach the same single slot.
  static_cast<ro_file&>(file).SetError(Raised(0x40003));
  EXPECT_EQ(static_cast<ri_file&>(file).GetError().Code(), 0x40003u);
  Common::Error taken = static_cast<sized_file&>(file).TakeError();
  EXPECT_EQ(taken.Code(), 0x40003u);
  EXPECT_FALSE(file.HasError());
  EXPECT_EQ(file.GetError(), Common::kNoError);
}

TEST(FileObjectTest, UnansweredRequestIsNotSupportedUnlessAnErrorIsPending) {
  MemoryFile file("");
  // MemoryFile does not override IOCTL, so this request goes to the default handler, which answers
  // no code.
  ioctl_request request{IoctlCode("ZZZZ")};
  file.IOCTL(request);
  Common::Error error = file.TakeError();
  EXPECT_EQ(error.Code(), 0x4000eu);
  EXPECT_STREQ(error.Location().file, "core/common/file_object");
  EXPECT_STREQ(error.Location().function, "IOCTL");

  // With an error already pending, the unanswered request must leave that error in place.
  file.SetError(Raised(0x40001));
  file.IOCTL(request);
  EXPECT_EQ(file.GetError().Code(), 0x40001u);
}

TEST(FileObjectTest, LockDefaultsAreNotSupportedAndKeepAPendingError) {
  MemoryFile file("");
  file.LockShared(0, 10, false);
  EXPECT_EQ(file.GetError().Code(), 0x4000eu);
  EXPECT_STREQ(file.GetError().Location().function, "LockShared");
  EXPECT_STREQ(file.GetError().Location().file, "core/include/file/file");
  file.ClearError();
  file.Unlock(0, 10);
  EXPECT_STREQ(file.TakeError().Location().function, "Unlock");

  file.SetError(Raised(0x40001));
  file.LockShared(0, 10, true);
  file.Unlock(0, 10);
  EXPECT_EQ(file.GetError().Code(), 0x40001u);
}

TEST(RandomAccessFileTest, GetSizeLeavesThePositionAndRewindGoesToZero) {
  MemoryFile file("0123456789");
  file.Seek(3);
  EXPECT_EQ(file.GetSize(), 10u);
  EXPECT_EQ(file.SeekRelative(0), 3u);
  file.Rewind();
  EXPECT_EQ(file.SeekRelative(0), 0u);
}

TEST(ReadFunctionTest, ExactShortAndPendingReads) {
  MemoryFile file("0123456789");
  char buffer[16] = {};
  // Four bytes are available, so the helper takes them all and records no error.
  Read(file, buffer, 4);
  EXPECT_FALSE(file.HasError());
  EXPECT_EQ(std::string(buffer, 4), "0123");

  // The helper turns the shortfall into its own error, whose location names the helper rather than
  // MemoryFile.
  Read(file, buffer, 10);  // only 6 left
  Common::Error error = file.TakeError();
  EXPECT_EQ(error.Code(), 0x40002u);
  EXPECT_STREQ(error.Location().file, "core/include/file/file");
  EXPECT_STREQ(error.Location().function, "Read");

  // At the end the file's own Read reports 0 bytes and no error.
  uint64_t done = 99;
  file.Read(buffer, 4, &done);
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(file.HasError());

  // A pending error is neither replaced nor covered by a shortfall error.
  file.Rewind();
  file.SetError(Raised(0x40001));
  // MemoryFile's Read does nothing while an error is pending. The helper must then keep the
  // pending error instead of adding a shortfall error.
  Read(file, buffer, 4);
  EXPECT_EQ(file.GetError().Code(), 0x40001u);
}

TEST(WriteFunctionTest, ShortfallIsADiskFull) {
  MemoryFile file("", 6);
  // Limit 6: this first write fits. The next one gets only 2 of its 4 bytes, which the helper
  // reports as an error.
  Write(file, "abcd", 4);
  EXPECT_FALSE(file.HasError());
  Write(file, "efgh", 4);
  Common::Error error = file.TakeError();
  EXPECT_EQ(error.Code(), 0x40004u);
  EXPECT_STREQ(error.Location().function, "Write");
  EXPECT_EQ(file.data(), "abcdef");

  file.SetError(Raised(0x40003));
  Write(file, "x", 1);
  EXPECT_EQ(file.GetError().Code(), 0x40003u);
  // The data is unchanged because Write returns before copying anything while an error is pending.
  EXPECT_EQ(file.data(), "abcdef");
}

TEST(AllocRangeBlockTest, HoldsItsRangesAndRefusesAnOverflowingCount) {
  alloc_range_block* block = NewAllocRangeBlock(2);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->count, 2u);
  block->ranges()[1] = {4096, 512};
  EXPECT_EQ(block->ranges()[1].length, 512u);
  FreeAllocRangeBlock(block);
  // A count that overflows gives nullptr instead of a block.
  EXPECT_EQ(NewAllocRangeBlock(UINT64_MAX / 8), nullptr);
}

}  // namespace
