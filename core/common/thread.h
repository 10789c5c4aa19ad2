// Threads: a started thread with join, timed wait, termination, priorities
// and an exit code, and the handle through which its starter reaches it.
#pragma once

#include <pthread.h>

#include <cstdint>

namespace Common {

// The body of a thread or pooled task; its result becomes the exit code.
using ThreadFunction = uint32_t (*)(void* argument);

// Priority levels of threads and pooled tasks.
inline constexpr uint32_t kPriorityLowest = 0;
inline constexpr uint32_t kPriorityBelowNormal = 1;
inline constexpr uint32_t kPriorityNormal = 2;
inline constexpr uint32_t kPriorityHighest = 3;

// A running thread, owned by whoever started it.
class ThreadAccessor {
 public:
  virtual ~ThreadAccessor() = default;
  // Waits until the thread has ended.
  virtual void Join() = 0;
  // Waits at most `ms` milliseconds; true when the thread has ended.
  virtual bool Wait(uint32_t ms) = 0;
  virtual void Terminate() = 0;
  virtual pthread_t GetHandle() = 0;
  virtual void SetPriority(uint32_t level) = 0;
  virtual uint32_t GetPriority() = 0;
  // The body's result; -1 until it has returned.
  virtual int32_t GetExitCode() = 0;
};

struct ThreadState;

// A thread that starts at construction with every signal blocked, so that
// signals reach only the host's own threads.
//
// The object may be destroyed while the thread runs: the thread is detached
// and frees the shared state itself when its body returns.
class Thread final : public ThreadAccessor {
 public:
  // Throws Common::Error 7 when the thread cannot be started.
  Thread(ThreadFunction function, void* argument);
  ~Thread() override;

  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  void Join() override;
  bool Wait(uint32_t ms) override;
  // On the thread itself: ends it at once (its stack unwinds). From another
  // thread: requests cancellation and joins, so the thread ends at its next
  // cancellation point (a blocking wait, sleep or I/O call).
  void Terminate() override;
  // 0 before the start, after Join and after termination by another thread.
  pthread_t GetHandle() override;
  // Maps the level onto the range of the thread's scheduling policy; a
  // failure keeps the priority. Under a policy with a single priority every
  // level reads back as 0.
  void SetPriority(uint32_t level) override;
  // 2 for a thread that has finished or whose parameters cannot be read.
  uint32_t GetPriority() override;
  int32_t GetExitCode() override;

 private:
  ThreadState* state_;
};

// Sleeps `ms` milliseconds, continuing after interrupting signals.
void Sleep(uint32_t ms);

pthread_t GetCurrentThreadId();

}  // namespace Common
