// buf_ifile: a read-only random-access file over a caller's memory buffer,
// for parsers that read through the file interfaces. The buffer is not
// owned and must outlive the object. No operation tests the pending error;
// locks and control requests are not supported.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/include/file/file.h"

template <typename Char>
class buf_ifile : public ri_file {
  static_assert(sizeof(Char) == 1, "the buffer is read byte by byte");

 public:
  buf_ifile(const Char* data, uint64_t size) : data_(data), size_(size) {}

  // Reads nothing from a position before the start or past the end.
  void Read(void* buffer, uint64_t length, uint64_t* done) override {
    *done = 0;
    if (length == 0 || position_ < 0 || static_cast<uint64_t>(position_) >= size_) return;
    uint64_t n = std::min(length, size_ - static_cast<uint64_t>(position_));
    memcpy(buffer, data_ + position_, n);
    position_ += static_cast<int64_t>(n);
    *done = n;
  }
  uint64_t Seek(uint64_t offset) override { return Place(offset); }
  uint64_t SeekRelative(int64_t delta) override {
    return Place(static_cast<uint64_t>(position_) + static_cast<uint64_t>(delta));
  }
  uint64_t SeekEnd(int64_t delta) override { return Place(size_ + static_cast<uint64_t>(delta)); }

 private:
  // Positions wrap like the unsigned results they are returned as.
  uint64_t Place(uint64_t position) {
    position_ = static_cast<int64_t>(position);
    return position;
  }

  const Char* data_;
  int64_t position_ = 0;
  uint64_t size_;
};
