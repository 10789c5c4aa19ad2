// Number writers into a caller's buffer. They allocate nothing, cannot fail
// and never write past the widths documented below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Common {

// Flags of FormatDecimal and FormatHex. Values are part of the interface:
// callers combine them as plain numbers (0x5, 0x74, ...).
namespace NumberFlags {
inline constexpr uint32_t kPadLeadingZeros = 0x1;  // decimal: a blank for each leading zero
inline constexpr uint32_t kFillBlanks = 0x2;       // decimal: blank all ten positions first
inline constexpr uint32_t kTerminate = 0x4;        // write a NUL after the last character
inline constexpr uint32_t kUpperMarks = 0x10;      // hex: 'X' and 'H' instead of 'x' and 'h'
inline constexpr uint32_t kHexPrefix = 0x20;       // hex: "0x" before the digits
inline constexpr uint32_t kHexSuffix = 0x40;       // hex: '0' before and 'h' after the digits
}  // namespace NumberFlags

// Writes `value` in decimal over ten digit positions (10^9 down to units).
// Leading zeros are skipped, or written as blanks with kPadLeadingZeros so
// the number ends right-aligned in ten characters. The units digit is always
// written. Needs 11 bytes at most. Returns the offset just past the number,
// where kTerminate puts the NUL.
size_t FormatDecimal(char* buffer, uint32_t value, uint32_t flags);

// Write a value as a fixed number of upper-case hexadecimal digits (2, 4, 8
// or 16 by the argument's width), with the optional marks of the flags in this
// order: '0' (kHexPrefix or kHexSuffix), 'x' (kHexPrefix), the digits, 'h'
// (kHexSuffix), NUL (kTerminate). Needs 20 bytes at most. Returns the offset
// just past the last mark or digit. The width is the argument's type, so a
// plain int does not compile: say which width is meant.
size_t FormatHex(char* buffer, uint8_t value, uint32_t flags);
size_t FormatHex(char* buffer, uint16_t value, uint32_t flags);
size_t FormatHex(char* buffer, uint32_t value, uint32_t flags);
size_t FormatHex(char* buffer, uint64_t value, uint32_t flags);

// "%llu"
std::string ToDecimalString(uint64_t value);
// "0x%llx"
std::string ToHexString(uint64_t value);

}  // namespace Common
