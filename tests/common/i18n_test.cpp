/*
 * Tests how a language is chosen. NormaliseLanguageName turns a locale name into a catalogue
 * language: it keeps known aliases such as en_GB, es_ES, pt_BR and zh_TW, and otherwise cuts the
 * name to two characters. ReadLanguageFile reads a name that follows a five-byte prefix.
 * ChooseLanguages tries the maker's file, then the system's file, then LANG, and may add a
 * fallback after the chosen language. I18nManager runs a reload callback when it is registered.
 */
#include "core/common/i18n.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "file/zip_archives.h"

namespace {

using Common::ChooseLanguages;
using Common::NormaliseLanguageName;
using Languages = std::vector<std::string>;

TEST(LanguageNames, NormaliseToAliasesOrTwoCharacters) {
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"de_DE.UTF-8", "de"}, {"zh_HK.UTF-8", "zh_TW"}, {"zh_MO", "zh_TW"},  {"zh_Hant_TW", "zh_TW"},
      {"zh_CN", "zh"},       {"en_UK", "en_GB"},       {"en_GB\n", "en_GB"}, {"en_US", "en"},
      {"es_ES@euro", "es_ES"}, {"es_MX", "es"},        {"pt_BR.UTF-8", "pt_BR"}, {"pt_PT", "pt"},
      {"C", ""},             {"POSIX", "PO"},          {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NormaliseLanguageName(c.name), c.expected) << c.name;
  // A null name gives an empty string.
  EXPECT_EQ(NormaliseLanguageName(nullptr), "");
}

// Writes its files into a scratch directory that the fixture owns; Missing names a path in it that
// is never written.
class LanguageFiles : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& content) {
    std::string path = scratch_ / name;
    ZipTest::WriteWhole(path, content);
    return path;
  }
  std::string Missing() { return scratch_ / "missing"; }

  ZipTest::ScratchDir scratch_;
};

TEST_F(LanguageFiles, ReadSkipsAFivebytePrefixAndStopsAtTheCapacity) {
  char buffer[32];
  // With a capacity of 8, the text after the prefix is cut to 7 characters plus the terminator.
  ASSERT_TRUE(Common::ReadLanguageFile(Write("seven", "12345abcdefgh").c_str(), buffer, 8));
  EXPECT_STREQ(buffer, "abcdefg") << "the eighth character is ignored";
  ASSERT_TRUE(Common::ReadLanguageFile(Write("two", "12345de").c_str(), buffer, 8));
  EXPECT_STREQ(buffer, "de");
  // One character after the prefix is refused, so at least two are needed. An empty remainder and
  // a missing file are refused as well.
  EXPECT_FALSE(Common::ReadLanguageFile(Write("one", "12345d").c_str(), buffer, 8));
  EXPECT_FALSE(Common::ReadLanguageFile(Write("prefix", "12345").c_str(), buffer, 8));
  EXPECT_FALSE(Common::ReadLanguageFile(Missing().c_str(), buffer, 8));
}

TEST_F(LanguageFiles, ChooseTheMakersFileThenTheSystemsThenLang) {
  std::string maker = Write("maker", "xxxxxde_DE");
  std::string system = Write("system", "xxxxxes_MX.UTF-8\n");
  std::string tooShort = Write("short", "xxxxxd");
  struct Case {
    const char* what;
    std::string maker;
    std::string system;
    const char* lang;
    Languages expected;
  } cases[] = {
      {"maker's file first", maker, system, "fr_FR", {"de"}},
      {"system's file next", Missing(), system, "fr_FR", {"es", "es_ES"}},
      {"a maker's file too short is skipped", tooShort, system, nullptr, {"es", "es_ES"}},
      {"LANG last", Missing(), Missing(), "zh_HK.UTF-8", {"zh_TW", "zh"}},
      {"LANG with its fallback", Missing(), Missing(), "pt_BR.UTF-8", {"pt_BR", "pt"}},
      {"LANG that names nothing", Missing(), Missing(), "C", {"en"}},
      {"LANG POSIX", Missing(), Missing(), "POSIX", {"PO"}},
      {"nothing at all", Missing(), Missing(), nullptr, {"en"}},
      {"a fallback is not repeated", Missing(), Missing(), "es_ES.UTF-8", {"es_ES"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseLanguages(c.maker.c_str(), c.system.c_str(), c.lang), c.expected) << c.what;
  }
}

// Counts the calls to CountRun; the test resets it to 0 before registering.
int runs = 0;
void CountRun() { ++runs; }
void Throw() { throw std::runtime_error("reload failed"); }

TEST(ReloadRegistry, RunsAFunctionOnceWhenItIsRegistered) {
  Common::I18nManager manager({"en"});
  runs = 0;
  manager.RegisterReloadCallback(CountRun);
  // Registering the same function a second time does not run it again.
  manager.RegisterReloadCallback(CountRun);
  EXPECT_EQ(runs, 1);
  manager.UnregisterReloadCallback(CountRun);
  // After it is unregistered, registering it once more runs it again.
  manager.RegisterReloadCallback(CountRun);
  EXPECT_EQ(runs, 2);

  // An exception from the callback reaches the caller, yet the callback stays registered, so the
  // next registration neither runs it nor throws.
  EXPECT_THROW(manager.RegisterReloadCallback(Throw), std::runtime_error);
  EXPECT_NO_THROW(manager.RegisterReloadCallback(Throw)) << "it stays registered";
  EXPECT_EQ(manager.Languages(), Languages{"en"});
}

}  // namespace
