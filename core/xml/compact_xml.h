// The compact XML encoding: documents that begin with "BXML", a version byte
// (1 or 2) and one uninterpreted byte, then the root element in the layout of
// the version. Names are numbered on first use; texts are length-prefixed
// UTF-8. The system only reads it.
//
// A format reader turns the bytes into events on an xml_reader_interface;
// binary_reader is the sink that builds the XmlNode tree.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/include/file/file.h"
#include "core/xml/xml.h"

namespace Common {

// Receives one document's events. Every event does nothing by default.
class xml_reader_interface {
 public:
  virtual ~xml_reader_interface() = default;
  virtual void StartDocument() {}
  virtual void EndDocument() {}
  virtual void StartElement(const std::string& name) {}
  virtual void EndElement() {}
  virtual void Attribute(const std::string& name, const std::u16string& value) {}
  virtual void Text(const std::u16string& text) {}
  virtual void Data(const std::string& bytes) {}
};

// Builds the tree into the caller's root. Each Text event fills the
// innermost element's current piece; raw Data leaves it empty. A repeated
// attribute keeps its first value.
class binary_reader : public xml_reader_interface {
 public:
  explicit binary_reader(std::unique_ptr<XmlNode>& target) : target_(target) {}
  ~binary_reader() override = default;

  void StartDocument() override;
  void EndDocument() override {}
  void StartElement(const std::string& name) override;
  void EndElement() override;
  void Attribute(const std::string& name, const std::u16string& value) override;
  void Text(const std::u16string& text) override;

 private:
  std::unique_ptr<XmlNode>& target_;
  std::vector<XmlNode*> stack_;  // innermost last
};

// Reads a compact document whose "BXML" signature has already been taken
// from the stream. False for an unknown version, malformed or short data
// (short data also leaves 0x40002 pending in the stream); bytes after the
// root element are not read.
bool ReadBinaryXml(xml_reader_interface& sink, i_file& stream);

}  // namespace Common
