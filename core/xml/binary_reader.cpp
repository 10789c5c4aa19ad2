/*
 * Builds an XmlNode tree from reader events: a stack holds the open elements, the first element
 * becomes the caller's root, and later ones join the innermost open element.
 */
#include "core/xml/compact_xml.h"

#include <utility>

namespace Common {

void binary_reader::StartDocument() { stack_.clear(); }

void binary_reader::StartElement(const std::string& name) {
  auto node = std::make_unique<XmlNode>();
  node->name = name;
  XmlNode* added = node.get();
  if (stack_.empty()) {
    target_ = std::move(node);
  } else {
    XmlNode* parent = stack_.back();
    node->parent = parent;
    parent->children.push_back(std::move(node));
    // Each child opens a new empty text piece in its parent, so Text after the child's end fills
    // the piece that follows it.
    parent->text.emplace_back();
  }
  stack_.push_back(added);
}

void binary_reader::EndElement() {
  if (!stack_.empty()) stack_.pop_back();
}

void binary_reader::Attribute(const std::string& name, const std::u16string& value) {
  if (!stack_.empty()) stack_.back()->attributes.emplace(name, value);
}

void binary_reader::Text(const std::u16string& text) {
  if (!stack_.empty()) stack_.back()->text.back() = text;
}

}  // namespace Common
