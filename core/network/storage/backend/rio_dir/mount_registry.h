// MountRegistry: the mounts of the process, as the host names them.
//
//   void* handle = RegisterMount(std::move(handler));  // into qelfs_mount_t
//   if (std::shared_ptr<MountHandler> mount = FindMount(handle)) {
//     ...  // hand one host call on; the mount outlives `mount`
//   }
//   Common::Error error = UnregisterMount(handle);  // the unmount
//
// A host's mount handle is a number, never 0 and never given out twice, not
// the handler's address: a null handle, one that was never given out, or
// one whose unmount has begun is recognised and refused instead of leading
// into freed memory, as a closed file handle is. A host call keeps its mount
// by a shared reference for the length of the call only, so an unmount waits
// for calls being handed on and never for requests.
//
// Threads: every function may be called from any thread. UnregisterMount
// blocks until the calls holding the mount have let go of it, and then until
// the handler is gone; it must not be called from inside a host call of the
// same mount, nor on a worker of the mount's task manager.
#pragma once

#include <memory>

#include "core/common/error.h"
#include "core/network/storage/backend/rio_dir/mount_handler.h"

namespace Network::Storage::Backend {

// Takes `handler` over and returns the handle that names it to the host.
void* RegisterMount(std::unique_ptr<MountHandler> handler);

// The mount `handle` names; null for a null or unknown handle and for one
// whose unmount has begun.
std::shared_ptr<MountHandler> FindMount(const void* handle) noexcept;

// Ends the mount `handle` names. 0x4001f for a handle FindMount does not
// know; the handler's own refusal (BeginUnmount: 0x2850004 while a handle is
// open) leaves the mount as it was. Otherwise the handle names nothing from
// now on, and the handler is deleted once no host call holds it.
Common::Error UnregisterMount(const void* handle);

}  // namespace Network::Storage::Backend
