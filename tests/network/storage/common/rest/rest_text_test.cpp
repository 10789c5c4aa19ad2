/*
 * Checks the REST layer's text helpers against fixed tables: lenient and strict unsigned parsing
 * of narrow and UTF-16 text, rounding up to a power of two, number and case conversion, and
 * conversion between UTF-8, UTF-16 and widened bytes. Each failing expectation prints the quoted
 * input of its row.
 */
#include "core/network/storage/common/rest/rest_text.h"

#include <gtest/gtest.h>

#include <string>

namespace Network::Storage {
namespace {

// Per the table, blanks around the number are skipped and reading stops at the first other
// character, keeping the digits before it. Both "0x1F" and "1Fh" read as 31. A value above 32
// bits, 4294967297, must come back whole.
TEST(RestTextTest, ParseUInt64KeepsWhatWasReadBeforeABadCharacter) {
  struct Case {
    const char* text;
    uint64_t value;
  };
  const Case cases[] = {
      {"42", 42},
      {" 42 ", 42},
      {"\t42\t", 42},
      {"12ab", 12},
      {"abc", 0},
      {"", 0},
      {"-5", 0},
      {"4 2", 4},
      {"0x1F", 31},
      {"1Fh", 31},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 1844674407370955161ull},  // the digit that overflows is dropped
      {"4294967297", 4294967297ull},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseUInt64(c.text), c.value) << '"' << c.text << '"';
    // Each char becomes one UTF-16 unit, which is exact because every table text is ASCII, so both
    // overloads must agree on every row.
    const std::u16string wide(c.text, c.text + std::char_traits<char>::length(c.text));
    EXPECT_EQ(ParseUInt64(wide), c.value) << '"' << c.text << "\" as UTF-16";
  }
  // A UTF-16 unit whose low byte is a digit is no digit.
  EXPECT_EQ(ParseUInt64(u"1\u0132"), 1u);
}

// ParseDecimal accepts only a plain run of digits, leading zeros included. Unlike ParseUInt64, a
// value past 18446744073709551615 fails instead of being cut.
TEST(RestTextTest, ParseDecimalTakesDigitsAndNothingElse) {
  const std::pair<const char*, uint64_t> numbers[] = {
      {"0", 0}, {"42", 42}, {"007", 7}, {"18446744073709551615", 18446744073709551615ull}};
  for (const auto& [text, expected] : numbers) {
    // Seeded with 1 so that a success must overwrite it, as "0" shows.
    uint64_t value = 1;
    EXPECT_TRUE(ParseDecimal(text, value)) << '"' << text << '"';
    EXPECT_EQ(value, expected) << '"' << text << '"';
  }
  for (const char* text : {"", "-1", "+5", " 5", "5 ", "\t5", "abc", "12ab", "0x10", "1Fh", "5.0", "1e3",
                           "4 2", "18446744073709551616", "99999999999999999999"}) {
    // Seeded with 3 to prove that a failed parse leaves the output untouched.
    uint64_t value = 3;
    EXPECT_FALSE(ParseDecimal(text, value)) << '"' << text << '"';
    EXPECT_EQ(value, 3u) << '"' << text << '"';
  }
}

// Zero rounds up to 1 and exact powers stay. One above a power goes to the next: 3 gives 4,
// 4194305 gives 8388608, and 0x80000001 crosses into 33 bits.
TEST(RestTextTest, NextPowerOfTwo) {
  const std::pair<uint64_t, uint64_t> cases[] = {
      {0, 1},       {1, 1},       {2, 2},           {3, 4},
      {4194304, 4194304},         {4194305, 8388608},
      {0x80000000ull, 0x80000000ull}, {0x80000001ull, 0x100000000ull},
      {uint64_t{1} << 63, uint64_t{1} << 63},
  };
  for (auto [n, power] : cases) EXPECT_EQ(NextPowerOfTwo(n), power) << n;
}

TEST(RestTextTest, SmallConversions) {
  EXPECT_EQ(ToString(0), "0");
  EXPECT_EQ(ToString(18446744073709551615ull), "18446744073709551615");
  // Only ASCII letters change.
  EXPECT_EQ(ToLower("Content-MD5 \xC3\x89"), "content-md5 \xC3\x89");  // bytes above 0x7F stay
  EXPECT_EQ(Concat("x-amz-", "date"), "x-amz-date");
  EXPECT_EQ(Concat("", ""), "");
}

TEST(RestTextTest, Utf8AndUtf16) {
  EXPECT_EQ(ToUtf8String(u"d\u00e9j\u00e0/\U0001F600"), "d\xC3\xA9j\xC3\xA0/\xF0\x9F\x98\x80");
  EXPECT_EQ(ToUtf16String("d\xC3\xA9j\xC3\xA0/\xF0\x9F\x98\x80"), u"d\u00e9j\u00e0/\U0001F600");
  // Not UTF-8: every byte becomes one unit instead of a replacement character.
  EXPECT_EQ(ToUtf16String("caf\xE9"), u"caf\u00e9");
  EXPECT_EQ(ToUtf16String("\xC3"), u"\u00c3");
  // The std::string holds five bytes, but widening stops at the NUL after "ab".
  EXPECT_EQ(WidenToUtf16(std::string("ab\0cd", 5)), u"ab");
  // Byte 0xFF becomes unit 0x00FF, not a sign-extended value.
  EXPECT_EQ(WidenToUtf16("\xFF"), u"\u00ff");
}

}  // namespace
}  // namespace Network::Storage
