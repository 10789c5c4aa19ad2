// Text XML from the network: whatever the bytes, the reader must not crash,
// must build a consistent tree, and must not depend on how the stream splits
// its reads.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/xml/xml.h"
#include "fuzz/xml_tree_check.h"
#include "xml/xml_test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks how many bytes each read of the second pass gets.
  size_t piece = data[0] % 7 + 1;
  std::string document(reinterpret_cast<const char*>(data + 1), size - 1);

  Common::MemoryStream stream(document);
  std::unique_ptr<Common::XmlNode> root;
  uint32_t line, column;
  bool ok = Common::ReadXmlDocument(root, stream, line, column);
  if (ok && !root) abort();
  if (root) Fuzz::CheckTree(root.get(), nullptr, 1);

  Common::ParseResult split = Common::Parse(document, piece);
  if (split.ok != ok || split.line != line || split.column != column ||
      split.tree != Common::Render(root.get())) {
    abort();
  }
  return 0;
}
