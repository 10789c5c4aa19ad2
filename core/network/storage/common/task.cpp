#include "core/network/storage/common/task.h"

#include <cxxabi.h>
#include <pthread.h>
#include <sys/time.h>

#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "core/common/error.h"
#include "core/common/semaphore.h"
#include "core/common/thread.h"
#include "core/common/thread_pool.h"
#include "core/common/trace.h"
#include "core/network/storage/common/task_id.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/common/task");

namespace Network::Storage {
namespace {

constexpr uint64_t kDefaultWorkers = 32;

// Longest single sleep of the scheduler; it recomputes its wait on waking.
constexpr int64_t kLongestWaitMs = 0xFFFFFFFE;

int64_t DueTime(int64_t now, int64_t delayMs) {
  if (delayMs > std::numeric_limits<int64_t>::max() - now) return std::numeric_limits<int64_t>::max();
  return now + delayMs;
}

// Runs a task on a thread of the manager or of the pool. SafeExecute lets
// only exceptions of foreign types through; they have been traced, and
// letting them reach the thread's entry would end the whole process.
void RunContained(const Task& task) {
  try {
    SafeExecute(task);
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
  }
}

class ThreadPoolTaskManager final : public TaskManager {
 public:
  ThreadPoolTaskManager() : workerSemaphore_(0), schedulerSemaphore_(0) {}
  ~ThreadPoolTaskManager() = default;

  ThreadPoolTaskManager(const ThreadPoolTaskManager&) = delete;
  ThreadPoolTaskManager& operator=(const ThreadPoolTaskManager&) = delete;

  void Post(Task task) override {
    if (task) PushReady(std::move(task));
  }

  uint64_t Schedule(Task task, int64_t delayMs, TaskIdSet* ids) override {
    if (!task) return 0;
    return ScheduleAny(std::move(task), delayMs, ids);
  }

  uint64_t Cancel(const TaskIdSet& ids) override {
    std::vector<Task> removed;
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      for (uint64_t id : ids) {
        auto found = pending_.find(id);
        if (found == pending_.end()) continue;
        removed.push_back(std::move(found->second));
        pending_.erase(found);
      }
      if (!removed.empty()) schedulerSemaphore_.Signal();
    }
    // The removed tasks are destroyed here, outside the lock: their captures
    // may release objects that post again.
    return removed.size();
  }

  void SetMaxThreads(uint64_t count) override {
    std::lock_guard<std::mutex> lock(threadsMutex_);
    maxThreads_ = count;
    EnsureThreads();
  }

  void RunAllNow() override {
    std::lock_guard<std::mutex> lock(queueMutex_);
    runAllNow_ = true;
    schedulerSemaphore_.Signal();
  }

  void Start() {
    std::lock_guard<std::mutex> lock(threadsMutex_);
    EnsureThreads();
  }

  // Runs what is ready, drops what is delayed, joins every thread. Not on
  // one of this manager's own workers: it would wait for itself.
  void Stop() {
    bool haveScheduler;
    {
      std::lock_guard<std::mutex> lock(threadsMutex_);
      haveScheduler = scheduler_ != nullptr;
    }
    if (haveScheduler) {
      // The marker goes through the timed queue, so that everything due up to
      // now reaches the ready queue ahead of it and the scheduler ends.
      ScheduleAny(Task(), 1, nullptr);
      scheduler_->Join();
    } else {
      PushReady(Task());
    }
    for (size_t i = 0;; ++i) {
      std::shared_ptr<Common::ThreadAccessor> worker;
      {
        std::lock_guard<std::mutex> lock(threadsMutex_);
        if (i >= workers_.size()) break;
        worker = workers_[i];
      }
      worker->Join();
    }
  }

  bool IsOwnThread() {
    pthread_t self = pthread_self();
    std::lock_guard<std::mutex> lock(threadsMutex_);
    for (const auto& worker : workers_) {
      if (pthread_equal(worker->GetHandle(), self)) return true;
    }
    return scheduler_ && pthread_equal(scheduler_->GetHandle(), self);
  }

 private:
  // Accepts the empty task: it is the stop marker.
  void PushReady(Task task) {
    std::lock_guard<std::mutex> lock(queueMutex_);
    ready_.push_back(std::move(task));
    workerSemaphore_.Signal();
  }

  uint64_t ScheduleAny(Task task, int64_t delayMs, TaskIdSet* ids) {
    if (delayMs < 1) {
      PushReady(std::move(task));
      return 0;
    }
    int64_t due = DueTime(GetTickCount(), delayMs);
    std::lock_guard<std::mutex> lock(queueMutex_);
    uint64_t id = NextTaskId(lastId_);
    pending_.emplace(id, std::move(task));
    try {
      // A multimap inserts after the entries with an equal key.
      timed_.emplace(due, id);
      if (ids) {
        std::erase_if(*ids, [this](uint64_t old) { return !pending_.contains(old); });
        ids->insert(id);
      }
    } catch (...) {
      // Unscheduled and unseen: undo, so the id cannot linger unscheduled.
      pending_.erase(id);
      throw;
    }
    lastId_ = id;
    schedulerSemaphore_.Signal();
    return id;
  }

  // Called with the thread-list mutex held, or before anyone else can see
  // the manager.
  void EnsureThreads() {
    while (workers_.size() < maxThreads_) {
      workers_.push_back(Common::CreateThread(WorkerMain, this, Common::kPriorityNormal));
    }
    if (!scheduler_) scheduler_ = Common::CreateThread(SchedulerMain, this, Common::kPriorityNormal);
  }

  static uint32_t WorkerMain(void* manager) {
    static_cast<ThreadPoolTaskManager*>(manager)->WorkerLoop();
    return 0;
  }

  static uint32_t SchedulerMain(void* manager) {
    static_cast<ThreadPoolTaskManager*>(manager)->SchedulerLoop();
    return 0;
  }

  void WorkerLoop() {
    bool draining = false;
    for (;;) {
      if (draining) {
        workerSemaphore_.Wait(0);
      } else {
        workerSemaphore_.Wait();
      }
      Task task;
      bool nothingLeft = false;
      {
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (!ready_.empty()) {
          task = std::move(ready_.front());
          ready_.pop_front();
        } else if (draining) {
          nothingLeft = true;
        } else {
          continue;
        }
      }
      if (nothingLeft) {
        // Hand the marker on to the next worker and end. The public Post
        // would drop an empty task.
        PushReady(Task());
        return;
      }
      if (!task) {  // the stop marker
        draining = true;
        continue;
      }
      RunContained(task);
    }
  }

  void SchedulerLoop() {
    for (;;) {
      int64_t now = GetTickCount();
      bool stop = false;
      bool unbounded = true;
      uint32_t waitMs = 0;
      {
        std::lock_guard<std::mutex> lock(queueMutex_);
        uint32_t moved = 0;
        while (!timed_.empty()) {
          auto first = timed_.begin();
          auto pending = pending_.find(first->second);
          if (pending == pending_.end()) {  // cancelled
            timed_.erase(first);
            continue;
          }
          if (!runAllNow_ && first->first > now) {
            waitMs = static_cast<uint32_t>(std::min(first->first - now, kLongestWaitMs));
            unbounded = false;
            break;
          }
          if (!pending->second) stop = true;
          ready_.push_back(std::move(pending->second));
          pending_.erase(pending);
          timed_.erase(first);
          ++moved;
        }
        if (moved) workerSemaphore_.Signal(moved);
      }
      if (stop) return;
      if (unbounded) {
        schedulerSemaphore_.Wait();
      } else {
        schedulerSemaphore_.Wait(waitMs);
      }
    }
  }

  Common::Semaphore workerSemaphore_;     // one count per task put on the ready queue
  Common::Semaphore schedulerSemaphore_;  // the timed queue changed

  std::mutex queueMutex_;  // guards the queues, the run-all-now flag and the id counter
  std::deque<Task> ready_;
  std::multimap<int64_t, uint64_t> timed_;  // due time -> id; stale ids are skipped
  std::map<uint64_t, Task> pending_;        // the delayed tasks not yet due
  bool runAllNow_ = false;
  uint64_t lastId_ = 0;

  std::mutex threadsMutex_;  // guards the thread handles and the limit; never held with queueMutex_
  std::vector<std::shared_ptr<Common::ThreadAccessor>> workers_;
  std::shared_ptr<Common::ThreadAccessor> scheduler_;
  uint64_t maxThreads_ = kDefaultWorkers;
};

// The deleter of the pointer CreateTaskManager hands out: it owns the
// manager and stops it when the last outside copy goes.
class StopOnRelease {
 public:
  explicit StopOnRelease(std::shared_ptr<ThreadPoolTaskManager> manager) : manager_(std::move(manager)) {}

  void operator()(TaskManager*) noexcept {
    std::shared_ptr<ThreadPoolTaskManager> manager = std::move(manager_);
    if (!manager) return;
    try {
      if (manager->IsOwnThread()) {
        // A task of the manager dropped the last copy: its worker cannot
        // join itself, so another thread stops the manager and frees it.
        RunOnNewThread([manager] { manager->Stop(); });
        return;
      }
      manager->Stop();
    } catch (...) {
      // Threads may still be running on the manager: keeping its memory is
      // the only safe outcome.
      new std::shared_ptr<ThreadPoolTaskManager>(std::move(manager));
    }
  }

 private:
  std::shared_ptr<ThreadPoolTaskManager> manager_;
};

uint32_t RunOwnedTask(void* argument) {
  std::unique_ptr<Task> task(static_cast<Task*>(argument));
  RunContained(*task);
  return 0;
}

}  // namespace

std::shared_ptr<TaskManager> CreateTaskManager() {
  auto manager = std::make_shared<ThreadPoolTaskManager>();
  try {
    manager->Start();
  } catch (...) {
    manager->Stop();
    throw;
  }
  TaskManager* raw = manager.get();
  return std::shared_ptr<TaskManager>(raw, StopOnRelease(std::move(manager)));
}

void SafeExecute(const Task& task) {
  try {
    task();
  } catch (const Common::Error& error) {
    QEL_TRACE("Unexpected: '%s'", Common::FormatError(error).c_str());
  } catch (const std::exception& exception) {
    QEL_TRACE("Unexpected std::exception: '%s'", exception.what());
  } catch (...) {
    QEL_TRACE("Unknown exception, rethrowing");
    throw;
  }
}

void RunOnNewThread(Task task) {
  auto* copy = new Task(std::move(task));
  try {
    Common::CreateThread(RunOwnedTask, copy, Common::kPriorityNormal);
  } catch (...) {
    delete copy;
    throw;
  }
}

int64_t GetTickCount() {
  timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

}  // namespace Network::Storage
