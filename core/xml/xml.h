// The XML reader: a whole document from a readable stream into an element
// tree.
//
// Text XML is read as UTF-8 whatever its declaration says. The reader skips
// the declaration, processing instructions, comments and a document type
// declaration without internal subset; knows the five predefined entities
// and numeric character references; does nothing with namespaces (a prefix
// is part of the name); and normalises white space unless xml:space is
// "preserve". A document whose first four bytes are "BXML" is the compact
// encoding (compact_xml.h) and builds the same tree.
//
//   std::unique_ptr<XmlNode> root;
//   uint32_t line, column;
//   if (!ReadXmlDocument(root, stream, line, column))
//     return MakeXmlParseError(QEL_LOCATION, line, column);
//   if (const XmlNode* key = FindChild(root.get(), "Key")) ...
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.h"
#include "core/common/error_codes.h"
#include "core/include/file/file.h"

namespace Common {

namespace XmlError {
inline constexpr CodedMessage kParse{0x3b0001, 51};  // "Failed to parse XML."
}  // namespace XmlError

// Deeper documents fail where the element past this depth starts; the root
// is at depth 1.
inline constexpr int kMaxXmlDepth = 256;

struct XmlNode {
  // The element name exactly as written: bytes, compared bytewise.
  std::string name;
  std::map<std::string, std::u16string> attributes;
  std::vector<std::unique_ptr<XmlNode>> children;
  // Always one more piece than children: text[i] is the character data
  // before children[i], the last piece the data after the last child. The
  // element's text is all pieces joined.
  std::vector<std::u16string> text{std::u16string()};
  XmlNode* parent = nullptr;
};

// Reads one document from the stream's current position into `root`,
// replacing any tree it held. True when a complete, well-formed document was
// read; root then holds its root element. On false root may hold a partial
// tree. `line` and `column` (both from 1) receive the start of the construct
// that failed, or the end of the input after success (1, 1 for a compact
// document). A read failure stays in the stream as its pending error and
// makes the document fail. With `preserveSpace` the whole document is read
// as if its root had xml:space="preserve": data where every byte counts
// (such as the object keys of a listing) keeps its blanks as written.
bool ReadXmlDocument(std::unique_ptr<XmlNode>& root, i_file& stream, uint32_t& line,
                     uint32_t& column, bool preserveSpace = false);

// The first direct child whose name has exactly these bytes, or null.
XmlNode* FindChild(const XmlNode* element, std::string_view name);

// Frees the node's children, text pieces, attributes and name; the node
// itself stays with its owner.
void FreeXmlNode(XmlNode* node);

// 0x3b0001 "Failed to parse XML." with the number parameters "line" and
// "column".
Error MakeXmlParseError(ErrorLocation location, uint32_t line, uint32_t column);

}  // namespace Common
