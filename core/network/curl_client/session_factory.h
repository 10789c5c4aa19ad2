// The process-wide pool of libcurl easy handles.
//
// Every transfer takes a handle from the pool and the handle's shared
// pointer gives it back when dropped. GetInstance first makes the process's
// state of libcurl and OpenSSL (process_libraries.h), which outlives every
// pool. At most one pool lives at a time; it lasts as long as some client
// holds it.
//
// Handles are reused last-in first-out, so a busy process cycles through a
// few recent handles while unused ones age at the front of the list; each
// return frees at most one handle older than the idle limit. Connections are
// never kept (the client sets FORBID_REUSE): only the handles are pooled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace Network::Http::Curl {

class SessionFactory {
 public:
  // Seconds since the epoch; replaceable so that expiry can be exercised.
  using Clock = int64_t (*)();
  static int64_t SystemClock() { return static_cast<int64_t>(::time(nullptr)); }

  // The live pool, or a new one, whose limit is then `idleSeconds`. Any
  // thread. Throws what InitialiseProcessLibraries throws.
  static std::shared_ptr<SessionFactory> GetInstance(uint64_t idleSeconds);

  // A pool that is not the live one, for a pool of one's own; the process's
  // libraries must have been initialised (GetInstance is how the system gets
  // its pool).
  explicit SessionFactory(uint64_t idleSeconds, Clock clock = &SystemClock);
  ~SessionFactory();

  SessionFactory(const SessionFactory&) = delete;
  SessionFactory& operator=(const SessionFactory&) = delete;

  // The most recently returned handle, or a new one. Dropping the pointer
  // returns the handle to the live pool. Throws Common::Error 0x2260002 when
  // no handle can be made.
  std::shared_ptr<CURL> GetSessionHandle();

  // Resets `handle` (every option of its last transfer is gone) and pools it,
  // after freeing the oldest pooled handle if it has been idle too long.
  void ReleaseSessionHandle(CURL* handle);

  size_t GetPooledCount() const;
  // Return time of the oldest pooled handle; -1 when the pool is empty.
  int64_t GetOldestReturnTime() const;

 private:
  struct Entry {
    CURL* handle;
    int64_t returned;
  };

  void ExpireIdleHandle(int64_t now);

  const uint64_t idleSeconds_;
  const Clock clock_;
  mutable std::mutex mutex_;
  std::list<Entry> pooled_;  // oldest first, guarded by mutex_
  size_t pooledCount_ = 0;   // guarded by mutex_
};

}  // namespace Network::Http::Curl
