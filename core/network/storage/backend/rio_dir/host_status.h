// The status a host's callback receives for an error.
#pragma once

#include <cstdint>

#include "core/common/error.h"
#include "include/qelfs.h"

namespace Network::Storage::Backend {

// Codes of the mount back end (facility 0x285); they carry no message. The
// host's header defines them; these names only bring them into the core.
namespace HostError {
inline constexpr uint32_t kNotFound = QELFS_E_NOT_FOUND;
inline constexpr uint32_t kBusy = QELFS_E_BUSY;
inline constexpr uint32_t kHandlesOpen = QELFS_E_HANDLES_OPEN;
inline constexpr uint32_t kQueueFull = QELFS_E_QUEUE_FULL;
inline constexpr uint32_t kWriteOnly = QELFS_E_WRITE_ONLY;
inline constexpr uint32_t kFileOpen = QELFS_E_FILE_OPEN;
inline constexpr uint32_t kBufferTooSmall = QELFS_E_BUFFER_TOO_SMALL;
inline constexpr uint32_t kEndOfDir = QELFS_E_END_OF_DIR;
inline constexpr uint32_t kExists = QELFS_E_EXISTS;
inline constexpr uint32_t kNotSupported = QELFS_E_NOT_SUPPORTED;
}  // namespace HostError

// 0 for success; the outermost code otherwise, with "does not exist",
// "already exists" and "not supported" translated to the host's codes.
int ToHostStatus(const Common::Error& error);

}  // namespace Network::Storage::Backend
