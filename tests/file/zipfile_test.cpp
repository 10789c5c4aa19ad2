/*
 * Exercises the ZIP reader returned by OpenZipArchive, first on archives that the Info-ZIP zip
 * tool builds once for the whole suite, then on byte copies patched in memory and served by
 * MemoryArchive. Entries are read back through OpenI and Drain and compared with both unzip -p and
 * the source files. Further tests cover listing and name lookup, the flat directory model,
 * identifiers, the search for the end record, agreement between local and central records, damage
 * that shows only at read time, failed archive reads and several entries read side by side.
 */
#include "core/file/zipfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/common/error_codes.h"
#include "core/file/unix/file_sharing.h"
#include "core/file/unix/posix_file.h"
#include "file/zip_archives.h"

namespace {

using ZipTest::MemoryArchive;
using ZipTest::ScratchDir;

// Error codes compared with GetError().Code(); 0 means no error.
constexpr uint32_t kRead = 0x40001;
constexpr uint32_t kEndOfFile = 0x40002;
constexpr uint32_t kOpen = 0x40007;
constexpr uint32_t kCorrupted = 0x4000d;
constexpr uint32_t kNotSupported = 0x4000e;
constexpr uint32_t kNotFound = 0x40011;

// Widens each byte to one code unit, which fits the ASCII names used here.
std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The archive at `path`, read through a local file.
std::unique_ptr<si_dir> OpenArchiveFile(const std::string& path) {
  int descriptor = SharedOpen(path.c_str(), O_RDONLY, 0);
  // Null when the file cannot be opened, so callers ASSERT on the result.
  if (descriptor < 0) return nullptr;
  ri_file* file = new posix_file(descriptor, true);
  // OpenZipArchive takes over the file; FailedArchiveReadsCarryTheFilesErrorAndLeaveItClean checks
  // that it clears the pointer it was given.
  return std::unique_ptr<si_dir>(OpenZipArchive(file));
}

std::unique_ptr<si_dir> OpenArchiveBytes(const std::string& bytes) {
  ri_file* file = new MemoryArchive(bytes);
  return std::unique_ptr<si_dir>(OpenZipArchive(file));
}

// Reads until a read delivers nothing; the bytes and the error left then.
struct Drained {
  std::string data;
  uint32_t code;
};
// A read that delivers nothing ends the loop, and so does an error; bytes delivered by the read
// that set the error are kept.
Drained Drain(si_file& file, size_t chunk = 5000) {
  Drained result;
  std::string buffer(chunk, '\0');
  for (;;) {
    uint64_t done = 0;
    file.Read(buffer.data(), buffer.size(), &done);
    result.data.append(buffer, 0, done);
    if (done == 0 || file.HasError()) break;
  }
  // The code is taken after the loop, so an error that comes with the final empty read is still
  // reported.
  result.code = file.GetError().Code();
  return result;
}

Drained ReadEntry(si_dir& archive, const std::string& name) {
  std::unique_ptr<si_file> file(archive.OpenI(Widen(name).c_str(), false));
  // When the entry cannot be opened, the archive's error is returned with no data.
  if (!file) return {"", archive.GetError().Code()};
  return Drain(*file);
}

// Source files for the archives: text that deflates to well over one
// 32 KiB input buffer, an empty file, a folder and a file inside it.
class ZipArchives : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Created once for the suite and shared by every test, which only reads it; TearDownTestSuite
    // deletes it.
    scratch_ = new ScratchDir;
    const std::string source = *scratch_ / "src";
    ASSERT_TRUE(ZipTest::Run(scratch_->path(), "mkdir -p src/sub"));
    std::string text;
    uint32_t state = 12345;
    for (int line = 0; line < 12000; ++line) {
      // A fixed-seed linear congruential sequence, so the text is the same on every run but too
      // varied to compress to almost nothing.
      state = state * 1103515245u + 12345u;
      text += "line " + std::to_string(line) + ": " + std::to_string(state) + "\n";
    }
    ZipTest::WriteWhole(source + "/text.txt", text);
    ZipTest::WriteWhole(source + "/empty.txt", "");
    ZipTest::WriteWhole(source + "/sub/file.txt", "inside the folder\n");
    ZipTest::WriteWhole(source + "/messages.msg", "catalogue bytes");
    const std::string files = "text.txt empty.txt sub sub/file.txt messages.msg";
    // Stored entries, maximum deflate and forced data descriptors, in that order.
    ASSERT_TRUE(ZipTest::Run(source, "zip -q -0 ../stored.zip " + files));
    ASSERT_TRUE(ZipTest::Run(source, "zip -q -9 ../deflated.zip " + files));
    ASSERT_TRUE(ZipTest::Run(source, "zip -q -fd ../descriptors.zip " + files));
    // Written to standard output through a pipe, so zip cannot seek back and writes the streamed
    // form.
    ASSERT_TRUE(ZipTest::Run(source, "zip -q - " + files + " | cat > ../streamed.zip"));
    ASSERT_TRUE(ZipTest::Run(source, "zip -q -Z bzip2 ../bzip2.zip " + files));
    // appended.bin places the archive after a copy of /bin/sh, so its offsets are off by the
    // shell's size; zip -A rewrites them in adjusted.bin.
    ASSERT_TRUE(ZipTest::Run(scratch_->path(), "cat /bin/sh deflated.zip > appended.bin"));
    ASSERT_TRUE(ZipTest::Run(scratch_->path(), "cp appended.bin adjusted.bin && zip -q -A adjusted.bin"));
  }
  static void TearDownTestSuite() { delete scratch_; }

  static std::string Path(const std::string& name) { return *scratch_ / name; }
  static std::string Bytes(const std::string& name) { return ZipTest::ReadWhole(Path(name)); }
  static std::string Source(const std::string& name) { return ZipTest::ReadWhole(Path("src/" + name)); }
  static std::string Unzip(const std::string& archive, const std::string& name) {
    // unzip -p writes the entry to standard output; its messages are dropped.
    return ZipTest::Output(scratch_->path(), "unzip -p " + archive + " " + name + " 2>/dev/null");
  }

  static ScratchDir* scratch_;
};
ScratchDir* ZipArchives::scratch_ = nullptr;

TEST_F(ZipArchives, ReadsWhatInfoZipWroteAsUnzipDoes) {
  const char* archives[] = {"stored.zip",   "deflated.zip", "descriptors.zip",
                            "streamed.zip", "appended.bin", "adjusted.bin"};
  const char* entries[] = {"text.txt", "empty.txt", "sub/file.txt", "messages.msg"};
  for (const char* name : archives) {
    SCOPED_TRACE(name);
    auto archive = OpenArchiveFile(Path(name));
    ASSERT_TRUE(archive);
    for (const char* entry : entries) {
      SCOPED_TRACE(entry);
      Drained read = ReadEntry(*archive, entry);
      EXPECT_EQ(read.code, 0u);
      // Each entry of each archive must equal both unzip's output and the original file, the empty
      // file included.
      EXPECT_EQ(read.data, Unzip(name, entry));
      EXPECT_EQ(read.data, Source(entry));
    }
  }
}

TEST_F(ZipArchives, ListsEveryEntryWithItsSizesThenEnds) {
  auto archive = OpenArchiveFile(Path("deflated.zip"));
  ASSERT_TRUE(archive);
  std::unique_ptr<i_dir::iterator> entry(archive->GetIterator());
  ASSERT_TRUE(entry);
  std::set<std::u16string> names;
  // Next past the last entry leaves an error, which ends the loop.
  for (; !entry->HasError(); entry->Next()) {
    names.insert(entry->GetName());
    EXPECT_EQ(entry->GetType(), kEntryRegularFile) << "also for the folder sub/";
    if (std::u16string(entry->GetName()) == u"text.txt") {
      EXPECT_EQ(entry->GetSize(), Source("text.txt").size());
      EXPECT_LT(entry->GetAllocatedSize(), entry->GetSize()) << "the compressed size";
    }
  }
  // After the last entry the error is kEndOfFile, not a failure of the listing.
  EXPECT_EQ(entry->GetError().Code(), kEndOfFile);
  EXPECT_EQ(names, (std::set<std::u16string>{u"text.txt", u"empty.txt", u"sub/", u"sub/file.txt",
                                             u"messages.msg"}));
}

TEST_F(ZipArchives, LooksUpNamesWithoutCaseAndWithBackslashes) {
  std::string bytes = Bytes("deflated.zip");
  // A stored name holding a backslash, in both the central and the local
  // record, as another archiver might write it.
  std::string stored = "sub/file.txt";
  // The name starts at offset 46 of a central record and 30 of a local header; index 3 of
  // sub/file.txt is its slash.
  bytes[ZipTest::CentralRecordOf(bytes, stored) + 46 + 3] = '\\';
  bytes[ZipTest::LocalHeaderOf(bytes, stored) + 30 + 3] = '\\';
  auto archive = OpenArchiveBytes(bytes);
  ASSERT_TRUE(archive);
  struct Case {
    const char16_t* name;
    bool found;
  } cases[] = {
      {u"MESSAGES.MSG", true}, {u"Messages.Msg", true}, {u"messages.ms", false},
      {u"messages.msgx", false}, {u"sub\\file.txt", false}, {u"sub/file.txt", false},
      {u"SUB/", true},         {u"sub\\", true},        {u"", false},
  };
  // With the stored backslash the entry is found under neither spelling, while a request's
  // backslash still matches the stored slash of sub/; matching ignores case but not length, and a
  // miss leaves kEndOfFile on the archive.
  for (const Case& c : cases) {
    std::unique_ptr<i_dir::iterator> entry(archive->GetIterator(c.name));
    EXPECT_EQ(entry != nullptr, c.found) << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    EXPECT_EQ(archive->GetError().Code(), c.found ? 0u : kEndOfFile);
  }
  // Without the stored backslash, the same request finds the entry.
  auto plain = OpenArchiveFile(Path("deflated.zip"));
  // Here the request's backslashes and capitals both match the stored sub/file.txt.
  EXPECT_EQ(ReadEntry(*plain, "SUB\\FILE.TXT").data, Source("sub/file.txt"));
}

TEST_F(ZipArchives, IsAFlatReadOnlyDirectory) {
  auto archive = OpenArchiveFile(Path("deflated.zip"));
  ASSERT_TRUE(archive);

  // OpenDir(".") returns a second directory object over the same archive; ComparePath gives 0 for
  // the object itself and 2 for that copy.
  std::unique_ptr<i_dir> self(archive->OpenDir(u"."));
  ASSERT_TRUE(self);
  EXPECT_EQ(archive->ComparePath(archive.get()), 0);
  EXPECT_EQ(archive->ComparePath(self.get()), 2);

  // There are no subdirectories: OpenDir of sub and GetSelfIterator both return null with
  // kNotSupported.
  EXPECT_EQ(archive->OpenDir(u"sub"), nullptr);
  EXPECT_EQ(archive->GetError().Code(), kNotSupported);
  EXPECT_EQ(archive->GetSelfIterator(), nullptr);
  EXPECT_EQ(archive->GetError().Code(), kNotSupported);

  // A path is one name of the flat archive, '/' included.
  const char16_t* path = u"sub/file.txt";
  // OpenPathDir returns a directory that takes the whole path as one entry name, and the path is
  // left as it was.
  std::unique_ptr<i_dir> holder(archive->OpenPathDir(path));
  ASSERT_TRUE(holder);
  EXPECT_STREQ(reinterpret_cast<const char*>(path), reinterpret_cast<const char*>(u"sub/file.txt"));
  std::unique_ptr<si_file> file(static_cast<si_dir*>(holder.get())->OpenI(path, false));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->GetSize(), Source("sub/file.txt").size()) << "before anything is read";
  // Entries cannot be rewound; the attempt sets kNotSupported on the file.
  file->Rewind();
  EXPECT_EQ(file->GetError().Code(), kNotSupported);

  // The copy made by OpenDir(".") outlives the first object.
  archive.reset();
  EXPECT_EQ(ReadEntry(*static_cast<si_dir*>(self.get()), "text.txt").data, Source("text.txt"));
}

TEST_F(ZipArchives, IdentifiersNameEntriesOfTheirArchive) {
  auto archive = OpenArchiveFile(Path("stored.zip"));
  ASSERT_TRUE(archive);
  std::unique_ptr<i_dir::iterator> entry(archive->GetIterator(u"sub/file.txt"));
  ASSERT_TRUE(entry);
  std::unique_ptr<file_identifier> id(entry->GetIdentifier());
  std::unique_ptr<file_identifier> clone(id->Clone());
  std::unique_ptr<i_dir::iterator> other(archive->GetIterator(u"text.txt"));
  std::unique_ptr<file_identifier> otherId(other->GetIdentifier());

  // A clone compares 0 with its source, and identifiers of different entries compare 1.
  EXPECT_EQ(archive->CompareIdentifiers(id.get(), clone.get()), 0);
  EXPECT_EQ(archive->CompareIdentifiers(id.get(), otherId.get()), 1);
  std::unique_ptr<i_dir::iterator> again(archive->GetIterator(clone.get()));
  ASSERT_TRUE(again);
  EXPECT_EQ(std::u16string(again->GetName()), u"sub/file.txt");
  std::unique_ptr<si_file> file(archive->OpenI(id.get(), false));
  ASSERT_TRUE(file);
  EXPECT_EQ(Drain(*file).data, Source("sub/file.txt"));

  // Null identifiers fail in two ways: OpenI reports kOpen and GetIterator reports kNotFound.
  EXPECT_EQ(archive->OpenI(static_cast<file_identifier*>(nullptr), false), nullptr);
  EXPECT_EQ(archive->GetError().Code(), kOpen);
  EXPECT_EQ(archive->GetIterator(static_cast<file_identifier*>(nullptr)), nullptr);
  EXPECT_EQ(archive->GetError().Code(), kNotFound);
  // An identifier of another archive is no identifier here.
  auto second = OpenArchiveFile(Path("stored.zip"));
  // A second object over the same file does not accept the first object's identifier.
  EXPECT_EQ(second->OpenI(id.get(), false), nullptr);
  EXPECT_EQ(second->GetError().Code(), kOpen);
  // An iterator that stands past the end opens nothing.
  std::unique_ptr<i_dir::iterator> listing(archive->GetIterator());
  while (!listing->HasError()) listing->Next();
  // An iterator that has run past the end cannot be opened.
  EXPECT_EQ(archive->OpenI(listing.get(), false), nullptr);
  EXPECT_EQ(archive->GetError().Code(), kOpen);
}

TEST_F(ZipArchives, EntryOfAnUnsupportedMethodOpensWithItsError) {
  auto archive = OpenArchiveFile(Path("bzip2.zip"));
  ASSERT_TRUE(archive);
  // OpenI returns a file for the bzip2 entry, carrying kNotSupported, and reading it delivers
  // nothing.
  std::unique_ptr<si_file> file(archive->OpenI(u"text.txt", false));
  ASSERT_TRUE(file) << "the file comes back carrying its error";
  EXPECT_EQ(file->GetError().Code(), kNotSupported);
  Drained read = Drain(*file);
  EXPECT_EQ(read.data, "");
}

// The end record is searched for within the reach of the longest comment;
// a comment is appended here and its length written into the record.
TEST_F(ZipArchives, FindsTheEndRecordWithinReachOfTheLongestComment) {
  // 22 bytes: the end record's signature followed by zero in every field, a record claiming no
  // entries.
  const std::string fake = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  struct Case {
    const char* what;
    std::string comment;
    bool opens;
  } cases[] = {
      {"no comment", "", true},
      {"65513 bytes", std::string(65513, 'c'), true},
      {"65514 bytes", std::string(65514, 'c'), false},
      {"a plain comment", std::string(100, 'c') + std::string(22, 'x'), true},
      // The later signature wins; this one claims no entries.
      {"a second end record in the comment", std::string(100, 'c') + fake, false},
  };
  const std::string base = Bytes("deflated.zip");
  for (const Case& c : cases) {
    std::string bytes = base;
    // Offset 20 of the end record holds the comment length; the comment itself is appended after
    // the record.
    ZipTest::PutLe16(bytes, ZipTest::EndRecordAt(bytes) + 20, static_cast<uint16_t>(c.comment.size()));
    bytes += c.comment;
    auto archive = OpenArchiveBytes(bytes);
    // A 65513-byte comment puts the 22-byte record 65535 bytes before the end, the farthest the
    // search reaches; 65514 puts it one byte beyond.
    EXPECT_EQ(archive != nullptr, c.opens) << c.what;
    if (archive) {
      EXPECT_EQ(ReadEntry(*archive, "text.txt").data, Source("text.txt")) << c.what;
    }
  }
}

TEST_F(ZipArchives, RefusesFilesTooShortOrEndRecordsThatDoNotAddUp) {
  // An archive of 22 bytes with no entries, which is refused just like shorter files.
  const std::string empty = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  EXPECT_FALSE(OpenArchiveBytes(""));
  EXPECT_FALSE(OpenArchiveBytes("PK\x05\x06"));
  EXPECT_FALSE(OpenArchiveBytes(empty)) << "an empty archive of 22 bytes";
  EXPECT_FALSE(OpenArchiveBytes("x" + empty)) << "23 bytes";

  struct Case {
    const char* what;
    size_t field;
    int delta;
  } cases[] = {
      {"this disk", 4, 1},
      {"disk of the central directory", 6, 1},
      {"entries on this disk", 8, -1},
      {"central directory ends after the end record", 16, 1},
  };
  const std::string base = Bytes("stored.zip");
  size_t end = ZipTest::EndRecordAt(base);
  for (const Case& c : cases) {
    std::string bytes = base;
    if (c.field == 16) {
      // Offset 16 is the 32-bit start of the central directory; adding one makes it run into the
      // end record.
      ZipTest::PutLe32(bytes, end + 16, ZipTest::Le32At(bytes, end + 16) + c.delta);
    } else {
      // Only the low byte plus the delta is written; for this single-disk archive of five entries
      // a disk number goes from 0 to 1, and the count on this disk drops one below the total.
      ZipTest::PutLe16(bytes, end + c.field,
                       static_cast<uint16_t>(static_cast<unsigned char>(bytes[end + c.field]) + c.delta));
    }
    EXPECT_FALSE(OpenArchiveBytes(bytes)) << c.what;
  }
  std::string none = base;
  // The count on this disk and the total are both set to 0.
  ZipTest::PutLe16(none, end + 8, 0);
  ZipTest::PutLe16(none, end + 10, 0);
  EXPECT_FALSE(OpenArchiveBytes(none)) << "no entries";
}

TEST_F(ZipArchives, LocalHeaderMustAgreeUnlessSizesFollowTheData) {
  struct Case {
    const char* what;
    size_t field;
    uint32_t value;
    bool descriptorFlag;
    uint32_t code;
  } cases[] = {
      {"signature", 0, 0x04034b51, false, kCorrupted},
      {"method", 8, 0, false, kCorrupted},
      {"crc", 14, 1, false, kCorrupted},
      {"compressed size", 18, 1, false, kCorrupted},
      {"size", 22, 1, false, kCorrupted},
      {"size, with data descriptor", 22, 1, true, 0},
      {"crc and sizes, with data descriptor", 14, 0, true, 0},
  };
  const std::string base = Bytes("deflated.zip");
  // Local header offsets: 0 signature, 6 flags, 8 method, 14 CRC-32, 18 compressed size, 22 size.
  size_t local = ZipTest::LocalHeaderOf(base, "text.txt");
  for (const Case& c : cases) {
    std::string bytes = base;
    if (c.field == 8) {
      ZipTest::PutLe16(bytes, local + 8, static_cast<uint16_t>(c.value));
    } else {
      ZipTest::PutLe32(bytes, local + c.field, c.value);
    }
    if (c.field == 14 && c.descriptorFlag) {
      // With a data descriptor a writer may leave the CRC and both sizes zero in the local header,
      // so all three are zeroed together.
      ZipTest::PutLe32(bytes, local + 18, 0);
      ZipTest::PutLe32(bytes, local + 22, 0);
    }
    // Bit 3 of the flags says the CRC and sizes follow the data; the local values are then not
    // held against the central ones.
    if (c.descriptorFlag) bytes[local + 6] = static_cast<char>(bytes[local + 6] | 0x08);
    auto archive = OpenArchiveBytes(bytes);
    ASSERT_TRUE(archive);
    std::unique_ptr<si_file> file(archive->OpenI(u"text.txt", false));
    ASSERT_TRUE(file) << c.what;
    // The archive opens in every case; a disagreement between local and central record shows as
    // the error of the file OpenI returns.
    EXPECT_EQ(file->GetError().Code(), c.code) << c.what;
    if (c.code == 0) {
      EXPECT_EQ(Drain(*file).data, Source("text.txt")) << c.what;
    }
  }
}

TEST_F(ZipArchives, DamagedDataShowsAtTheReadAfterTheLastByte) {
  std::string text = Source("text.txt");
  {
    SCOPED_TRACE("deflated entry with a wrong CRC-32");
    std::string bytes = Bytes("deflated.zip");
    size_t central = ZipTest::CentralRecordOf(bytes, "text.txt");
    size_t local = ZipTest::LocalHeaderOf(bytes, "text.txt");
    uint32_t wrong = ZipTest::Le32At(bytes, central + 16) ^ 1;
    ZipTest::PutLe32(bytes, central + 16, wrong);
    // The CRC-32 is changed in both records, so they still agree and the file opens; only
    // decompression can find the mismatch.
    ZipTest::PutLe32(bytes, local + 14, wrong);
    auto archive = OpenArchiveBytes(bytes);
    std::unique_ptr<si_file> file(archive->OpenI(u"text.txt", false));
    std::string all(text.size(), '\0');
    uint64_t done = 0;
    // A single read of exactly the file's length delivers every byte with no error yet.
    file->Read(all.data(), all.size(), &done);
    EXPECT_EQ(done, text.size());
    EXPECT_EQ(all, text);
    EXPECT_FALSE(file->HasError());
    char more;
    file->Read(&more, 1, &done);
    EXPECT_EQ(done, 0u);
    // The damage shows only at the next read, which delivers nothing.
    EXPECT_EQ(file->GetError().Code(), kCorrupted);
  }
  {
    SCOPED_TRACE("stored entry whose data is cut short");
    std::string bytes = Bytes("stored.zip");
    size_t central = ZipTest::CentralRecordOf(bytes, "text.txt");
    size_t local = ZipTest::LocalHeaderOf(bytes, "text.txt");
    uint32_t shorter = static_cast<uint32_t>(text.size() - 10);
    ZipTest::PutLe32(bytes, central + 20, shorter);
    // Both size fields of the stored entry, 20 central and 18 local, shrink by 10, while the
    // stored CRC-32 still covers all the original bytes.
    ZipTest::PutLe32(bytes, local + 18, shorter);
    auto archive = OpenArchiveBytes(bytes);
    std::unique_ptr<si_file> file(archive->OpenI(u"text.txt", false));
    Drained read = Drain(*file);
    EXPECT_EQ(read.data, text.substr(0, shorter));
    EXPECT_EQ(read.code, kCorrupted);
  }
  {
    SCOPED_TRACE("deflated data that is not deflate");
    std::string bytes = Bytes("deflated.zip");
    size_t local = ZipTest::LocalHeaderOf(bytes, "text.txt");
    // Data starts after the 30-byte header, the 8-byte name and the extra field, whose length is
    // at offset 28.
    size_t data = local + 30 + 8 + static_cast<unsigned char>(bytes[local + 28]);
    for (size_t i = 0; i < 64; ++i) bytes[data + i] = static_cast<char>(0xFF);
    auto archive = OpenArchiveBytes(bytes);
    std::unique_ptr<si_file> file(archive->OpenI(u"text.txt", false));
    EXPECT_EQ(Drain(*file).code, kCorrupted);
  }
}

TEST_F(ZipArchives, ListingEndsAtARecordThatDoesNotFit) {
  std::string bytes = Bytes("stored.zip");
  // The second record's name runs past the central directory.
  size_t first = bytes.find("PK\x01\x02");
  size_t second = bytes.find("PK\x01\x02", first + 4);
  // Offset 28 of a central record is its name length; 0xFFFF runs the second name past the central
  // directory.
  ZipTest::PutLe16(bytes, second + 28, 0xFFFF);
  auto archive = OpenArchiveBytes(bytes);
  ASSERT_TRUE(archive);
  std::unique_ptr<i_dir::iterator> entry(archive->GetIterator());
  ASSERT_TRUE(entry);
  // The first record is sound, so the listing starts without error; the failure arrives with Next,
  // which leaves an empty name and no identifier.
  EXPECT_FALSE(entry->HasError());
  entry->Next();
  EXPECT_EQ(entry->GetError().Code(), kCorrupted);
  EXPECT_EQ(std::u16string(entry->GetName()), u"");
  EXPECT_EQ(entry->GetIdentifier(), nullptr);
  // A lookup that meets the damage reports it.
  EXPECT_EQ(archive->GetIterator(u"messages.msg"), nullptr);
  // The named lookup walks the records, meets the same damage and reports kCorrupted rather than a
  // miss.
  EXPECT_EQ(archive->GetError().Code(), kCorrupted);
}

TEST_F(ZipArchives, FailedArchiveReadsCarryTheFilesErrorAndLeaveItClean) {
  auto* file = new MemoryArchive(Bytes("deflated.zip"));
  ri_file* owned = file;
  std::unique_ptr<si_dir> archive(OpenZipArchive(owned));
  ASSERT_TRUE(archive);
  // OpenZipArchive takes ownership and clears the pointer, while file stays usable for steering
  // failReads.
  EXPECT_EQ(owned, nullptr) << "the archive owns its file";

  file->failReads = true;
  std::unique_ptr<si_file> text(archive->OpenI(u"text.txt", false));
  ASSERT_TRUE(text);
  // OpenI still returns a file; its error is kRead with the MemoryArchive's error inside.
  EXPECT_EQ(text->GetError().Code(), kRead);
  EXPECT_EQ(text->GetError().InnerError().GetMessage(), u"device gone");
  // The archive clears its file's error after the failure; MemoryArchive::Read returns nothing
  // while an error stands, so later opens would otherwise fail too.
  EXPECT_FALSE(file->HasError());

  file->failReads = false;
  std::unique_ptr<si_file> entry(archive->OpenI(u"messages.msg", false));
  ASSERT_TRUE(entry);
  // Once reads work again, another entry reads in full.
  EXPECT_EQ(Drain(*entry).data, Source("messages.msg"));
}

TEST_F(ZipArchives, EntriesOfOneArchiveReadSideBySide) {
  auto archive = OpenArchiveFile(Path("deflated.zip"));
  ASSERT_TRUE(archive);
  const std::string text = Source("text.txt");
  {
    SCOPED_TRACE("alternately");
    std::unique_ptr<si_file> a(archive->OpenI(u"text.txt", false));
    std::unique_ptr<si_file> b(archive->OpenI(u"text.txt", false));
    std::string da, db;
    char buffer[777];
    // Both start at 1 so the loop is entered; it runs until both files deliver nothing, and reads
    // of 777 and 500 bytes keep the two positions apart.
    uint64_t doneA = 1, doneB = 1;
    while (doneA || doneB) {
      a->Read(buffer, sizeof buffer, &doneA);
      da.append(buffer, doneA);
      b->Read(buffer, 500, &doneB);
      db.append(buffer, doneB);
    }
    EXPECT_EQ(da, text);
    EXPECT_EQ(db, text);
    EXPECT_FALSE(a->HasError());
    EXPECT_FALSE(b->HasError());
  }
  {
    SCOPED_TRACE("on threads");
    std::vector<std::unique_ptr<si_file>> files;
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    // Four files over the one archive, each drained on its own thread in chunks of 300, 511, 722
    // and 933 bytes.
    for (int i = 0; i < 4; ++i) files.emplace_back(archive->OpenI(u"text.txt", false));
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&, i] { results[i] = Drain(*files[i], 300 + 211 * i).data; });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) EXPECT_EQ(result, text);
  }
}

}  // namespace
