// ASCII helpers of the time formats: their texts are ASCII, so narrowing
// refuses anything else (widening is Common::WidenToUtf16).
#pragma once

#include <string>
#include <string_view>

namespace Common::TimeText {

// False when a unit is outside ASCII: no such unit belongs in a time, and
// cutting it to its low byte could turn it into one that does.
inline bool Narrow(std::u16string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (char16_t unit : text) {
    if (unit > 0x7F) return false;
    out.push_back(static_cast<char>(unit));
  }
  return true;
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace Common::TimeText
