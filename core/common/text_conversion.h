// Conversions between the system's three kinds of text.
//
// Names, paths and messages are UTF-16 (std::u16string). Text on the wire, in
// object metadata and in trace lines is UTF-8. Names of local files are byte
// strings in the system's code page, which need not be valid in it: bytes the
// code page cannot decode travel through UTF-16 as the escape units
// U+F880..U+F8FF (U+F800 | byte), so every local name converts back to the
// bytes it came from.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Common {

// As a length: the text ends at its first 0 unit.
inline constexpr size_t kUpToNul = static_cast<size_t>(-1);

inline constexpr char16_t kRawByteEscapeFirst = 0xF880;
inline constexpr char16_t kRawByteEscapeLast = 0xF8FF;

constexpr bool IsRawByteEscape(char32_t unit) {
  return unit >= kRawByteEscapeFirst && unit <= kRawByteEscapeLast;
}

// Replaces `out` with the UTF-8 form of `length` units of `text` (or up to its
// first 0 unit). Unpaired surrogates are written as their three-byte forms,
// so that Utf8ToUtf16 gives them back unchanged. Always true.
bool Utf16ToUtf8(std::string& out, const char16_t* text, size_t length = kUpToNul);

// Replaces `out` with the UTF-16 form of `length` bytes of `text` (or up to its
// first 0 byte). Never fails: a byte that starts no complete sequence becomes
// U+FFFD and decoding resumes at the next byte. Over-long forms are decoded
// all the same. The result is true only when the input was valid
// shortest-form UTF-8; encoded surrogates count as valid so that the two
// directions are inverse for every UTF-16 string.
bool Utf8ToUtf16(std::u16string& out, const char* text, size_t length = kUpToNul);

// True when `length` bytes of `text` hold an over-long form that Utf8ToUtf16
// would decode into the character it spells ("C0 AF" into '/'). Readers of
// outside input whose names or texts must not hide a character behind a
// longer spelling refuse such input.
bool HasOverlongUtf8(const char* text, size_t length);

// The bytes of `text` in the system's code page, escape units written as
// their raw bytes. Empty when the code page cannot represent the text.
std::string ToSystemCodePage(const char16_t* text);

// The UTF-16 form of a NUL-terminated byte string in the system's code page;
// undecodable bytes become escape units. Empty on failure.
std::u16string FromSystemCodePage(const char* text);

// Utf16ToUtf8 over the whole of `text`, returning the result.
inline std::string ToUtf8String(std::u16string_view text) {
  std::string out;
  Utf16ToUtf8(out, text.data(), text.size());
  return out;
}

// Every byte up to the first NUL as one UTF-16 unit of the same value: exact
// for ASCII, and keeps every other byte where the text's encoding is unknown.
inline std::u16string WidenToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\0') break;
    out.push_back(static_cast<unsigned char>(c));
  }
  return out;
}

}  // namespace Common
