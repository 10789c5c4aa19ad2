// A readable stream over bytes in memory that delivers at most `piece` bytes
// per read, records what each read asked for, and can fail like a broken
// connection once its bytes are gone; and a one-line rendering of a tree for
// comparisons.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/include/file/file.h"
#include "core/xml/xml.h"

namespace Common {

class MemoryStream : public i_file {
 public:
  // The default piece of SIZE_MAX leaves each read bounded only by what was asked for and what is
  // left.
  explicit MemoryStream(std::string data, size_t piece = SIZE_MAX)
      : data_(std::move(data)), piece_(piece) {}

  void Read(void* buffer, uint64_t length, uint64_t* done) override {
    *done = 0;
    // Every request is recorded, including those made after an error.
    requests.push_back(length);
    if (HasError()) return;
    // Takes the smallest of request, piece and remainder. Asking for 32768 bytes with piece 5 and
    // 3 bytes left delivers 3.
    size_t n = std::min<uint64_t>({length, piece_, data_.size() - position_});
    // The error comes only from a read that finds nothing left while failAtEnd is set. That read
    // still reports 0 bytes, and later reads stop at the check above.
    if (n == 0 && failAtEnd_) SetError(Error(0x40001, ErrorLocation{}));
    std::copy_n(data_.data() + position_, n, static_cast<char*>(buffer));
    position_ += n;
    *done = n;
  }
  void FailAtEnd() { failAtEnd_ = true; }
  size_t Remaining() const { return data_.size() - position_; }

  std::vector<uint64_t> requests;

 private:
  std::string data_;
  size_t piece_;
  size_t position_ = 0;
  bool failAtEnd_ = false;
};

// Joins a high surrogate with the unit after it into one code point, so D800 DC00 gives 0x10000,
// written as four bytes. A high surrogate at the very end is written alone as three bytes.
inline std::string ToUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6), out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12), out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18), out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F)), out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// name(attribute=value,...)["piece", child, "piece", ...]; with
// `blanksAsEmpty`, a piece of white space only renders as "".
inline std::string Render(const XmlNode* node, bool blanksAsEmpty = false) {
  if (!node) return "null";
  std::string out = node->name;
  if (!node->attributes.empty()) {
    out += "(";
    for (const auto& [name, value] : node->attributes) {
      if (out.back() != '(') out += ",";
      out += name + "=" + ToUtf8(value);
    }
    out += ")";
  }
  out += "[";
  // A node holds one text piece more than children, and child i-1 is printed between pieces i-1
  // and i. Attributes print in the container's order, which the table rows show sorted by name.
  for (size_t i = 0; i < node->text.size(); ++i) {
    if (i > 0) out += "," + Render(node->children[i - 1].get(), blanksAsEmpty) + ",";
    // Only space, tab, CR and LF count as blank, and an empty piece is blank too.
    bool blank = node->text[i].find_first_not_of(u" \t\r\n") == std::u16string::npos;
    out += "\"" + (blanksAsEmpty && blank ? std::string() : ToUtf8(node->text[i])) + "\"";
  }
  return out + "]";
}

struct ParseResult {
  bool ok;
  uint32_t line;
  uint32_t column;
  std::string tree;
};

inline ParseResult Parse(const std::string& document, size_t piece = SIZE_MAX) {
  MemoryStream stream(document, piece);
  std::unique_ptr<XmlNode> root;
  ParseResult result{};
  // The tree is rendered even when reading fails, giving the partial tree, or "null" when the
  // reader left no root.
  result.ok = ReadXmlDocument(root, stream, result.line, result.column);
  result.tree = Render(root.get());
  return result;
}

}  // namespace Common
