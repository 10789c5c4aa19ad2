// Network::Storage::ChunkBuffer: the in-memory image of one object of a
// stored file while it is being written.
//
//   auto buffer = std::make_shared<ChunkBuffer>(chunkSize, 0x400000);
//   buffer->data.insert(buffer->data.end(), bytes, bytes + n);  // up to the fill
//   ... PUT buffer->data as the object that starts at buffer->offset ...
//
// The bytes collected so far are `data` (its capacity is reserved to the
// file's chunk size, so filling it never reallocates); `offset` is where the
// first of them lies in the file. Buffers are held through a shared pointer
// and handed around whole: while a buffer is a file's current buffer, the
// file's upload mutex guards it; once detached for an upload, the upload task
// alone touches it until it gives the buffer back to the file's pool.
#pragma once

#include <cstdint>
#include <vector>

namespace Network::Storage {

struct ChunkBuffer {
  // An empty buffer at file offset `offset` with room for `chunkSize` bytes.
  // Throws std::bad_alloc when the room cannot be reserved.
  explicit ChunkBuffer(uint32_t chunkSize, uint64_t offset = 0) : offset(offset) {
    data.reserve(chunkSize);
  }

  std::vector<uint8_t> data;
  uint64_t offset = 0;
};

}  // namespace Network::Storage
