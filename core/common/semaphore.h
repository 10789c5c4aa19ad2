// A counting semaphore with waits in milliseconds (process-private).
#pragma once

#include <semaphore.h>

#include <cstdint>

namespace Common {

class Semaphore {
 public:
  // Throws Common::Error 0x14 when the semaphore cannot be created (a count
  // above SEM_VALUE_MAX, for one).
  explicit Semaphore(uint32_t count);
  ~Semaphore();

  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // One post; throws Common::Error 0x15 on failure (the count would overflow).
  void Signal();
  // `n` posts, one after the other.
  void Signal(uint32_t n);
  // Takes a post, waiting as long as it takes; throws 0x16 on failure.
  void Wait();
  // Takes a post if one arrives within `ms` milliseconds; false when the time
  // ran out. Signals delivered meanwhile do not end the wait. Throws 0x16 on
  // failure.
  bool Wait(uint32_t ms);

 private:
  sem_t semaphore_;
};

}  // namespace Common
