// Random version-4 GUIDs and their text form, for names that must not
// collide without coordination (rename operation ids, lock journals, chunk
// sets).
//
// Text form: "%08X-%04hX-%04hX-%02X%02X-%02X%02X%02X%02X%02X%02X" of Data1,
// Data2, Data3 and the eight bytes of Data4: 36 characters, upper-case
// hexadecimal, dashes at positions 8, 13, 18 and 23. A random GUID has '4'
// at position 14 and one of '8', '9', 'A', 'B' at position 19.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Common {

// Numbers in the machine's byte order.
struct Guid {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(Guid) == 16);

// Room for the text form and its NUL.
inline constexpr size_t kGuidTextBytes = 37;

// Fills `guid` with random bytes and sets the version and variant. `flags`
// must be 0: otherwise false, and `guid` is left as it was.
bool MakeRandomGuid(Guid& guid, uint64_t flags);

// Writes the text form and its NUL into `buffer` (kGuidTextBytes) and
// returns `buffer`; a null buffer is returned as it is.
char* FormatGuid(char* buffer, const Guid& guid);

std::string GuidToString(const Guid& guid);

// True for the 36-character form, with either case of digit and with '-' or
// ' ' as each separator, alone or inside braces, followed by the NUL. Reads
// at most 39 characters. The version and variant are not checked.
bool IsValidGuid(const char* text);

}  // namespace Common
