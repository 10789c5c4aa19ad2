/*
 * Tests the number formatting, parsing and splitting helpers by exact output. Format calls write
 * into buffers prefilled with '#', so any byte written past the expected field is caught. The
 * parse cases come from one table that is run on narrow strings and again on UTF-16 copies of
 * them. Both overloads must therefore agree on success and on the partial value they leave after a
 * failure. Splitting must keep empty pieces and append to whatever the vector already holds.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/common/number_format.h"
#include "core/common/number_parse.h"
#include "core/common/string_split.h"

namespace Common {
namespace {

// Returns every byte FormatDecimal touched. For 42 with a NUL and blank filling, the length of 2
// plus one for the NUL gives 3, and the fill rule raises that to 10; buffer[10] must still be '#'.
// Sixteen bytes hold the longest field, which is ten digits plus a NUL.
std::string Decimal(uint32_t value, uint32_t flags) {
  char buffer[16];
  memset(buffer, '#', sizeof buffer);
  size_t length = FormatDecimal(buffer, value, flags);
  // Everything the writer touched: the number, then the NUL or, with blanks
  // filled, the rest of the ten positions.
  size_t touched = length + ((flags & NumberFlags::kTerminate) ? 1 : 0);
  if ((flags & NumberFlags::kFillBlanks) && touched < 10) touched = 10;
  EXPECT_EQ(buffer[touched], '#') << "wrote past its field";
  return std::string(buffer, touched);
}

TEST(FormatDecimal, WritesDigitsAndFlags) {
  struct Case {
    uint32_t value;
    uint32_t flags;
    std::string text;
  } cases[] = {
      {42, 0x5, std::string("        42") + '\0'},
      {42, 0x4, std::string("42") + '\0'},
      {0, 0x4, std::string("0") + '\0'},
      {0, 0x1, "         0"},
      {42, 0x0, "42"},
      {42, 0x2, "42        "},
      {42, 0x6, std::string("42") + '\0' + "       "},
      {4294967295u, 0x5, std::string("4294967295") + '\0'},
      {1000000000, 0x4, std::string("1000000000") + '\0'},
      {1000, 0x0, "1000"},
  };
  // Flag words are given as raw numbers. A NUL appended as a char stays inside the expected
  // std::string, so the terminator is compared as well.
  for (const Case& c : cases) EXPECT_EQ(Decimal(c.value, c.flags), c.text) << c.value << " flags " << c.flags;
}

// Works like Decimal but without blank filling. The 24 bytes cover the longest expected text, 19
// characters plus a NUL.
template <typename T>
std::string Hex(T value, uint32_t flags) {
  char buffer[24];
  memset(buffer, '#', sizeof buffer);
  size_t length = FormatHex(buffer, value, flags);
  size_t touched = length + ((flags & NumberFlags::kTerminate) ? 1 : 0);
  EXPECT_EQ(buffer[touched], '#') << "wrote past its field";
  return std::string(buffer, touched);
}

TEST(FormatHex, WritesFixedWidthsAndMarks) {
  EXPECT_EQ(Hex<uint8_t>(0x1F, 0x4), std::string("1F") + '\0');
  EXPECT_EQ(Hex<uint8_t>(0x1F, 0x24), std::string("0x1F") + '\0');
  EXPECT_EQ(Hex<uint8_t>(0x1F, 0x44), std::string("01Fh") + '\0');
  EXPECT_EQ(Hex<uint8_t>(0x1F, 0x74), std::string("0X1FH") + '\0');
  EXPECT_EQ(Hex<uint8_t>(0x1F, 0x0), "1F");
  // The width follows the type, not the value: 0xab gets two leading zeros to fill the four digits
  // of a uint16_t.
  EXPECT_EQ(Hex<uint16_t>(0xab, 0x0), "00AB");
  EXPECT_EQ(Hex<uint32_t>(0xdeadbeef, 0x20), "0xDEADBEEF");
  EXPECT_EQ(Hex<uint64_t>(0x400000, 0x6), std::string("0000000000400000") + '\0');
  EXPECT_EQ(Hex<uint64_t>(~0ull, 0x74), std::string("0XFFFFFFFFFFFFFFFFH") + '\0');
}

TEST(NumberStrings, DecimalAndHex) {
  EXPECT_EQ(ToDecimalString(0), "0");
  EXPECT_EQ(ToDecimalString(18446744073709551615ull), "18446744073709551615");
  // Unlike FormatHex, these give lowercase digits, always add the 0x mark, and add no leading
  // zeros.
  EXPECT_EQ(ToHexString(0), "0x0");
  EXPECT_EQ(ToHexString(0xABCDEF), "0xabcdef");
}

struct ParseCase {
  const char* text;
  uint32_t radix;
  bool ok;
  uint64_t value;  // also what a failure leaves: the value before the bad character
};

// In radix 10, a 0x prefix or an h suffix switches to hexadecimal, and blanks or tabs may surround
// the number. Radix 1 and radix 37 fail with 0. A failure keeps the value built before the first
// bad character; for example, 18446744073709551616 stops at 1844674407370955161 because one more
// digit would overflow. In radix 36, "zz" is 35*36+35 = 1295.
const ParseCase kParseCases[] = {
    {"12", 10, true, 12},
    {" 0x1F ", 10, true, 31},
    {"0X1f", 10, true, 31},
    {"00x1F", 10, true, 31},
    {"1Fh", 10, true, 31},
    {"1FH  ", 10, true, 31},
    {"0h", 10, true, 0},
    {"7 ", 10, true, 7},
    {"\t7\t", 10, true, 7},
    {"18446744073709551615", 10, true, 18446744073709551615ull},
    {"0xFFFFFFFFFFFFFFFF", 10, true, 18446744073709551615ull},
    {"1F", 16, true, 31},
    {"zz", 36, true, 35 * 36 + 35},
    {"101", 2, true, 5},
    {"0x", 10, false, 0},
    {"1F", 10, false, 1},
    {"1 2", 10, false, 1},
    {"-1", 10, false, 0},
    {"18446744073709551616", 10, false, 1844674407370955161ull},
    {"0x1F", 16, false, 0},
    {"12ab", 10, false, 12},
    {"", 10, false, 0},
    {"   ", 10, false, 0},
    {"h", 10, false, 0},
    {"x1", 10, false, 0},
    {"1x2", 10, false, 1},
    {"0x0x1", 10, false, 0},
    {"0x1Fh", 10, false, 31},
    {"1h2", 10, false, 1},
    {"12:", 10, false, 12},
    {"2", 2, false, 0},
    {"12", 1, false, 0},
    {"12", 37, false, 0},
};

TEST(ParseNumber, NarrowTable) {
  for (const ParseCase& c : kParseCases) {
    // Out is seeded with 99, a value no case expects, so a parse that leaves out untouched cannot
    // pass.
    uint64_t out = 99;
    EXPECT_EQ(ParseNumber(out, c.text, c.radix), c.ok) << '"' << c.text << "\" radix " << c.radix;
    EXPECT_EQ(out, c.value) << '"' << c.text << "\" radix " << c.radix;
  }
}

TEST(ParseNumber, Utf16MatchesNarrow) {
  for (const ParseCase& c : kParseCases) {
    // Each byte is widened to one unit; every table entry is ASCII, so each unit equals its
    // character.
    std::u16string wide(c.text, c.text + strlen(c.text));
    uint64_t out = 99;
    EXPECT_EQ(ParseNumber(out, wide.c_str(), c.radix), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(out, c.value) << '"' << c.text << '"';
  }
}

TEST(ParseNumber, RejectsUnitsThatOnlyLookLikeDigitsInTheirLowByte) {
  uint64_t out = 99;
  // U+0131 and U+FF11 end in 0x31 ('1') and 0x11.
  EXPECT_FALSE(ParseNumber(out, u"1\u0131", 10));
  EXPECT_EQ(out, 1u);
  EXPECT_FALSE(ParseNumber(out, u"\uFF11", 10));
  EXPECT_EQ(out, 0u);
  // A byte above 0x7F in a narrow string also stops the parse after the digits before it. A null
  // pointer fails and sets out to 0.
  EXPECT_FALSE(ParseNumber(out, "1\xC3\xA9", 10));
  EXPECT_EQ(out, 1u);
  EXPECT_FALSE(ParseNumber(out, static_cast<const char*>(nullptr), 10));
  EXPECT_EQ(out, 0u);
}

TEST(SplitString, KeepsEmptyPiecesAndAppends) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a\tb", {"a", "b"}},
      {"a\t\tb", {"a", "", "b"}},
      {"\ta\t", {"", "a", ""}},
      {"\t", {"", ""}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> pieces;
    // Empty input still yields one empty piece, and a separator at either end yields an empty
    // piece on that side.
    SplitString(c.text, '\t', pieces);
    EXPECT_EQ(pieces, c.pieces) << '"' << c.text << '"';
  }
  // Starting from a non-empty vector shows that SplitString appends instead of clearing.
  std::vector<std::string> pieces{"kept"};
  SplitString("x y", ' ', pieces);
  EXPECT_EQ(pieces, (std::vector<std::string>{"kept", "x", "y"}));
}

}  // namespace
}  // namespace Common
