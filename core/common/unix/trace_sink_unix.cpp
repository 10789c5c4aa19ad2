// The process's trace sink, standard error until another is installed.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "core/common/text_conversion.h"
#include "core/common/trace.h"
#include "core/common/trace_sink.h"

namespace Common {
namespace {

// One write(2) per line, so lines of concurrent writers do not interleave
// (up to the pipe's atomic size when standard error is a pipe).
void WriteLine(std::string& line) {
  line.push_back('\n');
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
}

void AppendMessage(std::string& out, const Error& error) {
  std::u16string message = error.GetMessage();
  if (message.empty()) return;
  std::string utf8;
  Utf16ToUtf8(utf8, message.c_str(), message.size());
  out += ": ";
  out += utf8;
}

class StandardErrorSink final : public TraceSink {
 public:
  constexpr StandardErrorSink() = default;

  void Write(uint32_t, uint32_t, uint32_t, uint32_t, const char16_t* line) override {
    try {
      std::string utf8;
      Utf16ToUtf8(utf8, line);
      WriteLine(utf8);
    } catch (...) {
    }
  }

  // "Error: 0x..., tag: ...: message", then each cause after " <- ".
  void LogError(uint32_t, uint32_t, const Error& error) override {
    if (TraceLevel() == kTraceOff) return;
    try {
      std::string line;
      for (Error link = error; link.Failed(); link = link.InnerError()) {
        if (!line.empty()) line += " <- ";
        line += FormatError(link);
        AppendMessage(line, link);
      }
      if (line.empty()) line = FormatError(error);
      WriteLine(line);
    } catch (...) {
    }
  }
};

// Constant-initialised, never destroyed: usable from any static initialiser
// or exit handler.
constinit StandardErrorSink standardErrorSink;
constinit std::atomic<TraceSink*> installedSink{&standardErrorSink};

}  // namespace

TraceSink* GetTraceSink() noexcept { return installedSink.load(std::memory_order_acquire); }

TraceSink* SetTraceSink(TraceSink* sink) noexcept {
  return installedSink.exchange(sink, std::memory_order_acq_rel);
}

TraceSink* StandardErrorTraceSink() noexcept { return &standardErrorSink; }

}  // namespace Common
