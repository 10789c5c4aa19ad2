/*
 * Tests conversion between byte strings and UTF-16, both through named code pages and through the
 * system code page. Bytes that a code page cannot decode become escape units in U+F8xx, and those
 * units turn back into the same raw bytes. That lets any byte string, file names included, survive
 * a round trip. Failing conversions, an unknown code page and concurrent use are covered too.
 */
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <unicode/ucnv.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/common/text_conversion.h"
#include "core/common/unix/code_page_converter.h"
#include "support/files.h"

namespace Common {
namespace {

struct ToUtf16Case {
  const char* codePage;
  std::string bytes;
  std::u16string units;
};

// Undecodable bytes become escape units whatever the code page; what counts
// as undecodable is the code page's business.
TEST(CodePageConverterTest, UndecodableBytesBecomeEscapeUnits) {
  // Each undecodable byte b becomes U+F800 + b, so 0xFF gives U+F8FF and 0x80 gives U+F880.
  // ISO-8859-1 decodes every byte, while UTF-8 rejects a cut sequence, an overlong form and an
  // encoded surrogate byte by byte.
  const ToUtf16Case cases[] = {
      {"US-ASCII", "a\xFF" "b\x80", u"a\uF8FFb\uF880"},
      {"ISO-8859-1", "a\xFF", u"a\u00FF"},
      {"UTF-8", "a\xC3\xA9\xFF", u"a\u00E9\uF8FF"},
      {"UTF-8", "\xE2\x82" "A", u"\uF8E2\uF882A"},
      {"UTF-8", "\xC0\x80", u"\uF8C0\uF880"},
      {"UTF-8", "\xED\xA0\x80", u"\uF8ED\uF8A0\uF880"},
  };
  for (const auto& c : cases) {
    CodePageConverter converter(c.codePage);
    ASSERT_TRUE(converter.IsOpen()) << c.codePage;
    std::u16string out;
    // Escaping is not a failure, so ToUtf16 still returns true.
    EXPECT_TRUE(converter.ToUtf16(out, c.bytes.c_str())) << c.codePage << " " << c.bytes;
    EXPECT_EQ(out, c.units) << c.codePage << " " << c.bytes;
  }
}

TEST(CodePageConverterTest, EscapeUnitsWithoutMappingBecomeRawBytes) {
  for (const char* codePage : {"US-ASCII", "ISO-8859-1"}) {
    CodePageConverter converter(codePage);
    ASSERT_TRUE(converter.IsOpen());
    std::u16string text = u"a\uF8FFb\uF880";
    std::string out = "x";
    // AppendFromUtf16 adds to what out already holds. In these code pages the escape units have no
    // mapping of their own, so each one goes back as its raw byte.
    EXPECT_TRUE(converter.AppendFromUtf16(out, text.data(), text.size())) << codePage;
    EXPECT_EQ(out, "xa\xFF" "b\x80") << codePage;
  }
}

TEST(CodePageConverterTest, UnmappableTextFails) {
  CodePageConverter ascii("US-ASCII");
  std::u16string text = u"a\u20AC";
  std::string out = "kept";
  EXPECT_FALSE(ascii.AppendFromUtf16(out, text.data(), text.size()));
  // A failed conversion leaves out untouched rather than appending part of the text.
  EXPECT_EQ(out, "kept");

  CodePageConverter utf8("UTF-8");
  std::u16string loneSurrogate = u"a";
  loneSurrogate.push_back(0xD800);
  EXPECT_FALSE(utf8.AppendFromUtf16(out, loneSurrogate.data(), loneSurrogate.size()));
}

TEST(CodePageConverterTest, UnknownCodePageDoesNotOpen) {
  CodePageConverter converter("no-such-code-page");
  EXPECT_FALSE(converter.IsOpen());
  std::u16string out;
  EXPECT_FALSE(converter.ToUtf16(out, "a"));
}

TEST(SystemCodePageTest, AnyBytesComeBackAsTheyWent) {
  const std::string names[] = {
      "plain", "caf\xC3\xA9", "\xFF", "a\xFF" "b", "\x80\x81\xFE", "\xE2\x82", "\xC0\x80",
      "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82\xAC\xFF\xE2\x82\xAC", "",
      // Characters of the escape range itself, such as U+F8FF, which some
      // systems put in file names.
      "\xEF\xA3\xBF", "x\xEF\xA2\x80y\xFF", "\xEF\xA3\xAF\xEF\xA3",
  };
  // The empty name stays empty. Real characters from the escape range, such as U+F8FF in UTF-8,
  // must come back as the bytes they were instead of being taken for escapes.
  for (const auto& name : names) {
    std::u16string wide = FromSystemCodePage(name.c_str());
    EXPECT_EQ(wide.empty(), name.empty()) << name;
    EXPECT_EQ(ToSystemCodePage(wide.c_str()), name) << name;
  }
}

TEST(SystemCodePageTest, EscapeUnitsTravelAsRawBytesBesideOtherText) {
  // The system code page may map U+F8xx like any other character (UTF-8
  // does), so escapes must be cut out before conversion.
  EXPECT_EQ(ToSystemCodePage(u"\uF8FF"), "\xFF");
  // e is whatever the system code page encodes U+00E9 as, so the check holds for any code page
  // that can represent it.
  std::string e = ToSystemCodePage(u"\u00E9");
  ASSERT_FALSE(e.empty());
  EXPECT_EQ(ToSystemCodePage(u"\u00E9\uF8FF\u00E9"), e + "\xFF" + e);
  EXPECT_EQ(ToSystemCodePage(u"\uF880\uF881"), "\x80\x81");
}

TEST(SystemCodePageTest, UnrepresentableTextGivesEmpty) {
  std::u16string loneSurrogate = u"\u00E9";
  loneSurrogate.push_back(0xDC00);
  EXPECT_EQ(ToSystemCodePage(loneSurrogate.c_str()), "");
  EXPECT_EQ(ToSystemCodePage(nullptr), "");
  EXPECT_EQ(FromSystemCodePage(nullptr), u"");
}

// A file whose name the code page cannot decode is listed, converted to
// UTF-16 and back, and opened again under the converted name.
TEST(SystemCodePageTest, FileNameWithUndecodableByteReachesTheFile) {
  Testing::ScratchDir scratch;
  ASSERT_FALSE(scratch.path().empty());
  const char* directory = scratch.path().c_str();
  const std::string name = "name\xFF.txt";
  std::string path = std::string(directory) + "/" + name;
  int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "content", 7), 7);
  close(fd);

  std::vector<std::u16string> listed;
  DIR* dir = opendir(directory);
  ASSERT_NE(dir, nullptr);
  // Names starting with '.' are skipped, which drops "." and ".." and leaves only the file made
  // above.
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') listed.push_back(FromSystemCodePage(entry->d_name));
  }
  closedir(dir);

  ASSERT_EQ(listed.size(), 1u);
  CodePageConverter probe(nullptr);
  std::u16string decodedAlone;
  probe.ToUtf16(decodedAlone, "\xFF");
  // The exact escaped name is checked only where the default code page itself leaves 0xFF
  // undecodable; the round trip and the reopening below must hold either way.
  if (decodedAlone == u"\uF8FF") {
    EXPECT_EQ(listed[0], u"name\uF8FF.txt") << ucnv_getDefaultName();
  }
  std::string back = ToSystemCodePage(listed[0].c_str());
  EXPECT_EQ(back, name);

  fd = open((std::string(directory) + "/" + back).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  char buffer[8] = {};
  EXPECT_EQ(read(fd, buffer, sizeof buffer), 7);
  EXPECT_STREQ(buffer, "content");
  close(fd);
}

TEST(SystemCodePageTest, ConcurrentConversionsAgree) {
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &mismatches] {
      for (int i = 0; i < 500; ++i) {
        std::string name = "f\xFF" + std::to_string(t * 1000 + i) + "\xC3\xA9";
        // Each thread counts into its own slot, and the counts are checked on the main thread
        // after join.
        if (ToSystemCodePage(FromSystemCodePage(name.c_str()).c_str()) != name) ++mismatches[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int count : mismatches) EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace Common
