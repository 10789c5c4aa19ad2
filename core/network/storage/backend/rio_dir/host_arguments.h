// The host's pointers that a request writes through or reads from, marked
// where a table entry binds them to its request, so that one check at the
// binding refuses a null one with 0x4001f "Invalid usage." before anything
// is queued (request_routing.h).
//
//   PushToFileObject(handler, fh, callback, context, &FileObject::Read,
//                    HostBuffer(buf, size), size, offset, HostOutput(done));
//
// Left to the request, a null pointer would crash a worker of the library,
// and so the host, and only after the work had begun: an open creates its
// file before it writes the handle.
//
// HostOutput: a pointer the library writes a result through; never null. A
// status record that also names a buffer of the host's (readdir's listing
// buffer, get_alloc_info's entries) is usable only when that buffer is,
// for the capacity the record gives.
// HostBuffer: `size` bytes the library reads or fills; null only when
// `size` is 0.
//
// Usable looks into the host's records, so it is called on the host's
// thread, during the host's call, like the rest of the binding.
#pragma once

#include <cstdint>

#include "include/qelfs.h"

namespace Network::Storage::Backend {

inline bool IsUsableOutput(const void* pointer) { return pointer != nullptr; }

inline bool IsUsableOutput(const qelfs_readdir_status_t* status) {
  return status && (status->buffer || status->size == 0);
}

inline bool IsUsableOutput(const qelfs_alloc_status_t* status) {
  return status && (status->entries || status->count == 0);
}

template <typename T>
class HostOutput {
 public:
  explicit HostOutput(T* pointer) : pointer_(pointer) {}
  T* Get() const { return pointer_; }
  bool Usable() const { return IsUsableOutput(pointer_); }

 private:
  T* pointer_;
};

template <typename T>
class HostBuffer {
 public:
  HostBuffer(T* pointer, uint64_t size) : pointer_(pointer), size_(size) {}
  T* Get() const { return pointer_; }
  bool Usable() const { return pointer_ || size_ == 0; }

 private:
  T* pointer_;
  uint64_t size_;
};

}  // namespace Network::Storage::Backend
