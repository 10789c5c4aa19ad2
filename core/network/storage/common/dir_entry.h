// One directory entry of the object store, as listings and stats fill it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace Network::Storage {

struct DirEntry {
  static constexpr uint32_t kListedObject = 137;  // listed; size and time not read yet
  static constexpr uint32_t kObject = 0;          // an object whose properties were read
  static constexpr uint32_t kFolder = 128;
  static constexpr uint64_t kUnknownSize = ~uint64_t{0};

  uint32_t type = kListedObject;
  uint64_t size = kUnknownSize;
  uint64_t allocatedSize = kUnknownSize;
  int64_t modificationTime = 0;  // ms since 1970
};

// Entries of one directory by name.
using DirEntryMap = std::map<std::u16string, DirEntry>;

}  // namespace Network::Storage
