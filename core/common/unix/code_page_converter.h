// One ICU converter between UTF-16 and a code page, with callbacks that carry
// undecodable bytes through UTF-16 as escape units (see text_conversion.h):
//
//   to UTF-16:   each byte of an unassigned, illegal or irregular sequence
//                becomes one unit, 0x80..0xFF as U+F880..U+F8FF and bytes
//                below 0x80 as themselves; so does each byte of a character
//                that decodes into U+F880..U+F8FF itself, which would
//                otherwise come back as one raw byte;
//   from UTF-16: an escape unit the code page has no mapping for becomes its
//                raw byte.
//
// The process's converter behind ToSystemCodePage/FromSystemCodePage is one
// of these; others are opened by name where a fixed code page is wanted.
// Not synchronised: one thread at a time.
#pragma once

#include <cstddef>
#include <string>

struct UConverter;

namespace Common {

class CodePageConverter {
 public:
  // Opens the converter for `name`, or ICU's default converter (the system's
  // code page) when `name` is null. Check IsOpen().
  explicit CodePageConverter(const char* name);
  ~CodePageConverter();
  CodePageConverter(const CodePageConverter&) = delete;
  CodePageConverter& operator=(const CodePageConverter&) = delete;

  bool IsOpen() const { return converter_ != nullptr; }

  // Converts `length` units of `text` as one run and appends the bytes to
  // `out`; false (and `out` unchanged) when ICU reports a failure.
  bool AppendFromUtf16(std::string& out, const char16_t* text, size_t length);

  // Replaces `out` with the UTF-16 form of a NUL-terminated byte string;
  // false when ICU reports a failure.
  bool ToUtf16(std::u16string& out, const char* text);

 private:
  UConverter* converter_ = nullptr;
};

}  // namespace Common
