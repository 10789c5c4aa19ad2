// QelTask: one host request: the work to do, bound with its arguments, and
// the host's callback with its context.
//
// The host is answered exactly once per accepted request, always from a
// library thread and never from inside the host's own call.
#pragma once

#include <functional>

#include "core/common/error.h"
#include "core/network/storage/common/task.h"
#include "include/qelfs.h"

namespace Network::Storage::Backend {

// The work of a request. For a request on an open object it also holds a
// shared reference to that object.
using RequestWork = std::function<Common::Error()>;

// Copies share the bound arguments. Posted to a task manager, a request runs
// Run.
class QelTask {
 public:
  QelTask(RequestWork work, qelfs_callback_t callback, void* context);

  // Runs the work and returns its error. Whatever the work throws becomes
  // the result: a Common::Error as it is, exhausted memory as 0x40006,
  // anything else (an empty work among them) as 0x4001f. This copy's work is
  // emptied before returning in every case, so the arguments it held (such
  // as its object) are released before the host is told.
  Common::Error Call();

  // Calls the host's callback with the status of `error`.
  void Report(const Common::Error& error) const;

  // Call, then Report.
  void Run();
  void operator()() { Run(); }

  // Answers a request refused before it was queued: posts the callback with
  // the status of `error` to `taskManager`, so the host is still answered on
  // a worker.
  void ReportError(const Common::Error& error, TaskManager& taskManager) const;

 private:
  RequestWork work_;
  qelfs_callback_t callback_;
  void* context_;
};

}  // namespace Network::Storage::Backend
