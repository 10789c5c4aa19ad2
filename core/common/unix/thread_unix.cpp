#include <signal.h>
#include <time.h>

#include <atomic>
#include <cerrno>

#include "core/common/error.h"
#include "core/common/error_codes.h"
#include "core/common/mutex.h"
#include "core/common/thread.h"
#include "core/common/unix/deadline.h"

QEL_ERROR_SOURCE_UNIT("core/common/unix/thread_unix");

namespace Common {

// Shared by the Thread object and the running thread; the last of the two
// references frees it.
struct ThreadState {
  ThreadState(ThreadFunction f, void* a) : function(f), argument(a) {}
  ~ThreadState() {
    pthread_cond_destroy(&finishedCondition);
    DestroyMutex(&mutex);
    DestroyMutex(&joinMutex);
  }

  std::atomic<uint64_t> references{2};
  // Guards `finished`; the priority calls hold it so that they never reach a
  // thread that has gone.
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t finishedCondition = PTHREAD_COND_INITIALIZER;
  bool finished = false;
  // Serialises joining and detaching, so that the thread is joined or
  // detached exactly once. The running thread never takes it.
  pthread_mutex_t joinMutex = PTHREAD_MUTEX_INITIALIZER;
  std::atomic<pthread_t> handle{0};
  ThreadFunction function;
  void* argument;
  std::atomic<int32_t> exitCode{-1};
};

namespace {

void Release(ThreadState* state) {
  if (state->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete state;
}

// The running side's reference. Its destructor also runs when the thread is
// cancelled or calls pthread_exit (glibc unwinds the stack then), so the
// thread is marked finished however it ends.
class RunningSide {
 public:
  explicit RunningSide(ThreadState* state) : state_(state) {}
  ~RunningSide() {
    LockMutex(&state_->mutex);
    state_->finished = true;
    pthread_cond_broadcast(&state_->finishedCondition);
    UnlockMutex(&state_->mutex);
    Release(state_);
  }
  RunningSide(const RunningSide&) = delete;
  RunningSide& operator=(const RunningSide&) = delete;

 private:
  ThreadState* state_;
};

void* StartRoutine(void* argument) {
  auto* state = static_cast<ThreadState*>(argument);
  // Deferred cancellation: the thread ends only at a cancellation point, where
  // unwinding its stack releases what it holds. Asynchronous cancellation
  // could strike inside an allocation or while a lock is held.
  pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
  RunningSide running(state);
  state->exitCode.store(static_cast<int32_t>(state->function(state->argument)));
  return nullptr;
}

// Both the priority calls map levels onto [minimum, maximum] of a policy.
struct PriorityRange {
  int minimum;
  int maximum;
};

PriorityRange RangeOf(int policy) {
  return {sched_get_priority_min(policy), sched_get_priority_max(policy)};
}

// The scheduling of a thread that still runs; false once it has finished or
// when the system does not answer. Called under the state's mutex.
bool ReadSchedule(const ThreadState& state, pthread_t& handle, int& policy,
                  sched_param& parameters) {
  handle = state.handle.load();
  return !state.finished && handle != 0 &&
         pthread_getschedparam(handle, &policy, &parameters) == 0;
}

}  // namespace

Thread::Thread(ThreadFunction function, void* argument)
    : state_(new ThreadState(function, argument)) {
  sigset_t all;
  sigset_t saved;
  sigfillset(&all);
  // The new thread inherits the creator's mask, so it starts with every
  // signal blocked.
  int result = pthread_sigmask(SIG_SETMASK, &all, &saved);
  if (result == 0) {
    pthread_t handle;
    result = pthread_create(&handle, nullptr, StartRoutine, state_);
    if (result == 0) state_->handle.store(handle);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  }
  if (result != 0) {
    // No thread runs and the destructor will not: both references go here.
    delete state_;
    ThrowIfPthreadError(result, CoreError::kThreadCreate, QEL_LOCATION);
  }
}

Thread::~Thread() {
  LockMutex(&state_->joinMutex);
  pthread_t handle = state_->handle.exchange(0);
  if (handle != 0) pthread_detach(handle);
  UnlockMutex(&state_->joinMutex);
  Release(state_);
}

void Thread::Join() {
  LockMutex(&state_->joinMutex);
  pthread_t handle = state_->handle.load();
  // A thread joining itself is refused (EDEADLK); it keeps its handle so that
  // it is still detached later.
  if (handle != 0 && pthread_join(handle, nullptr) == 0) state_->handle.store(0);
  UnlockMutex(&state_->joinMutex);
}

bool Thread::Wait(uint32_t ms) {
  LockMutex(&state_->mutex);
  if (!state_->finished && ms != 0) {
    timespec deadline = MonotonicDeadline(ms);
    while (!state_->finished) {
      if (WaitUntil(&state_->finishedCondition, &state_->mutex, deadline) == ETIMEDOUT) break;
    }
  }
  bool finished = state_->finished;
  UnlockMutex(&state_->mutex);
  if (!finished) return false;
  Join();
  return true;
}

void Thread::Terminate() {
  pthread_t handle = state_->handle.load();
  if (handle != 0 && pthread_equal(handle, pthread_self())) {
    // Unwinding runs the running side's clean-up: finished, broadcast and
    // its reference dropped.
    pthread_exit(nullptr);
  }
  LockMutex(&state_->mutex);
  bool running = !state_->finished && handle != 0;
  if (running) pthread_cancel(handle);
  UnlockMutex(&state_->mutex);
  if (running) Join();
}

pthread_t Thread::GetHandle() { return state_->handle.load(); }

void Thread::SetPriority(uint32_t level) {
  LockMutex(&state_->mutex);
  pthread_t handle;
  int policy;
  sched_param parameters;
  if (ReadSchedule(*state_, handle, policy, parameters)) {
    PriorityRange range = RangeOf(policy);
    int middle = (range.minimum + range.maximum) / 2;
    bool known = true;
    switch (level) {
      case kPriorityLowest: parameters.sched_priority = range.minimum; break;
      case kPriorityBelowNormal: parameters.sched_priority = middle - 1; break;
      case kPriorityNormal: parameters.sched_priority = middle; break;
      case kPriorityHighest: parameters.sched_priority = range.maximum; break;
      default: known = false; break;
    }
    if (known) pthread_setschedparam(handle, policy, &parameters);
  }
  UnlockMutex(&state_->mutex);
}

uint32_t Thread::GetPriority() {
  LockMutex(&state_->mutex);
  uint32_t level = kPriorityNormal;
  pthread_t handle;
  int policy;
  sched_param parameters;
  if (ReadSchedule(*state_, handle, policy, parameters)) {
    PriorityRange range = RangeOf(policy);
    int priority = parameters.sched_priority;
    if (priority <= range.minimum) {
      level = kPriorityLowest;
    } else if (priority < (range.minimum + range.maximum) / 2) {
      level = kPriorityBelowNormal;
    } else if (priority >= range.maximum) {
      level = kPriorityHighest;
    }
  }
  UnlockMutex(&state_->mutex);
  return level;
}

int32_t Thread::GetExitCode() { return state_->exitCode.load(); }

void Sleep(uint32_t ms) {
  timespec remaining{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

pthread_t GetCurrentThreadId() { return pthread_self(); }

}  // namespace Common
