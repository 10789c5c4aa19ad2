// The diagnostic trace: printf-style lines tagged with the source unit and
// line, switched on by the environment variable ZAV_TRACE_LEVEL ("debug" or
// "info", exactly), and handed as UTF-16 to the process's trace sink
// (trace_sink.h). Logged errors go to the same sink.
//
// Callable from any thread; nothing here throws or reports failure: a line
// that cannot be formatted or delivered is lost.
//
//   QEL_ERROR_SOURCE_UNIT("core/network/storage/common/task");
//   ...
//   QEL_TRACE("Unexpected: '%s'", Common::FormatError(error).c_str());
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/common/error.h"
#include "core/common/error_location.h"

namespace Common {

inline constexpr uint32_t kTraceOff = 0;
inline constexpr uint32_t kTraceDebug = 1;
inline constexpr uint32_t kTraceInfo = 2;

// Flags of the lines that Trace writes.
inline constexpr uint32_t kTraceLineFlags = 0x203;
// A formatted line, its terminating NUL included, fits in this many bytes.
inline constexpr size_t kTraceLineBytes = 4096;

// The variable's value, or empty when it is unset or not valid UTF-8.
std::u16string GetEnvironmentVariable(const char16_t* name);

// ZAV_TRACE_LEVEL as it is now: kTraceDebug, kTraceInfo or kTraceOff.
uint32_t GetTraceLevel();

// The process's trace level: read by the first call and fixed from then on.
// Every line of the process carries this level.
uint32_t TraceLevel() noexcept;

// Writes one line "<location.file>:<location.line>: <message>" when the
// process's trace level is not off. Use QEL_TRACE to pass the location.
void Trace(const char* format, ErrorLocation location, ...) noexcept
    __attribute__((format(printf, 1, 3)));

// Hands one line to the sink, if one is installed.
void WriteTrace(uint32_t level, uint32_t flags, uint32_t reserved, const char16_t* line) noexcept;

// Hands an error to the sink, if one is installed.
void LogError(uint32_t level, const Error& error) noexcept;

}  // namespace Common

// Traces from the calling site; needs QEL_ERROR_SOURCE_UNIT in the unit.
#define QEL_TRACE(format, ...) ::Common::Trace(format, QEL_LOCATION __VA_OPT__(, ) __VA_ARGS__)
