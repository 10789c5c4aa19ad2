/*
 * Makes random version-4 GUIDs, writes their upper-case text form, and checks text against that
 * form, separators and braces included.
 */
#include "core/common/guid.h"

#include <cstdio>
#include <cstring>

#include "core/common/random_bytes.h"

namespace Common {
namespace {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool IsSeparatorPosition(int i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

bool MakeRandomGuid(Guid& guid, uint64_t flags) {
  if (flags != 0) return false;
  uint8_t bytes[sizeof(Guid)];
  GetRandomBytes(bytes, sizeof bytes, false);
  std::memcpy(&guid, bytes, sizeof guid);
  // The top two bits become 10, so the byte lies in 0x80 to 0xBF, which puts '8', '9', 'A' or 'B'
  // at text position 19.
  guid.Data4[0] = static_cast<uint8_t>((guid.Data4[0] & 0x3F) | 0x80);
  // The top nibble becomes 4, which is the '4' at text position 14.
  guid.Data3 = static_cast<uint16_t>((guid.Data3 & 0x0FFF) | 0x4000);
  return true;
}

char* FormatGuid(char* buffer, const Guid& guid) {
  if (buffer == nullptr) return buffer;
  std::snprintf(buffer, kGuidTextBytes, "%08X-%04hX-%04hX-%02X%02X-%02X%02X%02X%02X%02X%02X",
                guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return buffer;
}

std::string GuidToString(const Guid& guid) {
  char buffer[kGuidTextBytes];
  // The returned char pointer is copied into the std::string before the buffer goes away.
  return FormatGuid(buffer, guid);
}

bool IsValidGuid(const char* text) {
  if (text == nullptr) return false;
  bool braced = text[0] == '{';
  const char* body = braced ? text + 1 : text;
  // Stops at the first mismatch, a NUL included, so it never reads past the
  // text's end.
  for (int i = 0; i < 36; ++i) {
    char c = body[i];
    bool ok = IsSeparatorPosition(i) ? (c == '-' || c == ' ') : IsHexDigit(c);
    if (!ok) return false;
  }
  // The braced form is 38 characters: brace, 36 characters, brace, then the NUL.
  if (braced) return body[36] == '}' && body[37] == '\0';
  return body[36] == '\0';
}

}  // namespace Common
