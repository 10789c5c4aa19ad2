#include "core/network/curl_client/session_factory.h"

#include "core/common/error.h"
#include "core/network/curl_client/process_libraries.h"

QEL_ERROR_SOURCE_UNIT("core/network/curl_client/session_factory");

namespace Network::Http::Curl {
namespace {

constexpr uint64_t kIdleSeconds = 60;

// Guards the making and the ending of the pool, so a thread that ends the
// last pool and one that asks for a new pool take turns; the pool's
// destructor may run inside GetInstance (a handle returned to a pool that is
// just being replaced), hence recursive. Never destroyed: pools may end
// during process exit.
std::recursive_mutex& PoolLifetimeLock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

std::weak_ptr<SessionFactory>& LivePool() {
  static auto* pool = new std::weak_ptr<SessionFactory>;
  return *pool;
}

void ReturnHandle(CURL* handle) noexcept {
  try {
    SessionFactory::GetInstance(kIdleSeconds)->ReleaseSessionHandle(handle);
  } catch (...) {
    // No pool can be made to take it back (no memory for one): the handle
    // is not reused, only freed.
    curl_easy_cleanup(handle);
  }
}

}  // namespace

std::shared_ptr<SessionFactory> SessionFactory::GetInstance(uint64_t idleSeconds) {
  InitialiseProcessLibraries();
  std::lock_guard<std::recursive_mutex> guard(PoolLifetimeLock());
  if (std::shared_ptr<SessionFactory> live = LivePool().lock()) return live;
  std::shared_ptr<SessionFactory> pool = std::make_shared<SessionFactory>(idleSeconds);
  LivePool() = pool;
  return pool;
}

SessionFactory::SessionFactory(uint64_t idleSeconds, Clock clock)
    : idleSeconds_(idleSeconds), clock_(clock) {}

SessionFactory::~SessionFactory() {
  std::lock_guard<std::recursive_mutex> guard(PoolLifetimeLock());
  for (const Entry& entry : pooled_) curl_easy_cleanup(entry.handle);
}

std::shared_ptr<CURL> SessionFactory::GetSessionHandle() {
  CURL* handle = nullptr;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!pooled_.empty()) {
      handle = pooled_.back().handle;
      pooled_.pop_back();
      --pooledCount_;
    }
  }
  if (!handle) handle = curl_easy_init();
  if (!handle)
    Common::ThrowError(Common::Error(0x2260000u | CURLE_FAILED_INIT,
                                     curl_easy_strerror(CURLE_FAILED_INIT), QEL_LOCATION));
  return std::shared_ptr<CURL>(handle, &ReturnHandle);
}

void SessionFactory::ReleaseSessionHandle(CURL* handle) {
  curl_easy_reset(handle);
  int64_t now = clock_();
  std::lock_guard<std::mutex> guard(mutex_);
  ExpireIdleHandle(now);
  pooled_.push_back({handle, now});
  ++pooledCount_;
}

void SessionFactory::ExpireIdleHandle(int64_t now) {
  if (pooled_.empty()) return;
  const Entry& oldest = pooled_.front();
  if (oldest.returned >= now - static_cast<int64_t>(idleSeconds_)) return;
  curl_easy_cleanup(oldest.handle);
  pooled_.pop_front();
  --pooledCount_;
}

size_t SessionFactory::GetPooledCount() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return pooledCount_;
}

int64_t SessionFactory::GetOldestReturnTime() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return pooled_.empty() ? -1 : pooled_.front().returned;
}

}  // namespace Network::Http::Curl
