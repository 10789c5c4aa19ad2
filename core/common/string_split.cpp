/*
 * Cuts text at each separator and appends every piece, empty ones too, to the caller's vector
 * without clearing it.
 */
#include "core/common/string_split.h"

namespace Common {

void SplitString(const std::string& text, char separator, std::vector<std::string>& pieces) {
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    if (end == std::string::npos) break;
    pieces.emplace_back(text, start, end - start);
    start = end + 1;
  }
  pieces.emplace_back(text, start);
}

}  // namespace Common
