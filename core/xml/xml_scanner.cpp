#include "core/xml/xml_scanner.h"

#include <algorithm>
#include <cstring>

namespace Common {
namespace {

constexpr uint64_t kFirstReadSize = 4;
constexpr uint64_t kReadSize = 32768;
// Saturation point of numeric character references: anything at or above it
// is out of range, however many digits follow.
constexpr uint32_t kReferenceLimit = 0x110000;

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsNameStart(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
}

bool IsNameChar(int c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

int HexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void AppendCodePoint(std::u16string& out, uint32_t value) {
  if (value > 0xFFFF) {
    value -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 | (value >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 | (value & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(value));
  }
}

bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// The characters XML allows in a document: tab, LF, CR and the printable
// ones, no surrogate halves and neither U+FFFE nor U+FFFF.
bool IsXmlCharacter(uint32_t value) {
  if (value < 0x20) return value == '\t' || value == '\n' || value == '\r';
  if (value >= 0xD800 && value <= 0xDFFF) return false;
  return value != 0xFFFE && value != 0xFFFF && value <= 0x10FFFF;
}

// Decodes one character of the XML Char production in shortest-form UTF-8;
// returns its length in bytes, or 0 when the bytes at `p` are not one.
size_t DecodeCharacter(const uint8_t* p, size_t available, uint32_t& value) {
  uint8_t lead = p[0];
  if (lead < 0x80) {
    value = lead;
    return (lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r') ? 1 : 0;
  }
  size_t length;
  uint32_t minimum;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, value = lead & 0x07;
  } else {
    return 0;
  }
  if (available < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if (!IsContinuation(p[i])) return 0;
    value = value << 6 | (p[i] & 0x3F);
  }
  if (value < minimum || !IsXmlCharacter(value)) return 0;
  return length;
}

}  // namespace

XmlScanner::XmlScanner(i_file& stream) : stream_(stream) {}

XmlToken XmlScanner::Next() {
  name_.clear();
  text_.clear();
  if (failed_) return XmlToken::kError;
  for (;;) {
    BeginToken();
    std::optional<XmlToken> token;
    switch (mode_) {
      case Mode::kStart: token = ScanStart(); break;
      case Mode::kContent: token = ScanContent(); break;
      case Mode::kCdata: token = ScanCdata(); break;
      case Mode::kTag: token = ScanTag(); break;
      case Mode::kDoubleQuoted:
      case Mode::kSingleQuoted: token = ScanValue(quote_); break;
      case Mode::kComment: token = ScanSkipped("-->"); break;
      case Mode::kProcessingInstruction: token = ScanSkipped("?>"); break;
      case Mode::kDoctype: token = ScanSkipped(">"); break;
    }
    if (token) return *token;
  }
}

std::optional<XmlToken> XmlScanner::ScanStart() {
  if (Matches("BXML")) return XmlToken::kCompactSignature;
  if (Matches("\xEF\xBB\xBF")) Advance(3);
  mode_ = Mode::kContent;
  return std::nullopt;
}

std::optional<XmlToken> XmlScanner::ScanContent() {
  int c = Peek(0);
  if (c == '<') {
    int next = Peek(1);
    if (IsNameStart(next)) {
      if (space_ == Space::kPending) return PendingSpace();
      Advance(1);
      ScanName();
      space_ = Space::kDrop;
      mode_ = Mode::kTag;
      return XmlToken::kStartTag;
    }
    if (next == '/') {
      if (!IsNameStart(Peek(2))) return Fail();
      Advance(2);
      ScanName();
      space_ = Space::kNone;
      mode_ = Mode::kTag;
      return XmlToken::kEndTag;
    }
    if (next == '?') {
      Advance(2);
      mode_ = Mode::kProcessingInstruction;
      return std::nullopt;
    }
    if (Matches("<!--")) {
      Advance(4);
      mode_ = Mode::kComment;
      return std::nullopt;
    }
    if (Matches("<![CDATA[")) {
      if (space_ == Space::kPending) return PendingSpace();
      Advance(9);
      space_ = Space::kNone;
      mode_ = Mode::kCdata;
      return std::nullopt;
    }
    if (Matches("<!DOCTYPE") && IsSpace(Peek(9))) {
      Advance(10);
      mode_ = Mode::kDoctype;
      return std::nullopt;
    }
    return Fail();
  }
  if (c == '&') return ScanReference();
  if (IsSpace(c)) return ScanSpace();
  if (c >= 0x21) return ScanTextRun("<&");
  if (c == 0 && AtEndMarker()) return XmlToken::kEndOfInput;
  return Fail();
}

std::optional<XmlToken> XmlScanner::ScanTag() {
  while (IsSpace(Peek(0))) {
    Advance(1);
    BeginToken();
  }
  int c = Peek(0);
  if (IsNameStart(c)) {
    ScanName();
    return XmlToken::kAttributeName;
  }
  if (c == '=') {
    size_t offset = 1;
    while (IsSpace(Peek(offset))) ++offset;
    int quote = Peek(offset);
    if (quote != '"' && quote != '\'') return Fail();
    Advance(offset + 1);
    quote_ = static_cast<uint8_t>(quote);
    mode_ = quote == '"' ? Mode::kDoubleQuoted : Mode::kSingleQuoted;
    space_ = Space::kDrop;
    return XmlToken::kValueOpener;
  }
  if (c == '>') {
    Advance(1);
    mode_ = Mode::kContent;
    return XmlToken::kStartTagClose;
  }
  if (c == '/' && Peek(1) == '>') {
    Advance(2);
    mode_ = Mode::kContent;
    space_ = Space::kNone;
    return XmlToken::kEmptyElementClose;
  }
  return Fail();
}

std::optional<XmlToken> XmlScanner::ScanValue(uint8_t quote) {
  int c = Peek(0);
  if (c == quote) {
    Advance(1);
    space_ = Space::kDrop;
    mode_ = Mode::kTag;
    return std::nullopt;
  }
  if (c == '&') return ScanReference();
  if (IsSpace(c)) return ScanSpace();
  if (c >= 0x21 && c != '<') return ScanTextRun(quote == '"' ? "<&\"" : "<&'");
  return Fail();
}

std::optional<XmlToken> XmlScanner::ScanCdata() {
  int c = Peek(0);
  if (c == ']') {
    if (Peek(1) == ']' && Peek(2) == '>') {
      Advance(3);
      mode_ = Mode::kContent;
      return std::nullopt;
    }
    Advance(1);
    text_ = u"]";
    return XmlToken::kCharacterData;
  }
  if (c == '\t' || c == '\n') {
    Advance(1);
    text_.push_back(static_cast<char16_t>(c));
    return XmlToken::kCharacterData;
  }
  if (c == '\r') {
    Advance(1);
    return std::nullopt;
  }
  if (c >= 0x20) return ScanTextRun("]");
  return Fail();
}

// Comments, processing instructions and the document type declaration are
// skipped byte by byte, each byte its own token start, so the buffer never
// grows while skipping. Reaching the end marker gives the end of input: an
// unfinished construct after the root element is tolerated.
std::optional<XmlToken> XmlScanner::ScanSkipped(const char* terminator) {
  for (;;) {
    BeginToken();
    int c = Peek(0);
    if (Matches(terminator)) {
      Advance(strlen(terminator));
      mode_ = Mode::kContent;
      return std::nullopt;
    }
    if (c == 0 && AtEndMarker()) return XmlToken::kEndOfInput;
    if (c < 0x20 && !IsSpace(c)) return Fail();
    if (c == '[' && mode_ == Mode::kDoctype) return Fail();
    Advance(1);
  }
}

std::optional<XmlToken> XmlScanner::ScanReference() {
  static constexpr struct {
    const char* text;
    char16_t character;
  } kEntities[] = {{"&amp;", u'&'}, {"&lt;", u'<'}, {"&gt;", u'>'}, {"&quot;", u'"'}, {"&apos;", u'\''}};

  if (space_ == Space::kPending) text_.push_back(u' ');
  space_ = Space::kNone;
  if (Peek(1) != '#') {
    for (const auto& entity : kEntities) {
      if (Matches(entity.text)) {
        Advance(strlen(entity.text));
        text_.push_back(entity.character);
        return XmlToken::kCharacterData;
      }
    }
    return Fail();
  }
  bool hex = Peek(2) == 'x';
  size_t offset = hex ? 3 : 2;
  size_t firstDigit = offset;
  uint32_t value = 0;
  for (;; ++offset) {
    int c = Peek(offset);
    int digit = hex ? HexValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (digit < 0) break;
    value = std::min<uint64_t>(uint64_t{value} * (hex ? 16 : 10) + digit, kReferenceLimit);
  }
  // A reference may not name what the document could not hold as text
  // either: "&#0;" would cut a name short wherever it is used as a C string.
  if (offset == firstDigit || Peek(offset) != ';' || !IsXmlCharacter(value)) return Fail();
  Advance(offset + 1);
  AppendCodePoint(text_, value);
  return XmlToken::kCharacterData;
}

std::optional<XmlToken> XmlScanner::ScanSpace() {
  size_t count = 0;
  if (mode_ == Mode::kContent && preserve_) {
    while (IsSpace(Peek(count))) ++count;
    for (size_t i = 0; i < count; ++i) text_.push_back(buffer_[cursor_ + i]);
    Advance(count);
    space_ = Space::kNone;
    return XmlToken::kCharacterData;
  }
  while (IsSpace(Peek(0))) {
    Advance(1);
    BeginToken();
  }
  if (space_ == Space::kNone) space_ = Space::kPending;
  return std::nullopt;
}

// A run of bytes from 0x21 up (from 0x20 up inside CDATA, where spaces are
// text) ending before any of the stop bytes; control bytes end it too and
// are then rejected on their own, at their own position.
std::optional<XmlToken> XmlScanner::ScanTextRun(const char* stops) {
  int lowest = mode_ == Mode::kCdata ? 0x20 : 0x21;
  size_t count = 0;
  for (;;) {
    int c = Peek(count);
    if (c < lowest || strchr(stops, c)) break;
    ++count;
  }
  if (space_ == Space::kPending) text_.push_back(u' ');
  space_ = Space::kNone;
  if (!Decode(count)) return Fail();
  Advance(count);
  return XmlToken::kCharacterData;
}

std::optional<XmlToken> XmlScanner::PendingSpace() {
  space_ = Space::kNone;
  text_ = u" ";
  return XmlToken::kCharacterData;
}

std::optional<XmlToken> XmlScanner::Fail() {
  failed_ = true;
  name_.clear();
  text_.clear();
  return XmlToken::kError;
}

void XmlScanner::BeginToken() {
  tokenStart_ = cursor_;
  tokenLine_ = line_;
  tokenColumn_ = column_;
}

int XmlScanner::Peek(size_t offset) {
  while (cursor_ + offset >= filled_) {
    if (endOfInput_) return kNoByte;
    Refill();
  }
  return buffer_[cursor_ + offset];
}

bool XmlScanner::Matches(const char* text) {
  for (size_t i = 0; text[i]; ++i) {
    if (Peek(i) != static_cast<uint8_t>(text[i])) return false;
  }
  return true;
}

bool XmlScanner::AtEndMarker() const {
  return endOfInput_ && cursor_ + 1 == filled_;
}

// Drops what lies before the current token, then reads more. Until the first
// four bytes are in, a read asks only for what they still lack, so that a
// compact document's body stays in the stream however the stream splits its
// reads.
void XmlScanner::Refill() {
  if (tokenStart_ > 0) {
    std::copy(buffer_.begin() + tokenStart_, buffer_.begin() + filled_, buffer_.begin());
  }
  filled_ -= tokenStart_;
  cursor_ -= tokenStart_;
  tokenStart_ = 0;
  uint64_t want = bytesRead_ < kFirstReadSize ? kFirstReadSize - bytesRead_ : kReadSize;
  // The buffer only grows, and only while one token outgrows it; room for the
  // end marker is kept too.
  if (buffer_.size() < filled_ + want + 1) buffer_.resize(filled_ + want + 1);
  uint64_t done = 0;
  stream_.Read(buffer_.data() + filled_, want, &done);
  done = std::min(done, want);
  filled_ += done;
  bytesRead_ += done;
  if (done == 0) {
    endOfInput_ = true;
    buffer_[filled_++] = 0;
  }
}

void XmlScanner::Advance(size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uint8_t b = buffer_[cursor_ + i];
    if (b == '\n') {
      ++line_;
      column_ = 0;
    } else if (b == '\t') {
      column_ = (column_ | 7) + 1;
    } else {
      ++column_;
    }
  }
  cursor_ += count;
}

void XmlScanner::ScanName() {
  size_t count = 0;
  while (IsNameChar(Peek(count))) ++count;
  name_.assign(reinterpret_cast<const char*>(buffer_.data() + cursor_), count);
  Advance(count);
}

bool XmlScanner::Decode(size_t count) {
  const uint8_t* bytes = buffer_.data() + cursor_;
  for (size_t i = 0; i < count;) {
    uint32_t value;
    size_t length = DecodeCharacter(bytes + i, count - i, value);
    if (length == 0) {
      tokenColumn_ = column_ + static_cast<uint32_t>(i);
      return false;
    }
    AppendCodePoint(text_, value);
    i += length;
  }
  return true;
}

}  // namespace Common
