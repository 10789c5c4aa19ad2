// UTF-16 <-> UTF-8 by hand rather than through ICU: the decoder must keep
// over-long forms and surrogates that ICU refuses, and both directions must
// stay inverse for ill-formed UTF-16.
#include "core/common/text_conversion.h"

#include <cstdint>

namespace Common {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

void AppendByte(std::string& out, uint32_t value) { out.push_back(static_cast<char>(value)); }

}  // namespace

bool Utf16ToUtf8(std::string& out, const char16_t* text, size_t length) {
  out.clear();
  if (text == nullptr) return true;
  for (size_t i = 0; i < length && text[i] != 0; ++i) {
    uint32_t unit = text[i];
    if (unit < 0x80) {
      AppendByte(out, unit);
    } else if (unit < 0x800) {
      AppendByte(out, 0xC0 | (unit >> 6));
      AppendByte(out, 0x80 | (unit & 0x3F));
    } else if (IsHighSurrogate(unit) && i + 1 < length && IsLowSurrogate(text[i + 1])) {
      uint32_t point = 0x10000 + (((unit & 0x3FF) << 10) | (text[i + 1] & 0x3FF));
      ++i;
      AppendByte(out, 0xF0 | (point >> 18));
      AppendByte(out, 0x80 | ((point >> 12) & 0x3F));
      AppendByte(out, 0x80 | ((point >> 6) & 0x3F));
      AppendByte(out, 0x80 | (point & 0x3F));
    } else {
      AppendByte(out, 0xE0 | (unit >> 12));
      AppendByte(out, 0x80 | ((unit >> 6) & 0x3F));
      AppendByte(out, 0x80 | (unit & 0x3F));
    }
  }
  return true;
}

bool Utf8ToUtf16(std::u16string& out, const char* text, size_t length) {
  out.clear();
  if (text == nullptr) return true;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  bool valid = true;
  size_t i = 0;
  // True when `count` continuation bytes follow the lead byte at i, inside
  // the length. A 0 byte is no continuation, so this never reads past the end
  // of a NUL-terminated text.
  auto continued = [&](size_t count) {
    for (size_t k = 1; k <= count; ++k) {
      if (i + k >= length || !IsContinuation(bytes[i + k])) return false;
    }
    return true;
  };
  while (i < length && bytes[i] != 0) {
    uint32_t lead = bytes[i];
    if (lead < 0x80) {
      out.push_back(static_cast<char16_t>(lead));
      ++i;
      continue;
    }
    if (lead >= 0xC0 && lead <= 0xDF && continued(1)) {
      uint32_t value = ((lead & 0x1F) << 6) | (bytes[i + 1] & 0x3F);
      if (value < 0x80) valid = false;
      out.push_back(static_cast<char16_t>(value));
      i += 2;
      continue;
    }
    if (lead >= 0xE0 && lead <= 0xEF && continued(2)) {
      uint32_t value = ((lead & 0x0F) << 12) | ((bytes[i + 1] & 0x3F) << 6) | (bytes[i + 2] & 0x3F);
      if (value < 0x800) valid = false;
      out.push_back(static_cast<char16_t>(value));
      i += 3;
      continue;
    }
    if (lead >= 0xF0 && lead <= 0xF7 && continued(3)) {
      uint32_t value = ((lead & 0x07) << 18) | ((bytes[i + 1] & 0x3F) << 12) |
                       ((bytes[i + 2] & 0x3F) << 6) | (bytes[i + 3] & 0x3F);
      if (value < 0x10000) {
        valid = false;
        out.push_back(static_cast<char16_t>(value));
        i += 4;
        continue;
      }
      if (value < 0x110000) {
        out.push_back(static_cast<char16_t>(0xD800 | ((value - 0x10000) >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 | (value & 0x3FF)));
        i += 4;
        continue;
      }
    }
    // No sequence starts here: replace this one byte and resynchronise on the next.
    out.push_back(kReplacement);
    valid = false;
    ++i;
  }
  return valid;
}

bool HasOverlongUtf8(const char* text, size_t length) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  // The lead bytes whose shortest forms start above the given second byte,
  // with the count of continuation bytes each needs: C0 and C1 always, E0
  // below A0, F0 below 90.
  for (size_t i = 0; i < length; ++i) {
    unsigned char lead = bytes[i];
    size_t count;
    unsigned char limit;
    if (lead == 0xC0 || lead == 0xC1) {
      count = 1, limit = 0xC0;
    } else if (lead == 0xE0) {
      count = 2, limit = 0xA0;
    } else if (lead == 0xF0) {
      count = 3, limit = 0x90;
    } else {
      continue;
    }
    if (i + count >= length || bytes[i + 1] >= limit) continue;
    bool complete = true;
    for (size_t k = 1; k <= count; ++k) complete = complete && IsContinuation(bytes[i + k]);
    if (complete) return true;
  }
  return false;
}

}  // namespace Common
