// The records of the ZIP format that the zip reader reads: the end of central
// directory record, central directory records and local headers. All fields
// are little-endian; one disk, no ZIP64.
//
// Every length and offset here comes from a file that may be damaged, so the
// central directory is only ever walked through CentralRecordAt, which checks
// that a record and its variable parts lie wholly inside the loaded bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zip_format {

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// End of central directory record; a comment may follow it.
inline constexpr uint32_t kEndSignature = 0x06054b50;
inline constexpr size_t kEndSize = 22;
struct EndRecord {
  uint16_t disk;
  uint16_t centralDisk;
  uint16_t entriesOnDisk;
  uint16_t entries;
  uint32_t centralSize;
  uint32_t centralOffset;

  static EndRecord Parse(const uint8_t* p) {
    return {Le16(p + 4), Le16(p + 6), Le16(p + 8), Le16(p + 10), Le32(p + 12), Le32(p + 16)};
  }
};

// How far back from the end of a file the end record may start: its own 22
// bytes plus the longest comment.
inline constexpr uint64_t kEndSearchReach = 65517;
inline constexpr size_t kEndSearchWindow = 1024;

// A central directory record: 46 fixed bytes, then the name, the extra field
// and the comment.
inline constexpr size_t kCentralFixedSize = 46;
class CentralRecord {
 public:
  explicit CentralRecord(const uint8_t* p) : p_(p) {}
  const uint8_t* data() const { return p_; }
  uint16_t method() const { return Le16(p_ + 10); }
  uint32_t crc() const { return Le32(p_ + 16); }
  uint32_t compressedSize() const { return Le32(p_ + 20); }
  uint32_t size() const { return Le32(p_ + 24); }
  uint16_t nameLength() const { return Le16(p_ + 28); }
  uint32_t localHeaderOffset() const { return Le32(p_ + 42); }
  const uint8_t* name() const { return p_ + kCentralFixedSize; }
  // Where the next record starts, counted from this one.
  size_t length() const {
    return kCentralFixedSize + nameLength() + Le16(p_ + 30) + Le16(p_ + 32);
  }

 private:
  const uint8_t* p_;
};

// The record at `record` when it lies wholly inside [begin, end), else null.
inline const uint8_t* CentralRecordAt(const uint8_t* record, const uint8_t* begin,
                                      const uint8_t* end) {
  auto at = reinterpret_cast<uintptr_t>(record);
  if (at < reinterpret_cast<uintptr_t>(begin) || at > reinterpret_cast<uintptr_t>(end)) {
    return nullptr;
  }
  size_t room = reinterpret_cast<uintptr_t>(end) - at;
  if (room < kCentralFixedSize) return nullptr;
  if (CentralRecord(record).length() > room) return nullptr;
  return record;
}

// A local header: 30 fixed bytes, then the name and the extra field, then
// the entry's data.
inline constexpr uint32_t kLocalSignature = 0x04034b50;
inline constexpr size_t kLocalFixedSize = 30;
inline constexpr uint16_t kDataDescriptorFlag = 1 << 3;
struct LocalHeader {
  uint32_t signature;
  uint16_t flags;
  uint16_t method;
  uint32_t crc;
  uint32_t compressedSize;
  uint32_t size;
  uint16_t nameLength;
  uint16_t extraLength;

  static LocalHeader Parse(const uint8_t* p) {
    return {Le32(p), Le16(p + 6), Le16(p + 8), Le32(p + 14), Le32(p + 18), Le32(p + 22),
            Le16(p + 26), Le16(p + 28)};
  }
};

inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflated = 8;

}  // namespace zip_format
