// For the XML fuzz targets: aborts unless every node under `node` points back
// to its parent, has one text piece more than it has children, and lies no
// deeper than the reader allows.
#pragma once

#include <cstdlib>

#include "core/xml/xml.h"

namespace Fuzz {

inline void CheckTree(const Common::XmlNode* node, const Common::XmlNode* parent, int depth) {
  if (node->parent != parent || node->text.size() != node->children.size() + 1 ||
      depth > Common::kMaxXmlDepth) {
    abort();
  }
  for (const auto& child : node->children) CheckTree(child.get(), node, depth + 1);
}

}  // namespace Fuzz
