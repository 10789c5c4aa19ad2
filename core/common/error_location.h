// Where an error was raised.
//
// Every source unit that raises errors names itself once:
//
//   QEL_ERROR_SOURCE_UNIT("core/common/unix/thread_unix");
//
// and every raise site then passes QEL_LOCATION. A site's id is a constant
// fixed for its source unit plus its line, so two sites of one unit differ by
// their line difference and an id alone names the place in the source.
#pragma once

#include <cstdint>
#include <string_view>

namespace Common {

struct ErrorLocation {
  uint64_t id = 0;
  const char* file = nullptr;      // the source unit as the build names it
  const char* function = nullptr;  // the raising function, without its class
  uint32_t line = 0;
};

// The per-unit constant: a 64-bit FNV-1a hash of the unit's name with its low
// 32 bits cleared, leaving room for the line.
constexpr uint64_t SourceUnitId(std::string_view unit) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (char c : unit) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  return hash & 0xFFFFFFFF00000000ull;
}

struct SourceUnit {
  const char* name;
  uint64_t id;
};

}  // namespace Common

#define QEL_ERROR_SOURCE_UNIT(unit_name)                    \
  namespace {                                               \
  [[maybe_unused]] constexpr ::Common::SourceUnit kErrorSourceUnit{ \
      unit_name, ::Common::SourceUnitId(unit_name)};        \
  }                                                         \
  static_assert(true, "")

#define QEL_LOCATION                                                        \
  (::Common::ErrorLocation{kErrorSourceUnit.id + __LINE__, kErrorSourceUnit.name, \
                           __func__, static_cast<uint32_t>(__LINE__)})
