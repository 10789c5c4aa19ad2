// A listing whose entry name does not fit a record's 16-bit length.
#include "core/network/storage/backend/rio_dir/qel_directory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/common/error_codes.h"

QEL_ERROR_SOURCE_UNIT("tests/network/storage/backend/rio_dir/qel_directory_test");

namespace Network::Storage::Backend {
namespace {

// Entries with the given names, then the end of the listing.
class NamesIterator final : public i_dir::iterator {
 public:
  // The position starts at 0, so the first name is already current before any call to Next.
  explicit NamesIterator(std::vector<std::u16string> names) : names_(std::move(names)) {}
  void Next() override {
    // Stepping past the last name sets kEndOfFile, which the listing takes as its end.
    if (++current_ >= names_.size())
      SetError(Common::MakeError(Common::FileError::kEndOfFile, QEL_LOCATION));
  }
  file_identifier* GetIdentifier() override { return nullptr; }
  const char16_t* GetName() override { return names_[current_].c_str(); }
  uint64_t GetSize() override { return 0; }
  uint32_t GetType() override { return kEntryRegularFile; }

 private:
  std::vector<std::u16string> names_;
  size_t current_ = 0;
};

// Each record is 12 bytes plus its name. A record's length field holds the name length plus one,
// so 65535 bytes would need 65536 and cannot be stored.
TEST(QelDirectory, ANameTooLongForItsRecordEndsTheListing) {
  std::shared_ptr<FileObject> listing = MakeQelDirectory(
      std::make_unique<NamesIterator>(std::vector<std::u16string>{u"ok", std::u16string(65535, u'n')}), nullptr, {});
  // 0x30000 bytes holds either name easily, so any failure comes from the length field and not
  // from the buffer's size.
  std::vector<unsigned char> buffer(0x30000);
  qelfs_readdir_status_t status{buffer.data(), buffer.size()};
  EXPECT_EQ(listing->ReadDir(&status).Code(), uint32_t{QELFS_E_BUFFER_TOO_SMALL});
  // ReadDir writes back the bytes used: "ok" makes 12 + 2 = 14.
  EXPECT_EQ(status.size, 12u + 2) << "the record before it is counted";
  // Size is overwritten by each call, so it is set back to the full buffer before reusing it.
  status.size = buffer.size();
  EXPECT_EQ(listing->ReadDir(&status).Code(), uint32_t{QELFS_E_END_OF_DIR});

  // 65534 bytes still fit.
  listing = MakeQelDirectory(std::make_unique<NamesIterator>(std::vector<std::u16string>{std::u16string(65534, u'n')}),
                             nullptr, {});
  status.size = buffer.size();
  ASSERT_EQ(listing->ReadDir(&status).Code(), 0u);
  EXPECT_EQ(status.size, 12u + 65534 + 10);
  // The length field sits at bytes 8 and 9, low byte first: 65534 + 1 = 65535.
  EXPECT_EQ(buffer[8] | buffer[9] << 8, 65535);
}

}  // namespace
}  // namespace Network::Storage::Backend
