// Splitting text at a separator.
#pragma once

#include <string>
#include <vector>

namespace Common {

// Appends to `pieces` every piece of `text` between separators, empty pieces
// included, and the piece after the last separator: "a,,b" gives "a", "",
// "b"; "a," gives "a", ""; an empty text gives one empty piece.
void SplitString(const std::string& text, char separator, std::vector<std::string>& pieces);

}  // namespace Common
