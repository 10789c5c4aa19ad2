/*
 * Tests the text handling of Guid. FormatGuid writes the upper-case, hyphenated 36-character form
 * into a caller's buffer, and GuidToString returns the same form as a string. IsValidGuid accepts
 * that form in either case, with hyphens or spaces as separators and an optional pair of braces.
 * MakeRandomGuid fills a version-4 GUID. UUIDs read from the kernel are parsed here by hand and
 * formatted again, which checks that the text comes back the same.
 */
#include "core/common/guid.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

namespace Common {
namespace {

// Every hex digit differs from its neighbours, so a field that is swapped or misplaced shows up in
// the text.
const Guid kSample{0x01234567, 0x89AB, 0x4DEF, {0x80, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};

TEST(GuidTest, FormatsTheTextForm) {
  char buffer[kGuidTextBytes];
  // The buffer is filled with 'z' first, so a missing terminator would show up in the comparison.
  memset(buffer, 'z', sizeof buffer);
  // FormatGuid returns the buffer it was given.
  EXPECT_EQ(FormatGuid(buffer, kSample), buffer);
  EXPECT_STREQ(buffer, "01234567-89AB-4DEF-8011-223344556677");
  EXPECT_EQ(GuidToString(kSample), "01234567-89AB-4DEF-8011-223344556677");
  EXPECT_EQ(GuidToString(Guid{0xFFFFFFFF, 0xFFFF, 0, {0, 0, 0, 0, 0, 0, 0, 0xFF}}),
            "FFFFFFFF-FFFF-0000-0000-0000000000FF");
  // A null buffer gives null back.
  EXPECT_EQ(FormatGuid(nullptr, kSample), nullptr);
}

struct ValidityCase {
  std::string text;
  bool valid;
};

TEST(GuidTest, Validity) {
  // Separators may be hyphens or spaces and may be mixed, and braces must come as a pair around
  // the whole text with nothing after it. Group lengths that are wrong, digits that are not hex,
  // other separators and a missing separator all fail.
  const ValidityCase cases[] = {
      {"01234567-89AB-4DEF-8011-223344556677", true},
      {"01234567-89ab-4def-8011-223344556677", true},
      {"01234567 89AB 4DEF 8011 223344556677", true},
      {"01234567-89AB 4DEF-8011 223344556677", true},
      {"{01234567-89AB-4DEF-8011-223344556677}", true},
      {"00000000-0000-0000-0000-000000000000", true},  // version and variant are not checked
      {"01234567-89AB-4DEF-8011-22334455667", false},
      {"1234567-89AB-4DEF-8011-223344556677", false},
      {"01234567-89AB-4DEF-8011-2233445566778", false},
      {"{01234567-89AB-4DEF-8011-223344556677", false},
      {"01234567-89AB-4DEF-8011-223344556677}", false},
      {"{01234567-89AB-4DEF-8011-223344556677}x", false},
      {"01234567-89AB-4DEF-8011-22334455667G", false},
      {"0123456G-89AB-4DEF-8011-223344556677", false},
      {"01234567_89AB-4DEF-8011-223344556677", false},
      {"0123456789AB-4DEF-8011-223344556677", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidGuid(c.text.c_str()), c.valid) << c.text;
  EXPECT_FALSE(IsValidGuid(nullptr));
}

// The kernel's own version-4 texts, as they are and in upper case, are valid
// and read back into the same text.
TEST(GuidTest, AcceptsAndReproducesKernelUuids) {
  for (int i = 0; i < 20; ++i) {
    // Each read of this kernel file gives a new random UUID.
    std::ifstream file("/proc/sys/kernel/random/uuid");
    std::string text;
    ASSERT_TRUE(std::getline(file, text));
    ASSERT_TRUE(IsValidGuid(text.c_str())) << text;
    std::string upper = text;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(IsValidGuid(upper.c_str())) << upper;
    ASSERT_TRUE(IsValidGuid(("{" + text + "}").c_str()));

    Guid guid{};
    unsigned data4[8];
    // sscanf parses the text apart from the code under test. Data4 is read through unsigned ints
    // because %2x needs an unsigned pointer.
    ASSERT_EQ(sscanf(text.c_str(), "%8x-%4hx-%4hx-%2x%2x-%2x%2x%2x%2x%2x%2x", &guid.Data1, &guid.Data2,
                     &guid.Data3, &data4[0], &data4[1], &data4[2], &data4[3], &data4[4], &data4[5],
                     &data4[6], &data4[7]),
              11);
    for (int k = 0; k < 8; ++k) guid.Data4[k] = static_cast<uint8_t>(data4[k]);
    // Formatting writes upper case, so the result must match the upper-cased kernel text.
    EXPECT_EQ(GuidToString(guid), upper);
  }
}

TEST(GuidTest, RandomGuidsAreVersion4AndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    Guid guid{};
    ASSERT_TRUE(MakeRandomGuid(guid, 0));
    std::string text = GuidToString(guid);
    ASSERT_TRUE(IsValidGuid(text.c_str()));
    // Position 14 holds the version digit and position 19 the variant digit, which must be 8, 9, A
    // or B.
    ASSERT_EQ(text[14], '4') << text;
    ASSERT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
    seen.insert(text);
  }
  // All 1000 texts must be different.
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(GuidTest, NonZeroFlagsLeaveTheGuidUnchanged) {
  Guid guid = kSample;
  // Any nonzero flags make the call fail and leave every byte of the GUID unchanged.
  EXPECT_FALSE(MakeRandomGuid(guid, 1));
  EXPECT_EQ(memcmp(&guid, &kSample, sizeof guid), 0);
}

}  // namespace
}  // namespace Common
