// Reading unsigned numbers from text, narrow or UTF-16.
#pragma once

#include <cstdint>

namespace Common {

// Reads an unsigned 64-bit number from a NUL-terminated text in `radix`
// (2 to 36; digits are 0-9 then A-Z or a-z). Blanks (space, tab) around the
// number are skipped; a blank inside it fails.
//
// Radix 10 also takes the hexadecimal forms: a "0x" or "0X" prefix after one
// or more zeros ("0x1F", "00x1F"), or an 'h'/'H' suffix ("1Fh"). Any other
// radix takes digits only.
//
// Returns true when the whole text is one number. On failure `out` holds the
// value reached before the character that stopped the reading (0 when that
// was the first character or the text had no digit), so callers that want a
// lenient reading ("12ab" as 12) take `out` whatever the result. A value
// beyond 2^64 - 1 fails and keeps the value before the digit that overflowed.
// A null text reads as empty.
bool ParseNumber(uint64_t& out, const char* text, uint32_t radix);
bool ParseNumber(uint64_t& out, const char16_t* text, uint32_t radix);

}  // namespace Common
