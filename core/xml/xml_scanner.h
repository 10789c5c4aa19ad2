// XmlScanner: turns UTF-8 text XML into tokens for the element reader.
//
// It reads the stream in pieces (exactly 4 bytes first, so that a compact
// document's body stays in the stream, then 32768 at a time), keeps only the
// current token in memory, counts lines and byte-columns, and normalises white
// space: leading and trailing runs of an element's content and of attribute
// values vanish, every inner run becomes one space, unless xml:space
// preservation is on (content only; values are always normalised).
//
// After an error token the scanner stays failed; its position is the first
// byte of the construct that failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/include/file/file.h"

namespace Common {

enum class XmlToken {
  kEndOfInput,
  kError,
  kStartTag,           // "<" and a name
  kStartTagClose,      // ">"
  kEmptyElementClose,  // "/>"
  kEndTag,             // "</" and a name
  kAttributeName,
  kValueOpener,        // "=", optional white space, a quote
  kCharacterData,
  kCompactSignature,   // "BXML" as the first four bytes
};

class XmlScanner {
 public:
  explicit XmlScanner(i_file& stream);
  XmlScanner(const XmlScanner&) = delete;
  XmlScanner& operator=(const XmlScanner&) = delete;

  XmlToken Next();

  // The name of a start tag, end tag or attribute name token.
  const std::string& Name() const { return name_; }
  // The text of a character-data token.
  const std::u16string& Text() const { return text_; }

  // xml:space="preserve" of the element being read; takes effect from the
  // next token on.
  void SetPreserve(bool preserve) { preserve_ = preserve; }

  // Where the current token starts: line from 1, column from 0.
  uint32_t Line() const { return tokenLine_; }
  uint32_t Column() const { return tokenColumn_; }

 private:
  enum class Mode {
    kStart,
    kContent,
    kCdata,
    kTag,
    kDoubleQuoted,
    kSingleQuoted,
    kComment,
    kProcessingInstruction,
    kDoctype,
  };
  enum class Space { kDrop, kNone, kPending };
  static constexpr int kNoByte = -1;

  // Each returns a token, or nothing when it only moved on.
  std::optional<XmlToken> ScanStart();
  std::optional<XmlToken> ScanContent();
  std::optional<XmlToken> ScanTag();
  std::optional<XmlToken> ScanValue(uint8_t quote);
  std::optional<XmlToken> ScanCdata();
  std::optional<XmlToken> ScanSkipped(const char* terminator);
  std::optional<XmlToken> ScanReference();
  std::optional<XmlToken> ScanSpace();
  std::optional<XmlToken> ScanTextRun(const char* stops);
  std::optional<XmlToken> PendingSpace();
  std::optional<XmlToken> Fail();

  void BeginToken();
  // The byte `offset` bytes past the cursor, refilling as needed; kNoByte
  // past the end marker.
  int Peek(size_t offset);
  bool Matches(const char* text);
  bool AtEndMarker() const;
  void Refill();
  void Advance(size_t count);
  void ScanName();
  // Appends the UTF-8 bytes [cursor, cursor + count) to text_; false when
  // they are not well-formed XML characters, with the column moved to the
  // offending sequence.
  bool Decode(size_t count);

  i_file& stream_;
  std::vector<uint8_t> buffer_;
  size_t filled_ = 0;  // bytes of buffer_ in use
  size_t tokenStart_ = 0;
  size_t cursor_ = 0;
  uint64_t bytesRead_ = 0;
  bool endOfInput_ = false;
  bool failed_ = false;
  bool preserve_ = false;
  Mode mode_ = Mode::kStart;
  Space space_ = Space::kDrop;
  uint8_t quote_ = 0;
  uint32_t line_ = 1;
  uint32_t column_ = 0;
  uint32_t tokenLine_ = 1;
  uint32_t tokenColumn_ = 0;
  std::string name_;
  std::u16string text_;
};

}  // namespace Common
