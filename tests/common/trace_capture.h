// A trace sink for tests: it keeps every line it is handed, as UTF-8, and
// lets a test wait for a line that another thread writes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/common/error.h"
#include "core/common/text_conversion.h"
#include "core/common/trace_sink.h"

namespace TestTrace {

class CapturingSink final : public Common::TraceSink {
 public:
  void Write(uint32_t, uint32_t, uint32_t, uint32_t, const char16_t* line) override {
    std::string utf8;
    Common::Utf16ToUtf8(utf8, line);
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(utf8));
    arrived_.notify_all();
  }
  void LogError(uint32_t, uint32_t, const Common::Error&) override {}

  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(lines_, {});
  }

  // True once a line holding `text` has arrived; false only when none came
  // in a minute, which no healthy run comes near.
  bool AwaitLineContaining(const std::string& text) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::minutes(1), [&] {
      for (const std::string& line : lines_) {
        if (line.find(text) != std::string::npos) return true;
      }
      return false;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> lines_;
};

}  // namespace TestTrace
