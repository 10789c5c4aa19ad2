// The binary message catalogue (little-endian):
//
//   offset 0       u32  total size in bytes
//   offset 4       u32  build stamp: the stamp of the library that reads it
//   offset 8 + 4k  u32  slot k: the offset of text k, counted from the slot
//   after the slots     the texts, UTF-16LE, each ending with a 0 unit
//
// The slot table ends where the first text begins. A catalogue comes from a
// file beside the library or appended to it, so its offsets are checked
// before any text is handed out.
#pragma once

#include <cstdint>

namespace Common {

// The stamp this build's catalogue carries (cmake/Resources.cmake).
uint32_t CatalogueStamp();

// The number of slots of the catalogue in `bytes` when it is whole: `size`
// matches its first field, the stamp matches `stamp`, and every slot's text
// starts after the slot table, on a whole unit, and ends with a 0 unit
// inside the catalogue. 0 when it is not.
uint32_t CheckCatalogue(const void* bytes, uint32_t size, uint32_t stamp);

// Text k of a checked catalogue with more than k slots.
inline const char16_t* CatalogueText(const void* bytes, uint32_t k) {
  auto* slot = static_cast<const unsigned char*>(bytes) + 8 + 4 * uint64_t{k};
  uint32_t offset = static_cast<uint32_t>(slot[0]) | static_cast<uint32_t>(slot[1]) << 8 |
                    static_cast<uint32_t>(slot[2]) << 16 | static_cast<uint32_t>(slot[3]) << 24;
  return reinterpret_cast<const char16_t*>(slot + offset);
}

}  // namespace Common
