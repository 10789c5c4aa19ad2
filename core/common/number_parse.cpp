#include "core/common/number_parse.h"

#include <cstddef>

namespace Common {
namespace {

template <typename Char>
bool IsBlank(Char c) {
  return c == ' ' || c == '\t';
}

template <typename Char>
size_t Length(const Char* text) {
  size_t length = 0;
  while (text[length]) ++length;
  return length;
}

// The digit's value, or 36 for anything that is not a digit in any radix.
// Works on the code unit itself so that no UTF-16 unit can pass for ASCII.
template <typename Char>
uint32_t DigitValue(Char c) {
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
  if (c >= 'A' && c <= 'Z') return static_cast<uint32_t>(c - 'A') + 10;
  if (c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a') + 10;
  return 36;
}

// A trailing 'h' (ignoring trailing blanks and never the first character)
// turns a decimal reading into a hexadecimal one before any digit is read,
// so that "1Fh" does not fail at the 'F'.
template <typename Char>
bool HasHexSuffix(const Char* text, size_t length) {
  size_t last = length;
  while (last > 1 && IsBlank(text[last - 1])) --last;
  return last > 1 && (text[last - 1] == 'h' || text[last - 1] == 'H');
}

template <typename Char>
bool Parse(uint64_t& out, const Char* text, uint32_t givenRadix) {
  out = 0;
  if (!text || givenRadix < 2 || givenRadix > 36) return false;
  const size_t length = Length(text);
  if (length == 0) return false;

  const bool hexForms = givenRadix == 10;
  uint32_t radix = hexForms && HasHexSuffix(text, length) ? 16 : givenRadix;

  size_t at = 0;
  while (IsBlank(text[at])) ++at;

  bool trailingBlanks = false;
  bool suffix = false;
  bool prefix = false;
  bool onlyZeros = true;
  size_t digits = 0;  // digits read since the last prefix
  for (; text[at]; ++at) {
    const Char c = text[at];
    if (IsBlank(c)) {
      trailingBlanks = true;
      continue;
    }
    if (c <= '/' || suffix || trailingBlanks) return false;
    if (hexForms && (c == 'h' || c == 'H')) {
      if (prefix) return false;
      suffix = true;
      continue;
    }
    if (hexForms && (c == 'x' || c == 'X') && !prefix && digits > 0 && onlyZeros) {
      prefix = true;
      radix = 16;
      digits = 0;
      out = 0;
      continue;
    }
    const uint32_t digit = DigitValue(c);
    if (digit >= radix) return false;
    uint64_t next;
    if (__builtin_mul_overflow(out, radix, &next) || __builtin_add_overflow(next, digit, &next)) return false;
    out = next;
    onlyZeros = onlyZeros && digit == 0;
    ++digits;
  }
  return digits > 0;
}

}  // namespace

bool ParseNumber(uint64_t& out, const char* text, uint32_t radix) { return Parse(out, text, radix); }

bool ParseNumber(uint64_t& out, const char16_t* text, uint32_t radix) { return Parse(out, text, radix); }

}  // namespace Common
