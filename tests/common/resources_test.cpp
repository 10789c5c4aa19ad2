/*
 * Tests how a resource archive is found beside a shared library and how its entries are read. The
 * sibling path is the module path with its last extension replaced by .dat. Opening prefers that
 * .dat file and falls back to a ZIP archive appended to the library itself. It fails when a .dat
 * file exists but is not an archive. Localized lookups try language directories in order, and "en"
 * or running out of languages selects the root entry, reported as "en". Whole-entry reads return
 * null for empty, missing or damaged entries while other entries stay readable.
 */
#include "core/common/resources.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/file/zipfile.h"
#include "file/zip_archives.h"

namespace {

using Common::OpenLocalizedResource;
using Common::OpenResourceArchive;
using Common::ReadResource;
using ZipTest::ScratchDir;

// Each byte becomes one UTF-16 unit, which matches a real conversion only for ASCII text.
std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The entry `name` as ReadResource delivers it; "(null)" when it gives none.
std::string Resource(si_dir& archive, const char* name) {
  uint32_t size = 0;
  void* bytes = ReadResource(archive, name, &size);
  // An empty entry also comes back as null, so "(null)" stands for both the empty and the missing
  // case below.
  if (!bytes) return "(null)";
  std::string text(static_cast<char*>(bytes), size);
  free(bytes);
  return text;
}

TEST(ResourceArchive, SiblingPathReplacesTheExtension) {
  struct Case {
    const char16_t* module;
    const char16_t* sibling;
  } cases[] = {
      {u"/opt/x/libqel_backend_s3.so", u"/opt/x/libqel_backend_s3.dat"},
      {u"/opt/x/lib.so.1", u"/opt/x/lib.so.dat"},
      {u"/opt/x.y/lib", u"/opt/x.y/lib.dat"},
      {u".hidden", u".hidden.dat"},
      {u"/opt/x/lib.", u"/opt/x/lib.dat"},
  };
  // Only the part after the last dot of the file name is replaced. A dot in a directory name and a
  // leading dot are not extensions, and a bare trailing dot simply gets "dat".
  for (const Case& c : cases) EXPECT_EQ(Common::SiblingArchivePath(c.module), c.sibling);
}

TEST(ResourceArchive, TheDatFileBesideTheLibraryComesFirst) {
  ScratchDir scratch;
  ASSERT_TRUE(ZipTest::MakeZip(scratch, "library.zip", {{"a.txt", "from the library"}}));
  ASSERT_TRUE(ZipTest::MakeZip(scratch, "lib.dat", {{"a.txt", "from the dat file"}}));
  // The library is an executable with the ZIP appended, so its archive does not start at the
  // beginning of the file.
  ASSERT_TRUE(ZipTest::Run(scratch.path(), "cat /bin/sh library.zip > lib.so"));
  const std::u16string module = Widen(scratch / "lib.so");

  std::unique_ptr<si_dir> archive(OpenResourceArchive(module.c_str()));
  ASSERT_TRUE(archive);
  EXPECT_EQ(Resource(*archive, "a.txt"), "from the dat file");

  ASSERT_TRUE(ZipTest::Run(scratch.path(), "rm lib.dat"));
  archive.reset(OpenResourceArchive(module.c_str()));
  ASSERT_TRUE(archive) << "the archive appended to the library";
  EXPECT_EQ(Resource(*archive, "a.txt"), "from the library");

  // A .dat file that exists but holds no archive ends the search, and the library's appended
  // archive is not tried.
  ZipTest::WriteWhole(scratch / "lib.dat", "no zip archive");
  archive.reset(OpenResourceArchive(module.c_str()));
  EXPECT_FALSE(archive) << "an unreadable .dat file hides the library's archive";

  ASSERT_TRUE(ZipTest::Run(scratch.path(), "rm lib.dat lib.so"));
  archive.reset(OpenResourceArchive(module.c_str()));
  EXPECT_FALSE(archive);
}

TEST(ResourceArchive, EntriesAreChosenByLanguage) {
  ScratchDir scratch;
  ASSERT_TRUE(ZipTest::MakeZip(scratch, "all.zip",
                               {{"x.msg", "english"}, {"pt/x.msg", "portuguese"}, {"pt_BR/x.msg", "brazilian"}}));
  ASSERT_TRUE(ZipTest::MakeZip(scratch, "pt.zip", {{"x.msg", "english"}, {"pt/x.msg", "portuguese"}}));
  ASSERT_TRUE(ZipTest::MakeZip(scratch, "en.zip", {{"x.msg", "english"}}));
  struct Case {
    const char* archive;
    std::vector<std::string> languages;
    const char* content;
    const char* used;
  } cases[] = {
      {"all.zip", {"pt_BR", "pt"}, "brazilian", "pt_BR"},
      {"pt.zip", {"pt_BR", "pt"}, "portuguese", "pt"},
      {"en.zip", {"pt_BR", "pt"}, "english", "en"},
      {"all.zip", {"", "pt"}, "portuguese", "pt"},
      {"all.zip", {"en", "pt"}, "english", "en"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<si_dir> archive(OpenResourceArchive(Widen(scratch / c.archive).c_str()));
    ASSERT_TRUE(archive);
    // The buffer is prefilled with "unset" so a call that never writes the language fails the
    // check.
    char used[8] = "unset";
    std::unique_ptr<si_file> file(OpenLocalizedResource(*archive, c.languages, "x.msg", used, sizeof used));
    ASSERT_TRUE(file) << c.archive;
    std::string content(file->GetSize(), '\0');
    Read(*file, content.data(), content.size());
    EXPECT_EQ(content, c.content) << c.archive;
    EXPECT_STREQ(used, c.used) << c.archive;
  }
  // The language is cut to the buffer given.
  std::unique_ptr<si_dir> archive(OpenResourceArchive(Widen(scratch / "all.zip").c_str()));
  // A three-byte buffer holds two characters and the NUL, so "pt_BR" comes back as "pt".
  char used[3];
  std::unique_ptr<si_file> file(OpenLocalizedResource(*archive, {"pt_BR"}, "x.msg", used, sizeof used));
  EXPECT_STREQ(used, "pt");
  // A missing entry gives null even with a null language buffer of size 0.
  EXPECT_FALSE(OpenLocalizedResource(*archive, {"pt_BR"}, "y.msg", nullptr, 0));
}

TEST(ResourceArchive, ReadsWholeEntriesAndNothingDamaged) {
  ScratchDir scratch;
  std::string big(300000, 'b');
  ASSERT_TRUE(ZipTest::MakeZip(scratch, "r.zip", {{"big.bin", big}, {"empty.bin", ""}, {"small.bin", "small"}}, "-0"));
  std::string bytes = ZipTest::ReadWhole(scratch / "r.zip");
  // Wraps the bytes in an in-memory file so damaged copies can be opened without writing them to
  // disk.
  auto open = [](const std::string& data) {
    ri_file* file = new ZipTest::MemoryArchive(data);
    return std::unique_ptr<si_dir>(OpenZipArchive(file));
  };

  auto archive = open(bytes);
  ASSERT_TRUE(archive);
  EXPECT_EQ(Resource(*archive, "big.bin"), big);
  EXPECT_EQ(Resource(*archive, "small.bin"), "small");
  EXPECT_EQ(Resource(*archive, "empty.bin"), "(null)");
  EXPECT_EQ(Resource(*archive, "missing.bin"), "(null)");

  struct Case {
    const char* what;
    size_t field;  // of the central record of small.bin
    uint32_t value;
  } cases[] = {
      {"a CRC-32 that does not match", 16, 0x12345678},
      {"sizes that claim more than the entry holds", 24, 0x7fffffff},
  };
  for (const Case& c : cases) {
    std::string damaged = bytes;
    size_t central = ZipTest::CentralRecordOf(damaged, "small.bin");
    size_t local = ZipTest::LocalHeaderOf(damaged, "small.bin");
    ZipTest::PutLe32(damaged, central + c.field, c.value);
    // Offset 16 of a ZIP central directory record is the CRC-32, and offsets 20 and 24 are the
    // compressed and uncompressed sizes. Both size fields are set so they agree with each other.
    if (c.field == 24) ZipTest::PutLe32(damaged, central + 20, c.value);
    damaged[local + 6] = static_cast<char>(damaged[local + 6] | 0x08);  // sizes follow the data
    auto patched = open(damaged);
    ASSERT_TRUE(patched);
    // Damage to one entry makes only that entry unreadable, and big.bin still reads whole.
    EXPECT_EQ(Resource(*patched, "small.bin"), "(null)") << c.what;
    EXPECT_EQ(Resource(*patched, "big.bin"), big) << c.what;
  }
}

}  // namespace
