// Exact reads for the compact XML readers, whatever sizes the stream's reads
// happen to deliver.
#pragma once

#include <cstdint>

#include "core/include/file/file.h"

namespace Common::XmlStream {

// Reads until `length` bytes have come. When the input ends first, the
// shortfall becomes the stream's pending error (0x40002, raised by the exact
// Read of the file interfaces). False while any error is pending.
bool ReadExact(i_file& stream, void* buffer, uint64_t length);

}  // namespace Common::XmlStream
