// The control requests that a file object sends to the file beneath it and
// that storage files answer: allocation information, sparse ranges and pad.
//
//   allocation_info_request request;
//   request.offset = 0;
//   file.IOCTL(request.header);  // block, unit and one value per unit
#pragma once

#include <cstdint>
#include <vector>

#include "core/include/file/file.h"

// "ALCI": the allocation of the file from `offset` on.
struct allocation_info_request {
  ioctl_request header{kIoctlAllocationInfo};
  int64_t offset = 0;            // in: where the answer starts; out: where a further request continues
  uint64_t block = 0;            // out: the file's block size
  uint64_t unit = 0;             // out: bytes per value
  std::vector<uint64_t> values;  // out: one value per unit
};

// "SDAT": mark [offset, offset + length) as a hole, applied at the next flush.
struct add_sparse_range_request {
  ioctl_request header{kIoctlAddSparseRange};
  uint64_t offset = 0;
  uint64_t length = 0;
};

// "WPAD": pad the file; `value` is what the file padded.
struct pad_request {
  ioctl_request header{kIoctlPad};
  uint64_t length = 8;
  uint64_t value = 0;  // out
  uint32_t count = 1;
  uint8_t flag = 0;
};

static_assert(offsetof(allocation_info_request, offset) == 8);
static_assert(offsetof(add_sparse_range_request, offset) == 8);
static_assert(offsetof(add_sparse_range_request, length) == 16);
static_assert(offsetof(pad_request, value) == 16);
