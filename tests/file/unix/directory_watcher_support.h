// Change callbacks for the directory watcher's tests: what a callback saw
// outlives the callback, whose life the watch decides.
#pragma once

#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/common/event.h"
#include "core/common/text_conversion.h"
#include "core/include/file/dir.h"

namespace Testing {

struct Reports {
  Common::Event arrived{false, false};  // set by every report
  Common::Event released{true, false};  // set when the callback is deleted
  std::atomic<int> count{0};
  // Runs inside Notify, on the watcher's thread, before the report counts.
  std::function<void(i_dir* changed)> during;

  // The directory that each report named, and whether it existed then.
  struct Seen {
    std::string path;
    bool existed;
  };
  std::vector<Seen> Log() {
    std::lock_guard<std::mutex> lock(mutex);
    return log;
  }

  std::mutex mutex;
  std::vector<Seen> log;  // guarded by `mutex`
};

class RecordingCallback : public notification_callback {
 public:
  explicit RecordingCallback(std::shared_ptr<Reports> reports) : reports_(std::move(reports)) {}
  ~RecordingCallback() override { reports_->released.Set(); }

  void Notify(i_dir* changed) override {
    std::string path = Common::ToSystemCodePage(changed->GetFullPath());
    {
      std::lock_guard<std::mutex> lock(reports_->mutex);
      reports_->log.push_back({path, access(path.c_str(), F_OK) == 0});
    }
    if (reports_->during) reports_->during(changed);
    reports_->count.fetch_add(1);
    reports_->arrived.Set();
  }

 private:
  std::shared_ptr<Reports> reports_;
};

}  // namespace Testing
