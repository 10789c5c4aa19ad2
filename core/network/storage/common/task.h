// The task manager: every piece of asynchronous work of the system is a task
// posted to one.
//
// A manager keeps one ready queue, served in arrival order by a fixed set of
// worker threads, and a timed queue of delayed tasks that one scheduler
// thread moves to the ready queue when they fall due. Tasks of one manager run
// side by side; per-object ordering is the business of whoever posts them.
//
//   std::shared_ptr<TaskManager> manager = CreateTaskManager();
//   manager->Post([] { ... });
//   TaskIdSet pending;
//   manager->Schedule([] { ... }, 600000, &pending);
//   manager->Cancel(pending);
//   manager.reset();  // runs what is ready, drops what is delayed, joins
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>

namespace Network::Storage {

// A task takes nothing and returns nothing. Whatever it throws is contained
// by SafeExecute.
using Task = std::function<void()>;
using TaskIdSet = std::set<uint64_t>;

// Always held through the shared pointer that CreateTaskManager returns:
// releasing the last copy stops the manager.
class TaskManager : public std::enable_shared_from_this<TaskManager> {
 public:
  // An empty task is ignored.
  virtual void Post(Task task) = 0;

  // Runs `task` once `delayMs` milliseconds have passed and returns its id,
  // never 0. A delay below 1 posts the task at once and returns 0 without an
  // id. When `ids` is given, ids of tasks that already ran or were cancelled
  // are taken out of it and the new id is put in, so a caller's set holds
  // only what may still be pending. An empty task is ignored and gives 0.
  // Tasks due at the same time start in the order they were scheduled.
  virtual uint64_t Schedule(Task task, int64_t delayMs, TaskIdSet* ids) = 0;

  // Removes the delayed tasks of `ids` that have not yet fallen due and
  // returns how many it removed; the set is left as it is. A task already on
  // the ready queue or running is not affected.
  virtual uint64_t Cancel(const TaskIdSet& ids) = 0;

  // Starts workers until there are `count`; a lower count stops none.
  // Throws Common::Error 7 when a thread cannot be started.
  virtual void SetMaxThreads(uint64_t count) = 0;

  // Every delayed task, now and later, counts as due at once.
  virtual void RunAllNow() = 0;

 protected:
  // Ended by the deleter of the shared pointer, never by delete.
  ~TaskManager() = default;
};

// A running manager with 32 workers and a scheduler. Releasing the last
// copy of the pointer stops it: every task that reached the ready queue
// still runs, delayed tasks that are not yet due never do, and every thread
// has been joined when the release returns (when the last copy is released
// by one of the manager's own tasks, a thread of its own finishes the stop).
// Throws Common::Error 7 when a thread cannot be started.
std::shared_ptr<TaskManager> CreateTaskManager();

// Runs `task`. A Common::Error or a standard exception that escapes is
// traced and swallowed; anything else is traced and rethrown.
void SafeExecute(const Task& task);

// Runs `task` through SafeExecute on a pooled thread that nobody joins.
// Throws Common::Error 7 when the thread cannot be started.
void RunOnNewThread(Task task);

// Wall-clock milliseconds since 1970. Lock records compare these across
// processes, so this is not a monotonic clock.
int64_t GetTickCount();

}  // namespace Network::Storage
