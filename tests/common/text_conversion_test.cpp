/*
 * Tests conversion between UTF-16 and UTF-8 using fixed vectors, random round trips, and
 * comparison with ICU. Utf16ToUtf8 encodes a lone or misordered surrogate as its own three-byte
 * sequence, and Utf8ToUtf16 accepts such sequences back, so any UTF-16 string survives the round
 * trip. Invalid UTF-8 makes the result false: each bad byte becomes U+FFFD, while the over-long
 * forms in the vectors decode to their value. Both directions stop at the given length or at the
 * first zero unit, whichever comes first, and they replace the output.
 */
#include "core/common/text_conversion.h"

#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <random>
#include <string>
#include <vector>

namespace Common {
namespace {

// Each value becomes one char, so tables can list raw bytes above 0x7F.
std::string Bytes(std::initializer_list<unsigned> values) {
  std::string out;
  for (unsigned v : values) out.push_back(static_cast<char>(v));
  return out;
}

struct Utf16Case {
  const char* name;
  std::u16string units;
  // The number of units to read, or kUpToNul to stop at the first zero unit.
  size_t length;
  std::string utf8;
};

TEST(Utf16ToUtf8Test, Vectors) {
  const Utf16Case cases[] = {
      {"all widths", {0x41, 0xE9, 0x20AC, 0xD83D, 0xDE00}, kUpToNul,
       Bytes({0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80})},
      {"lone high surrogate", {0xD800}, kUpToNul, Bytes({0xED, 0xA0, 0x80})},
      {"lone low surrogate", {0xDC00, 0x41}, kUpToNul, Bytes({0xED, 0xB0, 0x80, 0x41})},
      {"reversed pair", {0xDC00, 0xD800}, kUpToNul, Bytes({0xED, 0xB0, 0x80, 0xED, 0xA0, 0x80})},
      {"pair cut by the length", {0xD83D, 0xDE00}, 1, Bytes({0xED, 0xA0, 0xBD})},
      {"length stops before the end", {0x41, 0x42, 0x43}, 2, "AB"},
      {"stops at a 0 unit inside the length", {0x41, 0, 0x42}, 3, "A"},
      {"edges of the widths", {0x7F, 0x80, 0x7FF, 0x800, 0xFFFF}, kUpToNul,
       Bytes({0x7F, 0xC2, 0x80, 0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBF})},
      {"highest code point", {0xDBFF, 0xDFFF}, kUpToNul, Bytes({0xF4, 0x8F, 0xBF, 0xBF})},
      {"empty", {}, kUpToNul, ""},
  };
  for (const auto& c : cases) {
    // The output is prefilled so a converter that appends instead of replacing fails the
    // comparison.
    std::string out = "stale";
    // A copy without a terminating 0 after `length` units shows the length is honoured.
    std::vector<char16_t> buffer(c.units.begin(), c.units.end());
    if (c.length == kUpToNul) buffer.push_back(0);
    EXPECT_TRUE(Utf16ToUtf8(out, buffer.data(), c.length)) << c.name;
    EXPECT_EQ(out, c.utf8) << c.name;
  }
}

struct Utf8Case {
  const char* name;
  std::string bytes;
  size_t length;
  std::u16string units;
  bool valid;
};

TEST(Utf8ToUtf16Test, Vectors) {
  // U+FFFD, the replacement character.
  const char16_t R = 0xFFFD;
  // An encoded surrogate decodes and still counts as valid. An over-long form also decodes, but it
  // makes the result false.
  const Utf8Case cases[] = {
      {"all widths", Bytes({0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}), kUpToNul,
       {0x41, 0xE9, 0x20AC, 0xD83D, 0xDE00}, true},
      {"encoded surrogate", Bytes({0xED, 0xA0, 0x80}), kUpToNul, {0xD800}, true},
      {"over-long zero", Bytes({0xC0, 0x80}), 2, std::u16string(1, u'\0'), false},
      {"over-long three bytes", Bytes({0xE0, 0x81, 0x81}), kUpToNul, {0x41}, false},
      {"over-long four bytes", Bytes({0xF0, 0x82, 0x82, 0xAC}), kUpToNul, {0x20AC}, false},
      {"beyond U+10FFFF", Bytes({0xF4, 0x90, 0x80, 0x80}), kUpToNul, {R, R, R, R}, false},
      {"sequence cut by the length", Bytes({0xE2, 0x82, 0xAC}), 2, {R, R}, false},
      {"sequence cut by the end", Bytes({0xE2, 0x82}), kUpToNul, {R, R}, false},
      {"continuation without lead", Bytes({0x80, 0x41}), kUpToNul, {R, 0x41}, false},
      {"lead followed by ASCII", Bytes({0xC3, 0x41}), kUpToNul, {R, 0x41}, false},
      {"bytes F8 to FF", Bytes({0xF8, 0xFF, 0x41}), kUpToNul, {R, R, 0x41}, false},
      {"length stops before the end", "ABC", 2, u"AB", true},
      {"stops at a 0 byte inside the length", std::string("A\0B", 3), 3, u"A", true},
      {"highest code point", Bytes({0xF4, 0x8F, 0xBF, 0xBF}), kUpToNul, {0xDBFF, 0xDFFF}, true},
      {"empty", "", kUpToNul, u"", true},
  };
  for (const auto& c : cases) {
    std::u16string out = u"stale";
    EXPECT_EQ(Utf8ToUtf16(out, c.bytes.c_str(), c.length), c.valid) << c.name;
    EXPECT_EQ(out, c.units) << c.name;
  }
}

// Any UTF-16 string, lone surrogates included, survives the trip through
// UTF-8 and is reported valid on the way back.
TEST(Utf8ToUtf16Test, InverseOfUtf16ToUtf8ForEveryUtf16String) {
  std::mt19937 random(7);
  // Units start at 1 so a zero cannot end the string early. About a third of the units are
  // surrogates, so lone and misordered ones are common, and lengths cycle from 1 to 24.
  std::uniform_int_distribution<int> unit(1, 0xFFFF);
  std::uniform_int_distribution<int> surrogate(0xD800, 0xDFFF);
  for (int round = 0; round < 2000; ++round) {
    std::u16string text;
    for (int i = round % 24; i >= 0; --i) {
      text.push_back(static_cast<char16_t>(random() % 3 == 0 ? surrogate(random) : unit(random)));
    }
    std::string utf8;
    // This overload takes no length, so conversion stops at the string's terminating 0.
    Utf16ToUtf8(utf8, text.c_str());
    std::u16string back;
    ASSERT_TRUE(Utf8ToUtf16(back, utf8.c_str()));
    ASSERT_EQ(back, text);
  }
}

std::string IcuToUtf8(const std::u16string& text, bool& ok) {
  UErrorCode error = U_ZERO_ERROR;
  // Three bytes per unit plus one is the most UTF-8 that any UTF-16 text needs, since a surrogate
  // pair takes four bytes for two units. On failure the function returns empty with ok false.
  std::string out(text.size() * 3 + 1, '\0');
  int32_t length = 0;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
              static_cast<int32_t>(text.size()), &error);
  ok = U_SUCCESS(error);
  out.resize(ok ? length : 0);
  return out;
}

std::u16string IcuFromUtf8(const std::string& bytes, bool& ok) {
  UErrorCode error = U_ZERO_ERROR;
  // One unit per byte plus one is enough, since no UTF-8 sequence yields more units than it has
  // bytes.
  std::u16string out(bytes.size() + 1, u'\0');
  int32_t length = 0;
  u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, bytes.data(),
                static_cast<int32_t>(bytes.size()), &error);
  ok = U_SUCCESS(error);
  out.resize(ok ? length : 0);
  return out;
}

// Well-formed text must convert exactly as ICU converts it, both ways.
TEST(Utf8DifferentialTest, AgreesWithIcuOnWellFormedText) {
  std::mt19937 random(11);
  // Code points weighted towards each encoding width.
  std::uniform_int_distribution<uint32_t> ranges[] = {
      std::uniform_int_distribution<uint32_t>(1, 0x7F),
      std::uniform_int_distribution<uint32_t>(0x80, 0x7FF),
      std::uniform_int_distribution<uint32_t>(0x800, 0xFFFF),
      std::uniform_int_distribution<uint32_t>(0x10000, 0x10FFFF)};
  for (int round = 0; round < 2000; ++round) {
    std::u16string text;
    for (int i = round % 20; i >= 0; --i) {
      uint32_t point = ranges[random() % 4](random);
      // Surrogate code points are dropped, which may shorten a round, so ICU sees only well-formed
      // text.
      if (point >= 0xD800 && point <= 0xDFFF) continue;
      if (point >= 0x10000) {
        // Splits a supplementary point into a surrogate pair. For example, U+1F600 minus 0x10000
        // is 0xF600, which gives 0xD800|0x3D = 0xD83D and 0xDC00|0x200 = 0xDE00.
        text.push_back(static_cast<char16_t>(0xD800 | ((point - 0x10000) >> 10)));
        text.push_back(static_cast<char16_t>(0xDC00 | (point & 0x3FF)));
      } else {
        text.push_back(static_cast<char16_t>(point));
      }
    }
    bool icuOk = false;
    std::string expected = IcuToUtf8(text, icuOk);
    ASSERT_TRUE(icuOk);
    std::string utf8;
    Utf16ToUtf8(utf8, text.c_str());
    ASSERT_EQ(utf8, expected);
    std::u16string back;
    ASSERT_TRUE(Utf8ToUtf16(back, utf8.c_str()));
    ASSERT_EQ(back, IcuFromUtf8(utf8, icuOk));
  }
}

// On arbitrary bytes: whatever ICU accepts must decode identically and be
// reported valid; whatever is reported valid that ICU refuses must be an
// encoded surrogate, the one form this decoder accepts on purpose.
TEST(Utf8DifferentialTest, AgreesWithIcuOnArbitraryBytes) {
  std::mt19937 random(13);
  const unsigned interesting[] = {0x00, 0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xED,
                                  0xEF, 0xF0, 0xF4, 0xF5, 0xF8, 0xFF, 0xA0, 0x9F, 0x90, 0x8F};
  for (int round = 0; round < 20000; ++round) {
    std::string bytes;
    for (int i = round % 8; i >= 0; --i) {
      // Half the bytes come from the list of lead, continuation and boundary values, so malformed
      // sequences are common; lengths cycle from 1 to 8.
      unsigned byte = random() % 2 ? interesting[random() % std::size(interesting)] : random() % 256;
      // A zero byte is replaced by 'A' because it would end the input for Utf8ToUtf16 while ICU
      // reads the full explicit length.
      bytes.push_back(static_cast<char>(byte == 0 ? 0x41 : byte));
    }
    bool icuOk = false;
    std::u16string expected = IcuFromUtf8(bytes, icuOk);
    std::u16string out;
    bool valid = Utf8ToUtf16(out, bytes.c_str());
    if (icuOk) {
      ASSERT_TRUE(valid);
      ASSERT_EQ(out, expected);
    } else if (valid) {
      bool encodedSurrogate = false;
      for (size_t i = 0; i + 1 < bytes.size(); ++i) {
        // ED followed by A0 to BF begins the encoding of U+D800 to U+DFFF. The check only requires
        // such a pair somewhere in the bytes.
        if (static_cast<unsigned char>(bytes[i]) == 0xED && (static_cast<unsigned char>(bytes[i + 1]) & 0xE0) == 0xA0) {
          encodedSurrogate = true;
        }
      }
      ASSERT_TRUE(encodedSurrogate);
    }
  }
}

}  // namespace
}  // namespace Common
