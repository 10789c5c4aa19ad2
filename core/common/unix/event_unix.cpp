#include "core/common/event.h"

#include <cerrno>
#include <cstdint>
#include <optional>

#include "core/common/error.h"
#include "core/common/error_codes.h"
#include "core/common/mutex.h"
#include "core/common/unix/deadline.h"

QEL_ERROR_SOURCE_UNIT("core/common/unix/event_unix");

namespace Common {

namespace {

// What `fired` holds once a waiter has given up, so that Set passes it over.
Event* const kTimedOut = reinterpret_cast<Event*>(~uintptr_t{0});

}  // namespace

// One blocked Wait. Lock order: an event's mutex before a waiter's mutex; a
// blocked waiter holds only its own, so Set can always reach it.
struct EventWaiter {
  EventWaiter() {
    InitMutex(&mutex);
    int result = pthread_cond_init(&condition, nullptr);
    if (result != 0) {
      DestroyMutex(&mutex);
      ThrowIfPthreadError(result, CoreError::kCondition, QEL_LOCATION);
    }
  }
  ~EventWaiter() {
    pthread_cond_destroy(&condition);
    DestroyMutex(&mutex);
  }
  EventWaiter(const EventWaiter&) = delete;
  EventWaiter& operator=(const EventWaiter&) = delete;

  // Blocks until an event fires this waiter or `ms` passes; returns `fired`.
  Event* Wait(uint32_t ms) {
    MutexLocker lock(&mutex);
    if (ms == Event::kInfinite) {
      while (!fired) {
        ThrowIfPthreadError(pthread_cond_wait(&condition, &mutex), CoreError::kCondition,
                            QEL_LOCATION);
      }
    } else {
      timespec deadline = MonotonicDeadline(ms);
      while (!fired) {
        int result = WaitUntil(&condition, &mutex, deadline);
        if (result == ETIMEDOUT) break;
        ThrowIfPthreadError(result, CoreError::kCondition, QEL_LOCATION);
      }
    }
    if (!fired) fired = kTimedOut;
    return fired;
  }

  pthread_cond_t condition;
  pthread_mutex_t mutex;  // guards `fired`
  Event* fired = nullptr;
  EventWaiter* previous = nullptr;  // the event's list, under the event's mutex
  EventWaiter* next = nullptr;
};

// Keeps a waiter on its event's list for its scope. The waiter leaves the
// list on every way out of Wait (a result, an error, thread cancellation), so
// that no later Set reaches a stack frame that has gone.
class WaiterRegistration {
 public:
  // Called with the event's mutex held.
  WaiterRegistration(Event* event, EventWaiter* waiter) : event_(event), waiter_(waiter) {
    waiter->previous = event->last_;
    if (event->last_) {
      event->last_->next = waiter;
    } else {
      event->first_ = waiter;
    }
    event->last_ = waiter;
  }
  ~WaiterRegistration() {
    LockMutex(&event_->mutex_);
    (waiter_->previous ? waiter_->previous->next : event_->first_) = waiter_->next;
    (waiter_->next ? waiter_->next->previous : event_->last_) = waiter_->previous;
    UnlockMutex(&event_->mutex_);
  }
  WaiterRegistration(const WaiterRegistration&) = delete;
  WaiterRegistration& operator=(const WaiterRegistration&) = delete;

 private:
  Event* event_;
  EventWaiter* waiter_;
};

Event::Event(bool manualReset, bool initialState) noexcept
    : manualReset_(manualReset), signalled_(initialState) {
  InitMutex(&mutex_);
}

Event::~Event() { DestroyMutex(&mutex_); }

void Event::Set() {
  try {
    MutexLocker lock(&mutex_);
    if (signalled_) return;
    signalled_ = true;
    for (EventWaiter* waiter = first_; waiter; waiter = waiter->next) {
      MutexLocker waiterLock(&waiter->mutex);
      if (waiter->fired) continue;
      waiter->fired = this;
      ThrowIfPthreadError(pthread_cond_signal(&waiter->condition), CoreError::kCondition,
                          QEL_LOCATION);
      if (!manualReset_) {
        signalled_ = false;
        return;
      }
    }
  } catch (const Error& inner) {
    ThrowError(Error(CoreError::kEventSet, QEL_LOCATION).AddInnerError(inner));
  }
}

void Event::Reset() {
  try {
    MutexLocker lock(&mutex_);
    signalled_ = false;
  } catch (const Error& inner) {
    ThrowError(Error(CoreError::kEventReset, QEL_LOCATION).AddInnerError(inner));
  }
}

bool Event::Wait(uint32_t ms) {
  try {
    EventWaiter waiter;
    std::optional<WaiterRegistration> registration;
    {
      MutexLocker lock(&mutex_);
      if (signalled_) {
        if (!manualReset_) signalled_ = false;
        return true;
      }
      if (ms == 0) return false;
      registration.emplace(this, &waiter);
    }
    // Blocks holding only the waiter's mutex; the registration then takes
    // the event's mutex again to leave the list.
    return waiter.Wait(ms) == this;
  } catch (const Error& inner) {
    ThrowError(Error(CoreError::kEventWait, QEL_LOCATION).AddInnerError(inner));
  }
}

}  // namespace Common
