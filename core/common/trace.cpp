/*
 * Formats trace lines into a fixed stack buffer and hands them, converted to UTF-16, to the
 * installed trace sink. The level is read from the environment once, by the first TraceLevel call,
 * and cached; each function catches exceptions so nothing escapes its noexcept, dropping the line
 * instead.
 */
#include "core/common/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/common/text_conversion.h"
#include "core/common/trace_sink.h"

namespace Common {
namespace {

// An exception from reading or converting the variable turns tracing off.
uint32_t ReadTraceLevel() noexcept {
  try {
    return GetTraceLevel();
  } catch (...) {
    return kTraceOff;
  }
}

}  // namespace

std::u16string GetEnvironmentVariable(const char16_t* name) {
  std::string narrowName;
  Utf16ToUtf8(narrowName, name);
  const char* value = std::getenv(narrowName.c_str());
  if (value == nullptr) return {};
  std::u16string wide;
  if (!Utf8ToUtf16(wide, value)) return {};
  return wide;
}

uint32_t GetTraceLevel() {
  std::u16string value = GetEnvironmentVariable(u"ZAV_TRACE_LEVEL");
  if (value == u"debug") return kTraceDebug;
  if (value == u"info") return kTraceInfo;
  return kTraceOff;
}

uint32_t TraceLevel() noexcept {
  // A function-local static is initialised once even under concurrent first calls, so later
  // changes to the variable have no effect.
  static const uint32_t level = ReadTraceLevel();
  return level;
}

void Trace(const char* format, ErrorLocation location, ...) noexcept {
  uint32_t level = TraceLevel();
  if (level == kTraceOff) return;

  char line[kTraceLineBytes];
  int prefix = std::snprintf(line, sizeof line, "%s:%u: ", location.file ? location.file : "",
                             location.line);
  if (prefix < 0) return;
  // When the prefix alone filled the buffer, the message is skipped and the cut prefix is still
  // written.
  if (static_cast<size_t>(prefix) < sizeof line) {
    va_list arguments;
    va_start(arguments, location);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // vsnprintf cuts a long message to the space left and terminates it.
    int message = std::vsnprintf(line + prefix, sizeof line - prefix, format, arguments);
#pragma GCC diagnostic pop
    va_end(arguments);
    if (message < 0) return;
  }

  try {
    std::u16string text;
    Utf8ToUtf16(text, line);
    WriteTrace(level, kTraceLineFlags, 0, text.c_str());
  } catch (...) {
    // Out of memory for the conversion: the line is lost.
  }
}

void WriteTrace(uint32_t level, uint32_t flags, uint32_t reserved, const char16_t* line) noexcept {
  TraceSink* sink = GetTraceSink();
  if (sink == nullptr || line == nullptr) return;
  try {
    sink->Write(0, level, flags, reserved, line);
  } catch (...) {
  }
}

void LogError(uint32_t level, const Error& error) noexcept {
  TraceSink* sink = GetTraceSink();
  if (sink == nullptr) return;
  try {
    sink->LogError(0, level, error);
  } catch (...) {
  }
}

}  // namespace Common
