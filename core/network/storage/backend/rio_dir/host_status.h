// The status a host's callback receives for an error.
#pragma once

#include <cstdint>

#include "core/common/error.h"

namespace Network::Storage::Backend {

// Codes of the mount back end (facility 0x285); they carry no message.
namespace HostError {
inline constexpr uint32_t kNotFound = 0x2850002;
inline constexpr uint32_t kBusy = 0x2850003;
inline constexpr uint32_t kHandlesOpen = 0x2850004;
inline constexpr uint32_t kQueueFull = 0x2850006;
inline constexpr uint32_t kWriteOnly = 0x2850007;
inline constexpr uint32_t kFileOpen = 0x2850008;
inline constexpr uint32_t kBufferTooSmall = 0x2850009;
inline constexpr uint32_t kEndOfDir = 0x285000a;
inline constexpr uint32_t kExists = 0x2850011;
inline constexpr uint32_t kNotSupported = 0x2850012;
}  // namespace HostError

// 0 for success; the outermost code otherwise, with "does not exist",
// "already exists" and "not supported" translated to the host's codes.
int ToHostStatus(const Common::Error& error);

}  // namespace Network::Storage::Backend
