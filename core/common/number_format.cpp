/*
 * Writes numbers into a caller's buffer: decimal over ten fixed positions and hexadecimal at the
 * argument's full width, with optional marks and a NUL. Two snprintf helpers return std::string
 * instead. The returned counts never include the NUL.
 */
#include "core/common/number_format.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace Common {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Digits go from the highest nibble down, so leading zeros stay: a uint16_t 0x1F with kHexPrefix |
// kTerminate gives "0x001F" and a NUL, returning 6.
size_t FormatHexDigits(char* buffer, uint64_t value, int digits, uint32_t flags) {
  char* out = buffer;
  const bool upper = flags & NumberFlags::kUpperMarks;
  if (flags & (NumberFlags::kHexPrefix | NumberFlags::kHexSuffix)) *out++ = '0';
  if (flags & NumberFlags::kHexPrefix) *out++ = upper ? 'X' : 'x';
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) *out++ = kHexDigits[(value >> shift) & 0xF];
  if (flags & NumberFlags::kHexSuffix) *out++ = upper ? 'H' : 'h';
  if (flags & NumberFlags::kTerminate) *out = '\0';
  return static_cast<size_t>(out - buffer);
}

}  // namespace

size_t FormatDecimal(char* buffer, uint32_t value, uint32_t flags) {
  constexpr int kPositions = 10;
  if (flags & NumberFlags::kFillBlanks) memset(buffer, ' ', kPositions);
  char* out = buffer;
  uint32_t power = 1000000000;
  bool leading = true;
  for (int position = 0; position < kPositions; ++position, power /= 10) {
    const uint32_t digit = value / power % 10;
    // Once a nonzero digit appears, leading stays false, and power 1 forces the units digit, so 0
    // writes "0". For 42 without flags, eight positions are skipped and the result is "42" (length
    // 2); with kPadLeadingZeros, eight blanks come first (length 10).
    leading = leading && digit == 0 && power != 1;
    if (!leading) {
      *out++ = static_cast<char>('0' + digit);
    } else if (flags & NumberFlags::kPadLeadingZeros) {
      *out++ = ' ';
    }
  }
  if (flags & NumberFlags::kTerminate) *out = '\0';
  return static_cast<size_t>(out - buffer);
}

size_t FormatHex(char* buffer, uint8_t value, uint32_t flags) { return FormatHexDigits(buffer, value, 2, flags); }
size_t FormatHex(char* buffer, uint16_t value, uint32_t flags) { return FormatHexDigits(buffer, value, 4, flags); }
size_t FormatHex(char* buffer, uint32_t value, uint32_t flags) { return FormatHexDigits(buffer, value, 8, flags); }
size_t FormatHex(char* buffer, uint64_t value, uint32_t flags) { return FormatHexDigits(buffer, value, 16, flags); }

std::string ToDecimalString(uint64_t value) {
  // 24 bytes fit the longest output, 20 digits or 18 hex characters, plus the NUL.
  char text[24];
  snprintf(text, sizeof text, "%" PRIu64, value);
  return text;
}

std::string ToHexString(uint64_t value) {
  char text[24];
  snprintf(text, sizeof text, "0x%" PRIx64, value);
  return text;
}

}  // namespace Common
