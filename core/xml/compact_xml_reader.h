// The format readers of the compact XML encoding, one per layout version.
// Each reads one document from a stream and delivers it as events; the
// stream and the sink belong to the caller.
//
// Every read asks for an exact number of bytes. Short data leaves 0x40002
// pending in the stream; malformed data (a varint longer than five bytes, a
// version 1 text count of 0, nesting deeper than kMaxXmlDepth, an over-long
// UTF-8 form, names adding up to more than kMaxNameBytes) marks the reader
// failed. Either way the reader stops: a varint read after a failure
// yields 0, the end marker of every version 2 list. Lengths from the input
// are read in pieces as the bytes arrive, never allocated up front.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/xml/compact_xml.h"
#include "core/xml/xml_stream.h"

namespace Common {

class xml_reader_core {
 public:
  // Every use of a name copies it into the tree, so a long name defined once
  // and used again at two bytes a time would grow a small document into
  // gigabytes: the bytes that names add up to are capped per document.
  static constexpr uint64_t kMaxNameBytes = 16u << 20;

  xml_reader_core(i_file& stream, xml_reader_interface& sink) : stream_(stream), sink_(sink) {}
  xml_reader_core(const xml_reader_core&) = delete;
  xml_reader_core& operator=(const xml_reader_core&) = delete;
  virtual ~xml_reader_core() = default;

  // One element with its events; false when there was none or it failed.
  virtual bool ReadElement() = 0;

  // StartDocument, the root element, EndDocument; true when a root element
  // was read and nothing failed.
  bool ReadDocument();

 protected:
  bool Failed();
  void MarkMalformed() { malformed_ = true; }

  uint32_t ReadVarUInt();
  bool ReadByte(uint8_t& value);
  // A varint length, then that many bytes of UTF-8.
  void ReadString(std::u16string& out);
  void ReadString(std::u16string& out, uint32_t length);
  void ReadBytes(uint32_t length, std::string& out);
  // UTF-8 to UTF-16; an over-long form marks the reader failed.
  void Decode(const std::string& bytes, std::u16string& out);
  // A version 2 text record: text goes to Text, raw data to Data.
  void ReadText();
  // A name reference. False for the end marker (id 0) when endAllowed, and
  // after any failure; fails the reader once the names used in the document
  // add up to more than kMaxNameBytes.
  bool ReadName(std::string& out, bool endAllowed);

  // Counts the elements open on the recursion; false (and failed) when one
  // more would pass kMaxXmlDepth.
  bool EnterElement();
  void LeaveElement() { --depth_; }

  xml_reader_interface& sink() { return sink_; }

 private:
  i_file& stream_;
  xml_reader_interface& sink_;
  std::map<uint32_t, std::string> names_;
  bool malformed_ = false;
  int depth_ = 0;
  uint64_t nameBytes_ = 0;
};

class xml_reader_binary_old : public xml_reader_core {
 public:
  using xml_reader_core::xml_reader_core;
  bool ReadElement() override;

 private:
  bool ReadContent(const std::string& name);
};

class xml_reader_binary_new : public xml_reader_core {
 public:
  using xml_reader_core::xml_reader_core;
  bool ReadElement() override;
};

}  // namespace Common
