#include "core/xml/compact_xml_reader.h"

#include <algorithm>
#include <memory>

#include "core/common/text_conversion.h"

namespace Common {
namespace {

constexpr int kMaxVarIntBytes = 5;
// Long texts are read in pieces of this size, so a length claimed by the
// input costs memory only as its bytes actually arrive.
constexpr uint32_t kPieceSize = 65536;

}  // namespace

bool ReadBinaryXml(xml_reader_interface& sink, i_file& stream) {
  uint8_t header[2];
  if (!XmlStream::ReadExact(stream, &header[0], 1)) return false;
  if (!XmlStream::ReadExact(stream, &header[1], 1)) return false;
  std::unique_ptr<xml_reader_core> reader;
  if (header[0] == 1) {
    reader = std::make_unique<xml_reader_binary_old>(stream, sink);
  } else if (header[0] == 2) {
    reader = std::make_unique<xml_reader_binary_new>(stream, sink);
  } else {
    return false;
  }
  return reader->ReadDocument();
}

bool xml_reader_core::ReadDocument() {
  sink_.StartDocument();
  bool read = ReadElement();
  sink_.EndDocument();
  return read && !Failed();
}

bool xml_reader_core::Failed() { return malformed_ || stream_.HasError(); }

bool xml_reader_core::ReadByte(uint8_t& value) {
  value = 0;
  return !Failed() && XmlStream::ReadExact(stream_, &value, 1);
}

uint32_t xml_reader_core::ReadVarUInt() {
  uint32_t value = 0;
  for (int i = 0; i < kMaxVarIntBytes; ++i) {
    uint8_t b;
    if (!ReadByte(b)) return value;
    value |= static_cast<uint32_t>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) return value;
  }
  MarkMalformed();
  return 0;
}

void xml_reader_core::ReadBytes(uint32_t length, std::string& out) {
  out.clear();
  while (length > 0 && !Failed()) {
    uint32_t piece = std::min(length, kPieceSize);
    size_t kept = out.size();
    out.resize(kept + piece);
    if (!XmlStream::ReadExact(stream_, out.data() + kept, piece)) {
      out.resize(kept);
      return;
    }
    length -= piece;
  }
}

void xml_reader_core::ReadString(std::u16string& out) { ReadString(out, ReadVarUInt()); }

void xml_reader_core::ReadString(std::u16string& out, uint32_t length) {
  std::string bytes;
  ReadBytes(length, bytes);
  Decode(bytes, out);
}

void xml_reader_core::Decode(const std::string& bytes, std::u16string& out) {
  // A bad sequence becomes U+FFFD, but an over-long one would decode into
  // the character it spells ("C0 AF" into '/'): that fails the document.
  if (!Utf8ToUtf16(out, bytes.data(), bytes.size()) && HasOverlongUtf8(bytes.data(), bytes.size()))
    MarkMalformed();
}

void xml_reader_core::ReadText() {
  uint32_t header = ReadVarUInt();
  std::string bytes;
  ReadBytes(header >> 1, bytes);
  if (Failed()) return;
  if (header & 1) {
    sink_.Data(bytes);
  } else {
    std::u16string text;
    Decode(bytes, text);
    if (!Failed()) sink_.Text(text);
  }
}

bool xml_reader_core::ReadName(std::string& out, bool endAllowed) {
  uint32_t id = ReadVarUInt();
  if (Failed() || (id == 0 && endAllowed)) return false;
  auto known = names_.find(id);
  if (known != names_.end()) {
    out = known->second;
  } else {
    ReadBytes(ReadVarUInt(), out);
    if (Failed()) return false;
    names_.emplace(id, out);
  }
  nameBytes_ += out.size();
  if (nameBytes_ > kMaxNameBytes) {
    MarkMalformed();
    return false;
  }
  return true;
}

bool xml_reader_core::EnterElement() {
  if (depth_ >= kMaxXmlDepth) {
    MarkMalformed();
    return false;
  }
  ++depth_;
  return true;
}

// Name, a one-byte attribute count, the attributes, a varint text count n,
// then text piece 0 and n - 1 (child, text piece) pairs.
bool xml_reader_binary_old::ReadElement() {
  std::string name;
  if (!ReadName(name, false) || !EnterElement()) return false;
  bool read = ReadContent(name);
  LeaveElement();
  return read;
}

bool xml_reader_binary_old::ReadContent(const std::string& name) {
  sink().StartElement(name);
  uint8_t count;
  if (!ReadByte(count)) return false;
  for (int i = 0; i < count; ++i) {
    std::string attribute;
    std::u16string value;
    if (!ReadName(attribute, false)) return false;
    ReadString(value);
    if (Failed()) return false;
    sink().Attribute(attribute, value);
  }
  uint32_t pieces = ReadVarUInt();
  if (Failed()) return false;
  if (pieces == 0) {
    MarkMalformed();
    return false;
  }
  std::u16string text;
  ReadString(text);
  if (Failed()) return false;
  sink().Text(text);
  for (uint32_t i = 1; i < pieces; ++i) {
    if (!ReadElement()) return false;
    ReadString(text);
    if (Failed()) return false;
    sink().Text(text);
  }
  sink().EndElement();
  return true;
}

// Name (the end marker: no element), attributes up to the end marker, then a
// text record and (child, text record) pairs up to the end marker.
bool xml_reader_binary_new::ReadElement() {
  std::string name;
  if (!ReadName(name, true) || !EnterElement()) return false;
  sink().StartElement(name);
  for (;;) {
    std::string attribute;
    if (!ReadName(attribute, true)) break;
    std::u16string value;
    ReadString(value, ReadVarUInt() >> 1);
    if (Failed()) break;
    sink().Attribute(attribute, value);
  }
  do {
    ReadText();
  } while (!Failed() && ReadElement());
  sink().EndElement();
  LeaveElement();
  return !Failed();
}

}  // namespace Common
