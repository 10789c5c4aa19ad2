/*
 * Turns a stream into an XmlNode tree. ReadXmlDocument creates the scanner and hands it to
 * ReadDocument. A compact document goes to ReadBinaryXml through a binary_reader built on root;
 * otherwise the root start tag is read and ElementReader recurses through the text tokens. The
 * scanner's token position is copied out as the location whether or not reading succeeded.
 */
#include "core/xml/xml.h"

#include <utility>

#include "core/common/error_parameters.h"
#include "core/common/message_catalogue.h"
#include "core/xml/compact_xml.h"
#include "core/xml/xml_scanner.h"

namespace Common {
namespace {

// Reads the elements of one text document from its tokens. An element is
// read by one recursive step per nesting level, bounded by kMaxXmlDepth.
class ElementReader {
 public:
  explicit ElementReader(XmlScanner& scanner) : scanner_(scanner) {}

  // Reads the element whose start tag was the last token, through the ">"
  // of its end tag, with the preservation of its parent.
  bool ReadElement(XmlNode& element, bool preserve, int depth) {
    XmlToken token = scanner_.Next();
    while (token == XmlToken::kAttributeName) {
      std::string name = scanner_.Name();
      // A repeated attribute name fails the element, since the map could keep only one of the
      // values.
      if (element.attributes.count(name) != 0) return false;
      if (scanner_.Next() != XmlToken::kValueOpener) return false;
      std::u16string value;
      while ((token = scanner_.Next()) == XmlToken::kCharacterData) value += scanner_.Text();
      // Preservation turned on here applies from the next token on, so the rest of this tag, the
      // content and the children all read with it.
      if (name == "xml:space" && value == u"preserve") {
        preserve = true;
        scanner_.SetPreserve(true);
      }
      element.attributes.emplace(std::move(name), std::move(value));
    }
    if (token == XmlToken::kEmptyElementClose) return true;
    if (token != XmlToken::kStartTagClose) return false;

    for (;;) {
      token = scanner_.Next();
      if (token == XmlToken::kCharacterData) {
        // Each child adds a new empty piece, so the last piece is always the data after the last
        // child read so far.
        element.text.back() += scanner_.Text();
      } else if (token == XmlToken::kStartTag) {
        // depth is this element's depth, with the root at 1, so a child one level past
        // kMaxXmlDepth fails at its start tag.
        if (depth >= kMaxXmlDepth) return false;
        auto child = std::make_unique<XmlNode>();
        child->name = scanner_.Name();
        child->parent = &element;
        XmlNode& added = *child;
        element.children.push_back(std::move(child));
        element.text.emplace_back();
        bool read = ReadElement(added, preserve, depth + 1);
        // The token after a child's end tag belongs to this element and is
        // scanned with this element's preservation.
        scanner_.SetPreserve(preserve);
        if (!read) return false;
      } else if (token == XmlToken::kEndTag) {
        break;
      } else {
        return false;
      }
    }
    // After kEndTag the scanner's name is the end tag's name, which must match bytewise and be
    // followed by ">".
    if (scanner_.Name() != element.name) return false;
    return scanner_.Next() == XmlToken::kStartTagClose;
  }

 private:
  XmlScanner& scanner_;
};

bool ReadDocument(std::unique_ptr<XmlNode>& root, i_file& stream, XmlScanner& scanner,
                  bool preserveSpace) {
  XmlToken token = scanner.Next();
  // The scanner took exactly the four signature bytes, so the stream now stands at the compact
  // body.
  if (token == XmlToken::kCompactSignature) {
    binary_reader sink(root);
    return ReadBinaryXml(sink, stream);
  }
  if (token != XmlToken::kStartTag) return false;
  root = std::make_unique<XmlNode>();
  root->name = scanner.Name();
  ElementReader reader(scanner);
  scanner.SetPreserve(preserveSpace);
  if (!reader.ReadElement(*root, preserveSpace, 1)) return false;
  // Without this, preserved blanks after the root would come back as character data instead of
  // kEndOfInput and fail the document.
  scanner.SetPreserve(false);
  return scanner.Next() == XmlToken::kEndOfInput && !stream.HasError();
}

}  // namespace

bool ReadXmlDocument(std::unique_ptr<XmlNode>& root, i_file& stream, uint32_t& line,
                     uint32_t& column, bool preserveSpace) {
  root.reset();
  XmlScanner scanner(stream);
  bool read = ReadDocument(root, stream, scanner, preserveSpace);
  line = scanner.Line();
  // The scanner counts columns from 0, and callers get them from 1.
  column = scanner.Column() + 1;
  return read;
}

XmlNode* FindChild(const XmlNode* element, std::string_view name) {
  if (!element) return nullptr;
  for (const auto& child : element->children) {
    if (child->name == name) return child.get();
  }
  return nullptr;
}

void FreeXmlNode(XmlNode* node) {
  if (!node) return;
  // The children are owned through unique_ptr, so clearing them frees the whole subtree.
  node->children.clear();
  node->text.clear();
  node->attributes.clear();
  node->name.clear();
}

Error MakeXmlParseError(ErrorLocation location, uint32_t line, uint32_t column) {
  return MakeParameterError(XmlError::kParse.code, GetMessageText(XmlError::kParse.message),
                            location,
                            {ErrorParameter::Number("line", line),
                             ErrorParameter::Number("column", column)});
}

}  // namespace Common
