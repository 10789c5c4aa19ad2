/*
 * Tests the iterators of posix_dir over a scratch folder, using lstat or stat of the same paths as
 * the oracle for the reported properties. A listing iterator starts on its first entry and moves
 * with Next until an error, which is kEndOfFile at the end. Single-entry and self iterators
 * describe one named entry. An entry's type comes from the listing until a property stats the
 * entry, and a failed stat sets an error that stops the listing until it is taken. Identifiers
 * cloned from an iterator outlive it and still open the same entry.
 */
#include "core/file/unix/posix_dir_entries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <string>

#include "core/common/error_codes.h"
#include "core/common/text_conversion.h"
#include "file/unix/posix_dir_fixture.h"
#include "support/files.h"

namespace {

using Common::Error;

// Codes compared with Error::Code(). kOpen is also what a missing name or a null identifier gives.
constexpr uint32_t kEndOfFile = 0x40002, kOpen = 0x40007, kNotSupported = 0x4000e,
                   kNotFound = 0x40011;

// A null name becomes "<null>", so a comparison fails with a readable value instead of building a
// string from null.
std::string Narrow(const char16_t* text) {
  return text ? Common::ToSystemCodePage(text) : std::string("<null>");
}

using ::Testing::WriteWhole;

// The same truncation to whole milliseconds as the iterator's times. For example, 1 s and
// 500000000 ns give 1500.
uint64_t Milliseconds(const struct timespec& time) {
  return static_cast<uint64_t>(time.tv_sec) * 1000 + static_cast<uint64_t>(time.tv_nsec) / 1000000;
}

class PosixDirEntriesTest : public Testing::PosixDirFixture {};

TEST_F(PosixDirEntriesTest, AnEmptyDirectoryEndsAtOnce) {
  std::unique_ptr<i_dir::iterator> listing(dir_->GetIterator());
  ASSERT_NE(listing, nullptr);
  // An empty directory still gives an iterator, already in the kEndOfFile state, with an empty
  // name and no identifier. IsHidden is expected to be true then.
  EXPECT_EQ(listing->GetError().Code(), kEndOfFile);
  EXPECT_EQ(std::u16string(listing->GetName()), u"");
  EXPECT_EQ(listing->GetIdentifier(), nullptr);
  EXPECT_TRUE(listing->IsHidden());
}

TEST_F(PosixDirEntriesTest, ListingDescribesEachEntryAsLstatDoes) {
  WriteWhole(At("file"), "12345");
  WriteWhole(At(".profile"), "");
  ASSERT_EQ(mkdir(At("sub").c_str(), 0750), 0);
  ASSERT_EQ(symlink("../x", At("link").c_str()), 0);
  ASSERT_EQ(mkfifo(At("fifo").c_str(), 0600), 0);

  std::map<std::string, uint32_t> types;
  std::unique_ptr<i_dir::iterator> it(dir_->GetIterator());
  ASSERT_NE(it, nullptr);
  // Each property is read while the iterator sits on an entry. The loop ends on the first error,
  // which must be the end of the listing.
  for (; !it->HasError(); it->Next()) {
    std::string name = Narrow(it->GetName());
    types[name] = it->GetType();
    struct stat oracle;
    // lstat is used so that the link itself is described. st_blocks counts 512-byte units, so 8
    // blocks are 4096 allocated bytes.
    ASSERT_EQ(lstat(At(name).c_str(), &oracle), 0) << name;
    EXPECT_EQ(it->GetSize(), static_cast<uint64_t>(oracle.st_size)) << name;
    EXPECT_EQ(it->GetAllocatedSize(), static_cast<uint64_t>(oracle.st_blocks) * 512) << name;
    EXPECT_EQ(it->GetModificationTime(), Milliseconds(oracle.st_mtim)) << name;
    EXPECT_EQ(it->GetChangeTime(), Milliseconds(oracle.st_ctim)) << name;
    EXPECT_EQ(it->GetUnixPermissions(), oracle.st_mode) << name;
    EXPECT_EQ(it->GetUnixOwner(), oracle.st_uid);
    EXPECT_EQ(it->GetUnixGroup(), oracle.st_gid);
    EXPECT_EQ(it->GetLinkCount(), oracle.st_nlink) << name;
    EXPECT_EQ(it->GetFileId(), oracle.st_ino) << name;
    // Hidden means the name starts with a dot. The creation time is expected to be 0 and the DOS
    // attributes all ones for every entry here.
    EXPECT_EQ(it->IsHidden(), name[0] == '.') << name;
    EXPECT_EQ(it->GetCreationTime(), 0u);
    EXPECT_EQ(it->GetDOSAttributes(), 0xFFFFFFFFu);
    if (name == "link") {
      EXPECT_EQ(Narrow(it->GetLinkTarget()), "../x");
    } else {
      EXPECT_EQ(it->GetLinkTarget(), nullptr) << name;
    }
    ASSERT_FALSE(it->HasError()) << name;
  }
  EXPECT_EQ(it->GetError().Code(), kEndOfFile);
  std::map<std::string, uint32_t> expected = {{"file", kEntryRegularFile},
                                              {".profile", kEntryRegularFile},
                                              {"sub", kEntryDirectory},
                                              {"link", kEntrySymbolicLink},
                                              {"fifo", kEntryFifo}};
  EXPECT_EQ(types, expected);
}

TEST_F(PosixDirEntriesTest, DevicesReportTheirNumbers) {
  // The device numbers of /dev/null come from st_rdev through major and minor.
  std::unique_ptr<posix_dir> dev(new posix_dir("/dev"));
  std::unique_ptr<i_dir::iterator> null(dev->GetIterator(u"null"));
  ASSERT_NE(null, nullptr);
  struct stat oracle;
  ASSERT_EQ(stat("/dev/null", &oracle), 0);
  EXPECT_EQ(null->GetType(), kEntryCharacterDevice);
  EXPECT_EQ(null->GetDeviceMajor(), major(oracle.st_rdev));
  EXPECT_EQ(null->GetDeviceMinor(), minor(oracle.st_rdev));
}

// The listing's own entry type answers until a property stats the entry;
// after that the stat's type is used.
TEST_F(PosixDirEntriesTest, TypeComesFromTheListingUntilTheEntryIsStated) {
  WriteWhole(At("entry"), "");
  std::unique_ptr<i_dir::iterator> it(dir_->GetIterator());
  ASSERT_NE(it, nullptr);
  ASSERT_EQ(Narrow(it->GetName()), "entry");
  // The file is replaced by a directory after the listing read its type, so the two GetType calls
  // tell the listing's answer from the stat's. GetSize forces the stat.
  ASSERT_EQ(unlink(At("entry").c_str()), 0);
  ASSERT_EQ(mkdir(At("entry").c_str(), 0700), 0);
  uint32_t listed = it->GetType();
  it->GetSize();
  uint32_t stated = it->GetType();
  // If the first answer is already a directory, the listing gave no type of its own and there is
  // nothing to compare.
  if (listed == kEntryDirectory) GTEST_SKIP() << "this file system reports no entry types";
  EXPECT_EQ(listed, kEntryRegularFile);
  EXPECT_EQ(stated, kEntryDirectory);
}

TEST_F(PosixDirEntriesTest, AnEntryRemovedMeanwhileStopsTheListingUntilTheErrorIsTaken) {
  WriteWhole(At("a"), "");
  WriteWhole(At("b"), "");
  std::unique_ptr<i_dir::iterator> it(dir_->GetIterator());
  ASSERT_NE(it, nullptr);
  std::string first = Narrow(it->GetName());
  ASSERT_EQ(unlink(At(first).c_str()), 0);
  // With the entry gone the stat fails. Properties fall back to size 0, all-ones permissions and a
  // link count of 1, and the error names the path and DoStat.
  EXPECT_EQ(it->GetSize(), 0u);
  EXPECT_EQ(it->GetUnixPermissions(), 0xFFFFFFFFu);
  EXPECT_EQ(it->GetLinkCount(), 1u);
  Error gone = it->GetError();
  EXPECT_EQ(gone.Code(), kNotFound);
  EXPECT_EQ(std::string(gone.GetAnsiParameter("path")), At(first));
  EXPECT_EQ(gone.Location().function, std::string("DoStat"));
  // Next leaves the pending error in place and does not move. Only after TakeError does it go on
  // to the other entry.
  it->Next();
  EXPECT_EQ(it->GetError(), gone);
  it->TakeError();
  it->Next();
  EXPECT_FALSE(it->HasError());
  EXPECT_NE(Narrow(it->GetName()), first);
}

TEST_F(PosixDirEntriesTest, SingleEntryIterators) {
  WriteWhole(At("file"), "abc");
  std::unique_ptr<i_dir::iterator> file(dir_->GetIterator(u"file"));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(Narrow(file->GetName()), "file");
  EXPECT_EQ(file->GetSize(), 3u);
  // A single-entry iterator has no next entry, so Next sets kNotSupported.
  file->Next();
  EXPECT_EQ(file->GetError().Code(), kNotSupported);

  // An error set beforehand is replaced by the not-found error of the failed lookup.
  dir_->SetError(Error(1, Common::ErrorLocation{}));
  EXPECT_EQ(dir_->GetIterator(u"missing"), nullptr);
  Error missing = dir_->TakeError();
  EXPECT_EQ(missing.Code(), kNotFound);
  EXPECT_EQ(std::string(missing.GetAnsiParameter("path")), At("missing"));

  std::unique_ptr<i_dir::iterator> self(dir_->GetSelfIterator());
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->GetType(), kEntryDirectory);
  // The self iterator is named by the last path component. The root is named "/", which is not
  // hidden.
  EXPECT_EQ(Narrow(self->GetName()), root_.substr(root_.rfind('/') + 1));

  posix_dir root("/");
  std::unique_ptr<i_dir::iterator> top(root.GetSelfIterator());
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(Narrow(top->GetName()), "/");
  EXPECT_FALSE(top->IsHidden());
  // Nothing in the directory exists yet: the self iterator says so.
  posix_dir missingDir(At("nowhere"));
  // A directory whose path does not exist gives no self iterator and leaves kNotFound.
  EXPECT_EQ(missingDir.GetSelfIterator(), nullptr);
  EXPECT_EQ(missingDir.TakeError().Code(), kNotFound);
}

TEST_F(PosixDirEntriesTest, LinkTargetsAreReadOnceByASingleEntryIteratorAndAlwaysByAListing) {
  ASSERT_EQ(symlink("first", At("link").c_str()), 0);
  std::unique_ptr<i_dir::iterator> single(dir_->GetIterator(u"link"));
  std::unique_ptr<i_dir::iterator> listing(dir_->GetIterator());
  ASSERT_NE(single, nullptr);
  ASSERT_NE(listing, nullptr);
  EXPECT_EQ(Narrow(single->GetLinkTarget()), "first");
  EXPECT_EQ(Narrow(listing->GetLinkTarget()), "first");
  ASSERT_EQ(unlink(At("link").c_str()), 0);
  ASSERT_EQ(symlink("second", At("link").c_str()), 0);
  // The single-entry iterator keeps the target it read first, while the listing reads the link
  // again and sees the new target.
  EXPECT_EQ(Narrow(single->GetLinkTarget()), "first");
  EXPECT_EQ(Narrow(listing->GetLinkTarget()), "second");
}

TEST_F(PosixDirEntriesTest, IdentifiersNameEntriesIndependentlyOfTheIterator) {
  ASSERT_EQ(mkdir(At("sub").c_str(), 0700), 0);
  WriteWhole(At("sub/inner"), "xy");
  std::unique_ptr<file_identifier> id;
  {
    std::unique_ptr<i_dir::iterator> it(dir_->GetIterator());
    ASSERT_NE(it, nullptr);
    ASSERT_EQ(Narrow(it->GetName()), "sub");
    std::unique_ptr<file_identifier> original(it->GetIdentifier());
    ASSERT_NE(original, nullptr);
    // The clone is kept past the iterator's scope, to show that it does not depend on the
    // iterator.
    id.reset(original->Clone());
    std::unique_ptr<rio_dir> byIterator(dir_->OpenDir(it.get()));
    ASSERT_NE(byIterator, nullptr);
    EXPECT_EQ(Common::ToSystemCodePage(byIterator->GetFullPath()), At("sub/"));
    // Past the end the iterator has no name, so OpenDir fails with kOpen raised in GetPath.
    it->Next();  // past the end
    EXPECT_EQ(dir_->OpenDir(it.get()), nullptr);
    Error noName = dir_->TakeError();
    EXPECT_EQ(noName.Code(), kOpen);
    EXPECT_EQ(noName.Location().function, std::string("GetPath"));
  }
  std::unique_ptr<rio_dir> sub(dir_->OpenDir(id.get()));
  ASSERT_NE(sub, nullptr);
  std::unique_ptr<i_dir::iterator> inner(sub->GetIterator());
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->GetSize(), 2u);

  std::unique_ptr<i_dir::iterator> entry(dir_->GetIterator(id.get()));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->GetType(), kEntryDirectory);

  the_identifier a(u"a", "a"), b(u"b", "b");
  // Identifiers compare by name, with a ordered before b.
  EXPECT_LT(dir_->CompareIdentifiers(&a, &b), 0);
  EXPECT_EQ(dir_->CompareIdentifiers(&a, &a), 0);
  EXPECT_GT(dir_->CompareIdentifiers(&b, &a), 0);
  // A null identifier gives no iterator and leaves kOpen.
  EXPECT_EQ(dir_->GetIterator(static_cast<file_identifier*>(nullptr)), nullptr);
  EXPECT_EQ(dir_->TakeError().Code(), kOpen);
}

}  // namespace
