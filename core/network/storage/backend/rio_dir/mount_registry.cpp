#include "core/network/storage/backend/rio_dir/mount_registry.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "core/common/error_codes.h"
#include "core/common/event.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/backend/rio_dir/mount_registry");

namespace Network::Storage::Backend {
namespace {

struct Registered {
  std::unique_ptr<MountHandler> owner;
  // What host calls copy: it owns nothing, and the last copy to go sets
  // `released`, so that the owner is deleted on the unmount's thread.
  std::shared_ptr<MountHandler> lent;
  std::shared_ptr<Common::Event> released;
};

class Registry {
 public:
  void* Add(std::unique_ptr<MountHandler> handler) {
    Registered entry;
    entry.released = std::make_shared<Common::Event>(true, false);
    entry.lent = std::shared_ptr<MountHandler>(handler.get(),
                                               [released = entry.released](MountHandler*) { released->Set(); });
    entry.owner = std::move(handler);
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t number = ++lastNumber_;
    mounts_.emplace(number, std::move(entry));
    return reinterpret_cast<void*>(static_cast<uintptr_t>(number));
  }

  std::shared_ptr<MountHandler> Find(const void* handle) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = mounts_.find(Number(handle));
    if (found == mounts_.end()) return nullptr;
    return found->second.lent;
  }

  // Takes the mount out once its handler agrees to be unmounted.
  Common::Error Take(const void* handle, Registered& taken) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = mounts_.find(Number(handle));
    if (found == mounts_.end()) return Common::MakeError(Common::FileError::kInvalidUsage, QEL_LOCATION);
    if (Common::Error error = found->second.owner->BeginUnmount(); error.Failed()) return error;
    taken = std::move(found->second);
    mounts_.erase(found);
    return Common::kNoError;
  }

 private:
  // Handles are numbers from 1 on; null is 0 and names nothing.
  static uint64_t Number(const void* handle) noexcept { return reinterpret_cast<uintptr_t>(handle); }

  std::mutex mutex_;  // guards the fields below
  std::map<uint64_t, Registered> mounts_;
  uint64_t lastNumber_ = 0;  // 64 bits do not run out
};

// Never destroyed: a host may still call in while the process exits.
Registry& TheRegistry() {
  static Registry* registry = new Registry();
  return *registry;
}

}  // namespace

void* RegisterMount(std::unique_ptr<MountHandler> handler) { return TheRegistry().Add(std::move(handler)); }

std::shared_ptr<MountHandler> FindMount(const void* handle) noexcept { return TheRegistry().Find(handle); }

Common::Error UnregisterMount(const void* handle) {
  Registered taken;
  if (Common::Error error = TheRegistry().Take(handle, taken); error.Failed()) return error;
  taken.lent.reset();
  taken.released->Wait();
  taken.owner.reset();
  return Common::kNoError;
}

}  // namespace Network::Storage::Backend
