#include "core/common/catalogue_format.h"

#include <algorithm>

#ifndef QEL_CATALOGUE_STAMP
#error "QEL_CATALOGUE_STAMP comes from cmake/Resources.cmake"
#endif

namespace Common {
namespace {

uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

uint32_t CatalogueStamp() { return QEL_CATALOGUE_STAMP; }

uint32_t CheckCatalogue(const void* bytes, uint32_t size, uint32_t stamp) {
  auto* data = static_cast<const unsigned char*>(bytes);
  if (!data || size < 12 || Le32(data) != size || Le32(data + 4) != stamp) return 0;
  // Every text that starts on a whole unit inside the catalogue then ends
  // inside it, at the latest with the last unit.
  if (size % 2 != 0 || data[size - 2] != 0 || data[size - 1] != 0) return 0;
  uint64_t firstText = size;
  uint32_t slots = 0;
  for (uint64_t slot = 8; slot + 4 <= firstText; slot += 4, ++slots) {
    uint64_t text = slot + Le32(data + slot);
    if (text >= size || text % 2 != 0) return 0;
    firstText = std::min(firstText, text);
  }
  // A table that does not end where the first text begins is no table.
  return firstText == 8 + uint64_t{slots} * 4 ? slots : 0;
}

}  // namespace Common
