// Case-blind handling of protocol words: header names, query keys, URL
// schemes and authorization schemes.
//
//   Common::EqualsIgnoringAsciiCase("Basic", "BASIC");        // true
//   Common::LessIgnoringAsciiCase("Content-Type", "date");    // true
//
// Only the letters A to Z fold; every other byte, those above 0x7F included,
// stands for itself whatever the process's locale, so that a host that sets
// a locale cannot change how headers are matched or ordered. Pure functions:
// any thread may call them.
#pragma once

#include <string>
#include <string_view>

namespace Common {

constexpr char ToLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ToLowerAscii(std::string_view text);

// True when the texts are equal but for the case of ASCII letters.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// The byte order (unsigned) of the lower-cased texts; the shorter first when
// one is a prefix of the other.
bool LessIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace Common
