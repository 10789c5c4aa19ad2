/*
 * Tests the message catalogue, which gives a text for each slot number. It is appended to the
 * shared library as a zip member and loaded once, at the first lookup. CheckCatalogue validates
 * the binary form: a size field at byte 0, the build stamp at byte 4, then one 32-bit offset per
 * slot from byte 8. It returns the slot count, or 0 when it refuses. The generator script is also
 * run to check that sources pairing a code with a slot quote that slot's text. Copies of this
 * program then run with a .dat archive beside them, and the child test reports what slot 79 holds
 * for each archive and LANG.
 */
#include "core/common/message_catalogue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/common/catalogue_format.h"
#include "core/common/error_codes.h"
#include "core/common/resources.h"
#include "file/zip_archives.h"

namespace {

using Common::GetMessageText;
using ZipTest::ScratchDir;

// Turns each byte into one UTF-16 unit, without decoding.
std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Encodes each UTF-16 unit as one code point, using 1 byte below 0x80, 2 bytes below 0x800 and 3
// otherwise; U+00DF, for example, becomes 0xC3 0x9F. A null text gives an empty string.
std::string Utf8(const char16_t* text) {
  std::string out;
  for (; text && *text; ++text) {
    char32_t c = *text;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The build supplies both directories through these macros.
const std::string kBuiltCatalogue = QEL_TEST_BINARY_DIR "/resources/qel_backend_s3.msg";
const std::string kGenerator = QEL_TEST_SOURCE_DIR "/cmake/make_message_catalogue.py";

// First in this program: the catalogue is loaded once, whoever asks first.
TEST(MessageCatalogue, ConcurrentFirstLookupsShareOneCatalogue) {
  std::vector<const char16_t*> texts(4);
  std::vector<std::thread> threads;
  // Four threads look up slot 79 at the same moment. All of them must get the same pointer, which
  // shows there is one loaded copy.
  for (size_t i = 0; i < texts.size(); ++i) threads.emplace_back([&, i] { texts[i] = GetMessageText(79); });
  for (auto& thread : threads) thread.join();
  ASSERT_NE(texts[0], nullptr);
  for (const char16_t* text : texts) EXPECT_EQ(text, texts[0]);
  // The pointer lies inside the loaded catalogue rather than in some other text.
  EXPECT_TRUE(Common::IsCatalogueText(texts[0]));
}

TEST(MessageCatalogue, SlotsHoldTheSystemsTexts) {
  struct Case {
    Common::MessageId slot;
    const char16_t* text;
  } cases[] = {
      {0, u"Vorlane"},
      {51, u"Failed to parse XML."},
      {101, u"Failed to parse XML received in response from network storage server."},
      {102, u"Mandatory parameter is expected."},
      {103, u"Mandatory network storage file metadata is absent."},
      {104, u"Mandatory tag is absent in XML received in response from network storage server."},
      {1, u""},
      {204, u""},
  };
  for (const Case& c : cases) {
    ASSERT_NE(GetMessageText(c.slot), nullptr) << c.slot;
    EXPECT_EQ(std::u16string(GetMessageText(c.slot)), c.text) << c.slot;
  }
  // Any slot at or beyond the slot count gives null.
  EXPECT_EQ(GetMessageText(205), nullptr) << "beyond the last slot";
  EXPECT_EQ(GetMessageText(0xFFFFFFFF), nullptr);
}

TEST(MessageCatalogue, LookupsLeaveErrnoAlone) {
  errno = 4321;
  GetMessageText(79);
  GetMessageText(9999);
  // Neither a slot that exists nor one out of range changes errno.
  EXPECT_EQ(errno, 4321);
}

TEST(MessageCatalogue, IsAppendedToTheBuiltLibrary) {
  ScratchDir scratch;
  const std::string library = QEL_SHARED_LIBRARY;
  // unzip -t checks that the whole library reads as an archive; zip readers find the member
  // directory from the end of the file.
  EXPECT_TRUE(ZipTest::Run(scratch.path(), "unzip -tqq '" + library + "'")) << "the archive reads cleanly";
  std::string fromUnzip = ZipTest::Output(scratch.path(), "unzip -p '" + library + "' qel_backend_s3.msg");
  EXPECT_EQ(fromUnzip, ZipTest::ReadWhole(kBuiltCatalogue));
  // The member must pass the check with this build's stamp and report all 205 slots.
  EXPECT_EQ(Common::CheckCatalogue(fromUnzip.data(), static_cast<uint32_t>(fromUnzip.size()),
                                   Common::CatalogueStamp()),
            205u);

  // The archive is opened again through the library's own reader, which takes a UTF-16 path.
  std::unique_ptr<si_dir> archive(Common::OpenResourceArchive(Widen(library).c_str()));
  ASSERT_TRUE(archive);
  uint32_t size = 0;
  void* bytes = Common::ReadResource(*archive, Common::kMessageCatalogueName, &size);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(static_cast<char*>(bytes), size), fromUnzip);
  // ReadResource returns memory that the caller frees.
  free(bytes);
}

TEST(CatalogueFormat, RefusesCataloguesThatAreNotWhole) {
  const std::string good = ZipTest::ReadWhole(kBuiltCatalogue);
  // The file holds at least the header and all 205 offsets, so every patch below lands inside it.
  ASSERT_GT(good.size(), 8u + 4 * 205);
  const uint32_t stamp = Common::CatalogueStamp();
  auto check = [&](const std::string& bytes) {
    return Common::CheckCatalogue(bytes.data(), static_cast<uint32_t>(bytes.size()), stamp);
  };
  EXPECT_EQ(check(good), 205u);

  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  } cases[] = {
      {"another build's stamp", 4, stamp + 1},
      {"a size field that does not match", 0, static_cast<uint32_t>(good.size() + 2)},
      {"a text beyond the end", 8 + 4 * 7, static_cast<uint32_t>(good.size())},
      {"a text on half a unit", 8 + 4 * 7, ZipTest::Le32At(good, 8 + 4 * 7) + 1},
      {"a text that starts inside a slot", 8 + 4 * 100, 2},
  };
  for (const Case& c : cases) {
    std::string bytes = good;
    ZipTest::PutLe32(bytes, c.at, c.value);
    EXPECT_EQ(check(bytes), 0u) << c.what;
  }
  std::string unterminated = good;
  // When the last byte is not zero, the last text has no terminating unit.
  unterminated[unterminated.size() - 1] = 'x';
  EXPECT_EQ(check(unterminated), 0u) << "a last text without its 0 unit";
  std::string cut = good.substr(0, good.size() - 2);
  // The size field is fixed to match the shortened data, so it is only the missing final bytes
  // that make the check refuse it.
  ZipTest::PutLe32(cut, 0, static_cast<uint32_t>(cut.size()));
  EXPECT_EQ(check(cut), 0u) << "cut short";
  // Seven bytes are fewer than the eight-byte header.
  EXPECT_EQ(Common::CheckCatalogue(good.data(), 7, stamp), 0u);
}

// The build stops when a slot that a source names and the catalogue
// disagree: each case is a small source tree checked against two texts.
TEST(CatalogueGenerator, ChecksTheSlotsThatSourcesName) {
  ScratchDir scratch;
  // The text form gives the slot count and then "slot text" lines, so here slots 3 and 4 hold
  // texts and every other slot is empty.
  ZipTest::WriteWhole(scratch / "texts.txt", "slots 10\n3 Three.\n4 Four.\n");
  ASSERT_TRUE(ZipTest::Run(scratch.path(), "mkdir core"));
  struct Case {
    const char* what;
    const char* source;
    const char* complaint;  // null: the check passes
  } cases[] = {
      {"the text on its line", "inline constexpr CodedMessage kA{0x10001, 3};  // \"Three.\"\n", nullptr},
      {"the text on the line above", "// \"Four.\"\ninline constexpr CodedMessage kB{0x10002, 4};\n", nullptr},
      {"another slot's text", "CodedMessage kC{0x10003, 4};  // \"Three.\"\n",
       "core/x.h:1: kC quotes \"Three.\" but slot 4 holds \"Four.\""},
      {"no text", "// The third.\nCodedMessage kD{0x10004, 3};\n", "core/x.h:2: kD must quote the text of slot 3"},
      {"an empty slot", "CodedMessage kE{0x10005, 5};  // \"Five.\"\n", "core/x.h:1: kE names slot 5, which holds no text"},
      {"beyond the slots", "CodedMessage kF{0x10006, 10};  // \"Ten.\"\n", "core/x.h:1: kF names slot 10, beyond the 10 slots"},
      {"one code, two slots", "CodedMessage kG{0x10007, 3};  // \"Three.\"\nCodedMessage kH{0x10007, 4};  // \"Four.\"\n",
       "core/x.h:2: code 0x10007 is paired with slot 4 here and with slot 3 at core/x.h:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZipTest::WriteWhole(scratch / "core/x.h", c.source);
    std::string output = ZipTest::Output(
        scratch.path(), "python3 '" + kGenerator + "' --check-sources core texts.txt checked 2>&1; echo \"exit $?\"");
    if (!c.complaint) {
      EXPECT_EQ(output, "exit 0\n");
    } else {
      EXPECT_NE(output.find(c.complaint), std::string::npos) << output;
      EXPECT_NE(output.find("exit 1"), std::string::npos) << output;
    }
  }
}

// The whole road, in a copy of this program with a ".dat" file of the test's
// making beside it: the child runs CatalogueChild below and checks slot 79.
class CatalogueBesideProgram : public ::testing::Test {
 protected:
  // A catalogue from `texts` (the generator's text form).
  std::string Catalogue(const std::string& texts, uint32_t stamp) {
    std::string source = scratch_ / "texts.txt";
    std::string output = scratch_ / "out.msg";
    ZipTest::WriteWhole(source, texts);
    // The generator is given the stamp explicitly, so a catalogue can be made for this build or
    // for another.
    EXPECT_TRUE(ZipTest::Run(scratch_.path(), "python3 '" + kGenerator + "' --stamp " +
                                                  std::to_string(stamp) + " texts.txt out.msg"));
    return ZipTest::ReadWhole(output);
  }
  // Runs the copy with `dat` beside it (none when empty); true when the
  // child found `expected` in slot 79 ("(none)": no text).
  bool RunChild(const std::vector<std::pair<std::string, std::string>>& entries, const std::string& lang,
                const std::string& expected) {
    std::string program = scratch_ / "program";
    // Copies this running program through /proc/<pid>/exe and removes any .dat left from an
    // earlier case, so each case starts with only what it writes.
    ZipTest::Run(scratch_.path(), "rm -f program.dat; cp /proc/" + std::to_string(getpid()) + "/exe program");
    if (!entries.empty()) {
      // program.dat is written as a zip beside the copy.
      EXPECT_TRUE(ZipTest::MakeZip(scratch_, "program.dat", entries));
    }
    // The expected text and LANG reach the child through its environment.
    std::string environment = "QEL_TEST_EXPECT_79='" + expected + "' LANG='" + lang + "' ";
    // The filter runs only CatalogueChild in the copy, so the result is whether that child test
    // passed.
    return ZipTest::Run(scratch_.path(), environment + "./program --gtest_filter='CatalogueChild.*' > child.log 2>&1");
  }
  static bool LanguageFilesPresent() {
    struct stat info;
    // If either path exists, a language file on this machine would be chosen before LANG.
    return stat("/etc/i18n", &info) == 0 || stat("/var/lib/Vorlane/Common/i18n", &info) == 0;
  }

  ScratchDir scratch_;
};

TEST_F(CatalogueBesideProgram, OnlyAWholeCatalogueOfThisBuildIsUsed) {
  const uint32_t stamp = Common::CatalogueStamp();
  std::string english = Catalogue("slots 205\n79 The specified file does not exist.\n", stamp);
  std::string otherBuild = Catalogue("slots 205\n79 The specified file does not exist.\n", stamp + 1);
  std::string damaged = english;
  // Points slot 79's offset far past the end of the file, so the check refuses the catalogue.
  ZipTest::PutLe32(damaged, 8 + 4 * 79, 0x7ffffff0);
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> entries;
    const char* expected;
  } cases[] = {
      {"this build's catalogue", {{"qel_backend_s3.msg", english}}, "The specified file does not exist."},
      {"another build's catalogue", {{"qel_backend_s3.msg", otherBuild}}, "(none)"},
      {"a catalogue whose slot points outside", {{"qel_backend_s3.msg", damaged}}, "(none)"},
      {"an archive without the catalogue", {{"other.msg", english}}, "(none)"},
      {"no archive", {}, "(none)"},
  };
  // LANG=C names no language, which leads to en, and the archive has only the root entry here.
  for (const Case& c : cases) EXPECT_TRUE(RunChild(c.entries, "C", c.expected)) << c.what;
}

TEST_F(CatalogueBesideProgram, TheLanguageChoosesTheCatalogue) {
  if (LanguageFilesPresent()) GTEST_SKIP() << "a language file of this machine decides";
  const uint32_t stamp = Common::CatalogueStamp();
  std::string english = Catalogue("slots 205\n79 The specified file does not exist.\n", stamp);
  std::string german = Catalogue("slots 205\n79 Die angegebene Datei existiert nicht: \xc3\x9f.\n", stamp);
  std::string portuguese = Catalogue("slots 205\n79 O arquivo especificado n\xc3\xa3o existe.\n", stamp);
  std::vector<std::pair<std::string, std::string>> entries = {
      {"qel_backend_s3.msg", english}, {"de/qel_backend_s3.msg", german}, {"pt/qel_backend_s3.msg", portuguese}};
  // The de/ entry is used for German.
  EXPECT_TRUE(RunChild(entries, "de_DE.UTF-8", "Die angegebene Datei existiert nicht: \xc3\x9f."));
  EXPECT_TRUE(RunChild(entries, "pt_BR.UTF-8", "O arquivo especificado n\xc3\xa3o existe.")) << "pt_BR falls back to pt";
  // There is no fr entry, so the root catalogue's text is used.
  EXPECT_TRUE(RunChild(entries, "fr_FR.UTF-8", "The specified file does not exist."));
}

TEST(CatalogueChild, SlotSeventyNine) {
  const char* expected = getenv("QEL_TEST_EXPECT_79");
  // Skips when this program runs directly; only RunChild sets the variable.
  if (!expected) GTEST_SKIP() << "run by CatalogueBesideProgram";
  // Sets errno before the first lookup, which opens files, so the lookup can be checked for
  // changing it.
  errno = 4321;
  const char16_t* text = GetMessageText(79);
  EXPECT_EQ(errno, 4321) << "the first lookup opens files and leaves errno alone";
  // A null text is compared as "(none)", the value RunChild passes when no text is expected.
  EXPECT_EQ(text ? Utf8(text) : std::string("(none)"), expected);
  // Builds the error with an empty location, so only its code is checked.
  Common::Error error = Common::MakeError(Common::FileError::kNotFound, {});
  EXPECT_EQ(error.Code(), 0x40011u) << "errors keep their codes without texts";
}

}  // namespace
