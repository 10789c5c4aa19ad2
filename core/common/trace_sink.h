// Where trace lines and logged errors go.
//
// One sink serves the whole process. Until another is installed it is the
// standard-error sink, which writes to standard error as UTF-8, one write(2)
// per line: every trace line it is handed (their writers already asked their
// own switch: ZAV_TRACE_LEVEL for Trace, CURL_TRACE_LEVEL for the transport
// trace), and logged errors only while the process's trace level is on, as
// they are logged unasked. Installing another sink is for process set-up and
// tests; an installed sink must outlive every call that may reach it.
#pragma once

#include <cstdint>

#include "core/common/error.h"

namespace Common {

// Both operations are called concurrently from any thread and must not throw.
class TraceSink {
 public:
  // One trace line, NUL-terminated, without a line break. `reserved` and
  // `reserved2` are 0.
  virtual void Write(uint32_t reserved, uint32_t level, uint32_t flags, uint32_t reserved2,
                     const char16_t* line) = 0;
  // One error with its level. `reserved` is 0.
  virtual void LogError(uint32_t reserved, uint32_t level, const Error& error) = 0;

 protected:
  ~TraceSink() = default;
};

// The installed sink, or null when lines are dropped.
TraceSink* GetTraceSink() noexcept;

// Installs `sink` (null drops every line) and returns the one it replaces.
TraceSink* SetTraceSink(TraceSink* sink) noexcept;

// The sink installed at start: standard error.
TraceSink* StandardErrorTraceSink() noexcept;

}  // namespace Common
