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
  // Stops and joins the idle workers. Workers still running a task end once
  // their task has returned and their accessor is dropped.
  virtual ~ThreadPoolImpl();

  ThreadPoolImpl(const ThreadPoolImpl&) = delete;
  ThreadPoolImpl& operator=(const ThreadPoolImpl&) = delete;

  // Starts `function(argument)` on a pooled worker, running at `priority`
  // (kPriorityLowest..kPriorityHighest). The accessor's Terminate and
  // SetPriority do nothing; GetPriority reports `priority`. Throws
  // Common::Error 7 when a new worker's thread cannot be started.
  std::unique_ptr<ThreadAccessor> Run(ThreadFunction function, void* argument, uint32_t priority);

 private:
  std::shared_ptr<PoolImpl> pool_;
};

class DefaultThreadPool final : public ThreadPoolImpl {
 public:
  // The process-wide pool, created on first use. Asking for it after it was
  // destroyed at exit aborts the process.
  static DefaultThreadPool& Instance();
  ~DefaultThreadPool() override;

 private:
  DefaultThreadPool() = default;
};

// Runs `function(argument)` on the default pool.
std::unique_ptr<ThreadAccessor> CreateThread(ThreadFunction function, void* argument,
                                             uint32_t priority);

}  // namespace Common
