// An event with manual or automatic reset and waits in milliseconds.
//
// A manual-reset event stays set until Reset and releases every waiter. An
// automatic-reset event releases exactly one waiter per Set, or stays set
// until the next Wait when nobody waits.
#pragma once

#include <pthread.h>

#include <cstdint>

namespace Common {

struct EventWaiter;

class Event {
 public:
  static constexpr uint32_t kInfinite = 0xFFFFFFFF;

  Event(bool manualReset, bool initialState) noexcept;
  // Nobody may wait on the event any more.
  ~Event();

  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Throws Common::Error 0xe on failure.
  void Set();
  // Throws Common::Error 0xf on failure.
  void Reset();
  // True when the event was set within `ms` milliseconds (kInfinite: no
  // limit); false when the time ran out. Throws Common::Error 0x11 on failure.
  bool Wait(uint32_t ms);
  bool Wait() { return Wait(kInfinite); }

 private:
  friend class WaiterRegistration;

  pthread_mutex_t mutex_;  // recursive; guards the fields below
  // Threads blocked in Wait, in arrival order; each waiter lives on its
  // waiting thread's stack.
  EventWaiter* first_ = nullptr;
  EventWaiter* last_ = nullptr;
  bool manualReset_;
  bool signalled_;
};

}  // namespace Common
