/*
 * Turns an error into the host's status. Success becomes 0, three file errors become the host's
 * own codes, and any other outermost code passes through unchanged as an int.
 */
#include "core/network/storage/backend/rio_dir/host_status.h"

#include "core/common/error_codes.h"

namespace Network::Storage::Backend {

int ToHostStatus(const Common::Error& error) {
  switch (uint32_t code = error.Code()) {
    case 0: return 0;
    case Common::FileError::kNotFound.code: return HostError::kNotFound;
    case Common::FileError::kExists.code: return HostError::kExists;
    case Common::FileError::kNotSupported.code: return HostError::kNotSupported;
    default: return static_cast<int>(code);
  }
}

}  // namespace Network::Storage::Backend
