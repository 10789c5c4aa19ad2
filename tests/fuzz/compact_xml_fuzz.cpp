// Compact XML from the network: whatever follows the signature, the reader
// must not crash, recurse or allocate without bound, and must build a
// consistent tree.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/xml/xml.h"
#include "fuzz/xml_tree_check.h"
#include "xml/xml_test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string document = "BXML" + std::string(reinterpret_cast<const char*>(data), size);
  Common::MemoryStream stream(document);
  std::unique_ptr<Common::XmlNode> root;
  uint32_t line, column;
  bool ok = Common::ReadXmlDocument(root, stream, line, column);
  if (line != 1 || column != 1 || (ok && !root)) abort();
  if (root) Fuzz::CheckTree(root.get(), nullptr, 1);
  return 0;
}
