// The process's pool of reusable worker threads.
//
// A caller hands the pool a function, an argument and a priority and gets an
// owning ThreadAccessor for the task: it can join it, wait on it, read its
// exit code, or drop it. A worker whose task has returned and whose accessor
// has been dropped is parked and reused for the next task, the most recently
// parked first; at most 16 idle workers are kept, each blocked, so an idle
// pool costs no processor time.
//
// Exceptions escaping a task function are not caught here; callers wrap
// their work.
#pragma once

#include <cstdint>
#include <memory>

#include "core/common/thread.h"

namespace Common {

class PoolImpl;

class ThreadPoolImpl {
 public:
  ThreadPoolImpl();
  // Closes the pool (see Close).
  virtual ~ThreadPoolImpl();

  ThreadPoolImpl(const ThreadPoolImpl&) = delete;
  ThreadPoolImpl& operator=(const ThreadPoolImpl&) = delete;

  // Starts `function(argument)` on a pooled worker, running at `priority`
  // (kPriorityLowest..kPriorityHighest). The accessor's Terminate and
  // SetPriority do nothing; GetPriority reports `priority`. Throws
  // Common::Error 7 when a new worker's thread cannot be started, and once
  // the pool is closed.
  std::unique_ptr<ThreadAccessor> Run(ThreadFunction function, void* argument, uint32_t priority);

  // Stops and joins the idle workers and starts no task from then on.
  // Workers still running a task end once their task has returned and their
  // accessor is dropped. Not for a worker of this pool; a Run racing it may
  // still start its task, on a worker that ends afterwards.
  void Close();

 private:
  std::shared_ptr<PoolImpl> pool_;
};

class DefaultThreadPool final : public ThreadPoolImpl {
 public:
  // The process-wide pool, created on first use. Asking for it after it was
  // destroyed at exit aborts the process.
  static DefaultThreadPool& Instance();

 private:
  friend std::unique_ptr<ThreadAccessor> CreateThread(ThreadFunction, void*, uint32_t);

  // The pool, closed or not: it never aborts, so that a caller racing the
  // exit meets the closed pool's error instead.
  static DefaultThreadPool& Shared();

  DefaultThreadPool() = default;
  ~DefaultThreadPool() override = default;
};

// Runs `function(argument)` on the default pool. Once the pool has been
// destroyed at exit, throws Common::Error 7, as when no thread can be
// started, instead: a host thread may still call in while the process exits.
std::unique_ptr<ThreadAccessor> CreateThread(ThreadFunction function, void* argument,
                                             uint32_t priority);

}  // namespace Common
