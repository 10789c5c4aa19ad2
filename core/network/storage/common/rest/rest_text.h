// Number and text conversions of the request layer, the file model and the
// S3 dialects. None of them fails: ParseUInt64 gives the value reached
// before the first bad character, ParseDecimal says whether the text is a
// number at all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/common/text_conversion.h"

namespace Network::Storage {

// The text in decimal, blanks around it skipped; the hexadecimal forms
// "0x1F" and "1Fh" are read too. A bad character ends the number: "12ab"
// is 12, "" and "abc" are 0.
uint64_t ParseUInt64(const char* text);
uint64_t ParseUInt64(const char16_t* text);
inline uint64_t ParseUInt64(const std::string& text) { return ParseUInt64(text.c_str()); }
inline uint64_t ParseUInt64(const std::u16string& text) { return ParseUInt64(text.c_str()); }

// True when `text` is a plain decimal number: one or more of the digits 0-9
// and nothing else (no sign, blank, prefix or suffix), at most 2^64 - 1;
// `value` is then that number. False leaves `value` as it was. The reader
// of numbers that this system wrote with ToString, where anything else
// tells that the text is not what was written.
bool ParseDecimal(std::string_view text, uint64_t& value);

// Decimal, without sign, padding or separators.
std::string ToString(uint64_t value);

// ASCII letters lower-cased; every other byte as it is.
std::string ToLower(std::string_view text);
// True when the texts are equal but for the case of ASCII letters.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// 1 below 2, else the smallest power of two not below n; n must not exceed
// 2^63.
uint64_t NextPowerOfTwo(uint64_t n);

std::string Concat(std::string_view a, std::string_view b);

// UTF-16 to UTF-8.
using Common::ToUtf8String;

// UTF-8 to UTF-16; text that is not valid UTF-8 is widened byte by byte
// instead, so no byte is lost or replaced.
std::u16string ToUtf16String(std::string_view text);

// Every byte up to the first NUL as one UTF-16 unit.
using Common::WidenToUtf16;

}  // namespace Network::Storage
