#include "core/common/thread_pool.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>

#include "core/common/error_codes.h"
#include "core/common/event.h"
#include "core/common/mutex.h"

QEL_ERROR_SOURCE_UNIT("core/common/thread_pool");

namespace Common {

namespace {

constexpr uint32_t kMaxIdleWorkers = 16;

std::atomic<bool> gDefaultPoolDestroyed{false};

// A thread that runs one task after another. While a task is handed out the
// worker has two uses, its loop's and its accessor's; it is parked again only
// when both have let go, so a caller that keeps the accessor keeps the worker
// and its result.
struct PooledWorker {
  std::shared_ptr<PoolImpl> pool;  // held while handed out
  std::unique_ptr<Thread> thread;
  Event done{true, true};     // set when the task has returned
  Event start{false, false};  // set to start the next task
  ThreadFunction function = nullptr;
  void* argument = nullptr;
  uint32_t priority = kPriorityNormal;
  std::atomic<int32_t> result{-1};
  std::atomic<uint64_t> uses{0};
  std::atomic<bool> stop{false};
};

uint32_t WorkerMain(void* argument);

// Ends an idle worker's thread and frees the worker. Not for the worker's
// own thread.
void DestroyWorker(PooledWorker* worker) {
  worker->stop = true;
  worker->start.Set();
  worker->thread->Join();
  delete worker;
}

enum class Releaser { kLoop, kAccessor };

// Gives back one use of `worker`; the last use parks it. Returns false only
// to the worker's own loop, when the pool has been destroyed and the loop has
// to end and free the worker itself.
bool ReleaseWorker(PooledWorker* worker, Releaser releaser);

}  // namespace

class PoolImpl {
 public:
  PoolImpl() { InitMutex(&mutex_); }
  ~PoolImpl() { DestroyMutex(&mutex_); }
  PoolImpl(const PoolImpl&) = delete;
  PoolImpl& operator=(const PoolImpl&) = delete;

  // An idle worker, or null when none is parked. False once the pool is
  // closed.
  bool TakeIdle(PooledWorker** worker) {
    MutexLocker lock(&mutex_);
    *worker = idleCount_ > 0 ? idle_[--idleCount_] : nullptr;
    return !closed_;
  }

  // Pushes `worker` on the idle stack. A full stack gives up its top worker
  // to `displaced`. False when the pool is closed and nothing was parked.
  bool Park(PooledWorker* worker, PooledWorker** displaced) {
    MutexLocker lock(&mutex_);
    *displaced = nullptr;
    if (closed_) return false;
    if (idleCount_ == kMaxIdleWorkers) {
      *displaced = idle_[kMaxIdleWorkers - 1];
      idle_[kMaxIdleWorkers - 1] = worker;
    } else {
      idle_[idleCount_++] = worker;
    }
    return true;
  }

  // From now on no worker is parked; the idle ones end here.
  void Close() {
    PooledWorker* idle[kMaxIdleWorkers];
    uint32_t count;
    {
      MutexLocker lock(&mutex_);
      closed_ = true;
      count = idleCount_;
      for (uint32_t i = 0; i < count; ++i) idle[i] = idle_[i];
      idleCount_ = 0;
    }
    for (uint32_t i = 0; i < count; ++i) DestroyWorker(idle[i]);
  }

 private:
  // Recursive; never held while waiting on an event or joining a thread.
  pthread_mutex_t mutex_;
  PooledWorker* idle_[kMaxIdleWorkers];  // the most recently parked on top
  uint32_t idleCount_ = 0;
  bool closed_ = false;
};

namespace {

bool ReleaseWorker(PooledWorker* worker, Releaser releaser) {
  if (worker->uses.fetch_sub(1, std::memory_order_acq_rel) != 1) return true;
  std::shared_ptr<PoolImpl> pool = std::move(worker->pool);
  PooledWorker* displaced;
  bool parked = pool->Park(worker, &displaced);
  if (displaced) DestroyWorker(displaced);
  if (parked) return true;
  // The pool is gone; this worker ends instead of waiting for a next task.
  if (releaser == Releaser::kLoop) return false;
  DestroyWorker(worker);
  return true;
}

uint32_t WorkerMain(void* argument) {
  auto* worker = static_cast<PooledWorker*>(argument);
  for (;;) {
    worker->start.Wait();
    if (worker->stop) break;
    uint32_t priority = worker->priority;
    if (priority != kPriorityNormal) worker->thread->SetPriority(priority);
    worker->result = static_cast<int32_t>(worker->function(worker->argument));
    if (priority != kPriorityNormal) worker->thread->SetPriority(kPriorityNormal);
    if (worker->stop) break;
    if (!ReleaseWorker(worker, Releaser::kLoop)) {
      // Nobody else refers to the worker: its accessor has gone and no pool
      // holds it. Deleting it detaches this thread.
      delete worker;
      return 0;
    }
    worker->done.Set();
  }
  worker->done.Set();
  return 0;
}

// The caller's view of one task; dropping it gives back its use.
class ThreadAccessorImpl final : public ThreadAccessor {
 public:
  ~ThreadAccessorImpl() override {
    if (worker_) ReleaseWorker(worker_, Releaser::kAccessor);
  }

  void Attach(PooledWorker* worker) noexcept { worker_ = worker; }

  void Join() override { worker_->done.Wait(); }
  bool Wait(uint32_t ms) override { return worker_->done.Wait(ms); }
  // A pooled worker belongs to the pool: neither ended nor re-prioritised
  // from outside.
  void Terminate() override {}
  pthread_t GetHandle() override { return worker_->thread->GetHandle(); }
  void SetPriority(uint32_t) override {}
  uint32_t GetPriority() override { return worker_->priority; }
  int32_t GetExitCode() override { return worker_->result.load(); }

 private:
  PooledWorker* worker_ = nullptr;
};

}  // namespace

ThreadPoolImpl::ThreadPoolImpl() : pool_(std::make_shared<PoolImpl>()) {}

ThreadPoolImpl::~ThreadPoolImpl() { Close(); }

void ThreadPoolImpl::Close() { pool_->Close(); }

std::unique_ptr<ThreadAccessor> ThreadPoolImpl::Run(ThreadFunction function, void* argument,
                                                    uint32_t priority) {
  // Allocated first, so that nothing can fail once a task is handed out.
  auto accessor = std::make_unique<ThreadAccessorImpl>();
  PooledWorker* worker = nullptr;
  if (!pool_->TakeIdle(&worker)) ThrowError(Error(CoreError::kThreadCreate, QEL_LOCATION));
  if (!worker) {
    auto created = std::make_unique<PooledWorker>();
    created->thread = std::make_unique<Thread>(WorkerMain, created.get());
    worker = created.release();
  }
  // A parked worker may still be finishing its previous task.
  worker->done.Wait();
  worker->pool = pool_;
  worker->result = -1;
  worker->uses = 2;
  worker->function = function;
  worker->argument = argument;
  worker->priority = priority;
  worker->done.Reset();
  accessor->Attach(worker);
  worker->start.Set();
  return accessor;
}

namespace {

// Destroys the default pool at exit, as far as anything can tell: its idle
// workers end and it starts nothing more. Its memory stays, since a host
// thread may be inside Run at that moment.
class CloseAtExit {
 public:
  explicit CloseAtExit(ThreadPoolImpl* pool) : pool_(pool) {}
  ~CloseAtExit() {
    gDefaultPoolDestroyed = true;
    pool_->Close();
  }

 private:
  ThreadPoolImpl* pool_;
};

}  // namespace

DefaultThreadPool& DefaultThreadPool::Shared() {
  static DefaultThreadPool* pool = new DefaultThreadPool();
  static CloseAtExit closer(pool);
  return *pool;
}

DefaultThreadPool& DefaultThreadPool::Instance() {
  if (gDefaultPoolDestroyed.load()) abort();
  return Shared();
}

std::unique_ptr<ThreadAccessor> CreateThread(ThreadFunction function, void* argument,
                                             uint32_t priority) {
  return DefaultThreadPool::Shared().Run(function, argument, priority);
}

}  // namespace Common
