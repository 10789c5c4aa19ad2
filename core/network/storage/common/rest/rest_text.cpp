/*
 * Number and text helpers: thin wrappers over the shared parsing, ASCII-case and UTF conversions,
 * plus a strict decimal reader, a power-of-two rounding and a joining helper.
 */
#include "core/network/storage/common/rest/rest_text.h"

#include <charconv>
#include <system_error>

#include "core/common/ascii_case.h"
#include "core/common/number_parse.h"
#include "core/common/text_conversion.h"

namespace Network::Storage {

uint64_t ParseUInt64(const char* text) {
  uint64_t value = 0;
  Common::ParseNumber(value, text, 10);  // on failure `value` holds the partial number
  return value;
}

uint64_t ParseUInt64(const char16_t* text) {
  uint64_t value = 0;
  Common::ParseNumber(value, text, 10);
  return value;
}

bool ParseDecimal(std::string_view text, uint64_t& value) {
  // from_chars takes no sign, blank or prefix for an unsigned number; only
  // a number that ends the text counts.
  const char* const end = text.data() + text.size();
  uint64_t number = 0;
  const auto [stop, error] = std::from_chars(text.data(), end, number, 10);
  // "42" gives 42, "12ab" stops early, and "18446744073709551616" reports out of range; each of
  // the last two returns false and leaves `value` unchanged.
  if (text.empty() || error != std::errc() || stop != end) return false;
  value = number;
  return true;
}

std::string ToString(uint64_t value) { return std::to_string(value); }

std::string ToLower(std::string_view text) { return Common::ToLowerAscii(text); }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) { return Common::EqualsIgnoringAsciiCase(a, b); }

uint64_t NextPowerOfTwo(uint64_t n) {
  // Values below 2 are handled apart because __builtin_clzll(0) is undefined.
  if (n < 2) return 1;
  // n = 5: 4 has 61 leading zeros, so 1 << 3 = 8; n = 8: 7 also has 61, giving 8 again.
  return uint64_t{1} << (64 - __builtin_clzll(n - 1));
}

std::string Concat(std::string_view a, std::string_view b) {
  std::string joined;
  // One allocation for the joined text.
  joined.reserve(a.size() + b.size());
  joined.append(a).append(b);
  return joined;
}

std::u16string ToUtf16String(std::string_view text) {
  std::u16string out;
  if (Common::Utf8ToUtf16(out, text.data(), text.size())) return out;
  // Invalid UTF-8 falls back to widening each byte.
  return WidenToUtf16(text);
}

}  // namespace Network::Storage
