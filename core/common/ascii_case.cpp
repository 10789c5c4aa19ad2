/*
 * Implements the ASCII-only folding declared in the header: each comparison lowers both sides one
 * byte at a time through the char ToLowerAscii and compares them as unsigned bytes.
 */
#include "core/common/ascii_case.h"

#include <algorithm>

namespace Common {
namespace {

// Unsigned, so a byte such as 0xC3 orders above 'z', even where char is signed and would put it
// below 'A'.
unsigned char Folded(char c) { return static_cast<unsigned char>(ToLowerAscii(c)); }

}  // namespace

std::string ToLowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = ToLowerAscii(c);
  return lower;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Folded(x) == Folded(y); });
}

bool LessIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return Folded(x) < Folded(y); });
}

}  // namespace Common
