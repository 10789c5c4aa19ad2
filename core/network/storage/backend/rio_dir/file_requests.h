// The pad request that a file object sends to the file beneath it. The
// storage files define the requests they answer ("ALCI", "SDAT") in
// core/network/storage/common/file_open.h; no file answers this one, so
// the host learns that padding is not supported.
//
//   pad_request request;
//   file.IOCTL(request.header);  // 0x4000e pending: value stays 0
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/include/file/file.h"

// "WPAD": pad the file; `value` is what the file padded.
struct pad_request {
  ioctl_request header{kIoctlPad};
  uint64_t length = 8;
  uint64_t value = 0;  // out
  uint32_t count = 1;
  uint8_t flag = 0;
};

static_assert(std::is_standard_layout_v<pad_request>);
static_assert(offsetof(pad_request, value) == 16);
