/*
 * Tests the tracing front end against a sink that records every line and error it receives, with
 * the process level set to info by a static initializer before any test runs. QEL_TRACE lines are
 * checked for their unit:line prefix, level, flags, truncation and UTF-8 repair. WriteTrace and
 * LogError must pass straight through, also from many threads at once and with no sink installed.
 * The standard-error sink is read back through a redirected descriptor, and the level and
 * environment readers must match values exactly.
 */
#include "core/common/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/common/error_codes.h"
#include "core/common/text_conversion.h"
#include "core/common/trace_sink.h"

QEL_ERROR_SOURCE_UNIT("tests/common/trace_test");

// The level is read once per process, so it is set before anything runs.
static const int kTraceLevelSet = setenv("ZAV_TRACE_LEVEL", "info", 1);

namespace Common {
namespace {

struct Captured {
  uint32_t reserved, level, flags, reserved2;
  std::string line;  // UTF-8
};

// Write and LogError may be called from several threads, so both append under the mutex, and the
// readers return copies taken under it.
class CapturingSink final : public TraceSink {
 public:
  void Write(uint32_t reserved, uint32_t level, uint32_t flags, uint32_t reserved2,
             const char16_t* line) override {
    std::string utf8;
    Utf16ToUtf8(utf8, line);
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back({reserved, level, flags, reserved2, utf8});
  }
  void LogError(uint32_t reserved, uint32_t level, const Error& error) override {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back({reserved, level, error});
  }
  std::vector<Captured> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  struct Logged {
    uint32_t reserved, level;
    Error error;
  };
  std::vector<Logged> Errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }

 private:
  std::mutex mutex_;
  std::vector<Captured> lines_;
  std::vector<Logged> errors_;
};

class TraceTest : public testing::Test {
 protected:
  // Each test installs its own sink and restores whatever SetTraceSink reported as installed
  // before, so later tests see the default sink again.
  void SetUp() override { previous_ = SetTraceSink(&sink_); }
  void TearDown() override { SetTraceSink(previous_); }
  CapturingSink sink_;
  TraceSink* previous_ = nullptr;
};

TEST_F(TraceTest, LineCarriesUnitLineAndTheProcessLevel) {
  ASSERT_EQ(kTraceLevelSet, 0);
  // The number of the next line, which the prefix must carry as unit:line.
  uint32_t line = __LINE__ + 1;
  QEL_TRACE("Unexpected: '%s' %d", "caf\xC3\xA9", 42);
  auto lines = sink_.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].line, "tests/common/trace_test:" + std::to_string(line) + ": Unexpected: 'caf\xC3\xA9' 42");
  EXPECT_EQ(lines[0].level, kTraceInfo);
  EXPECT_EQ(lines[0].flags, 0x203u);
  EXPECT_EQ(lines[0].reserved, 0u);
  EXPECT_EQ(lines[0].reserved2, 0u);
}

TEST_F(TraceTest, LongMessageIsCutToTheLineBuffer) {
  std::string message(10000, 'x');
  QEL_TRACE("%s", message.c_str());
  auto lines = sink_.Lines();
  ASSERT_EQ(lines.size(), 1u);
  // The 10000-byte message overflows the line, so the whole line is exactly kTraceLineBytes - 1
  // bytes: the prefix survives, and the cut falls inside the message.
  EXPECT_EQ(lines[0].line.size(), kTraceLineBytes - 1);
  EXPECT_EQ(lines[0].line.rfind("tests/common/trace_test:", 0), 0u);
  EXPECT_EQ(lines[0].line.back(), 'x');
}

TEST_F(TraceTest, OverlongPrefixDropsTheMessage) {
  std::string file(5000, 'f');
  // A 5000-byte file name makes the prefix alone too long, so the line holds only the cut file
  // name, with neither the line number nor the message.
  Trace("message %d", ErrorLocation{1, file.c_str(), "f", 7}, 1);
  auto lines = sink_.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].line, std::string(kTraceLineBytes - 1, 'f'));
}

TEST_F(TraceTest, InvalidUtf8InAMessageIsReplaced) {
  QEL_TRACE("bad \xFF byte");
  auto lines = sink_.Lines();
  ASSERT_EQ(lines.size(), 1u);
  // The stray 0xFF byte becomes U+FFFD, encoded in UTF-8 as EF BF BD, while the bytes around it
  // are kept.
  EXPECT_NE(lines[0].line.find("bad \xEF\xBF\xBD byte"), std::string::npos);
}

TEST_F(TraceTest, WriteTraceAndLogErrorPassThroughToTheSink) {
  WriteTrace(2, 0, 0, u"transport line");
  Error error(0x40011, u"missing", QEL_LOCATION);
  LogError(1, error);
  auto lines = sink_.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].line, "transport line");
  // WriteTrace keeps the level and flags it was given, and its line arrives without any prefix.
  EXPECT_EQ(lines[0].level, 2u);
  EXPECT_EQ(lines[0].flags, 0u);
  auto errors = sink_.Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].reserved, 0u);
  EXPECT_EQ(errors[0].level, 1u);
  EXPECT_EQ(errors[0].error, error);
}

TEST_F(TraceTest, ManyThreadsTraceWholeLines) {
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        QEL_TRACE("thread %d line %d", t, i);
        // Errors are logged at i = 0, 50, 100 and 150, which is four per thread and 32 in all.
        if (i % 50 == 0) LogError(1, Error(0x40003, QEL_LOCATION));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  auto lines = sink_.Lines();
  ASSERT_EQ(lines.size(), size_t{kThreads * kLines});
  std::vector<int> next(kThreads, 0);
  for (const auto& captured : lines) {
    int t = -1, i = -1;
    size_t at = captured.line.find(": thread ");
    ASSERT_NE(at, std::string::npos) << captured.line;
    // Parsing must succeed for every line, so no line was split or mixed with another thread's.
    ASSERT_EQ(sscanf(captured.line.c_str() + at, ": thread %d line %d", &t, &i), 2);
    ASSERT_EQ(i, next[t]++);  // each thread's lines arrive in its order
  }
  EXPECT_EQ(sink_.Errors().size(), size_t{kThreads * kLines / 50});
}

TEST(TraceWithoutSinkTest, EverythingReturnsNormally) {
  // With no sink installed every call returns normally; on restore SetTraceSink hands back
  // nullptr, showing that the null sink was in place.
  TraceSink* previous = SetTraceSink(nullptr);
  QEL_TRACE("dropped %d", 1);
  WriteTrace(2, 0, 0, u"dropped");
  LogError(1, Error(0x40011, QEL_LOCATION));
  EXPECT_EQ(SetTraceSink(previous), nullptr);
}

// Redirects standard error to a file for the life of the object.
class CapturedStandardError {
 public:
  CapturedStandardError() {
    char path[] = "/tmp/qel_trace_XXXXXX";
    file_ = mkstemp(path);
    unlink(path);
    // Flushing first keeps output buffered before the redirect out of the file.
    fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    dup2(file_, STDERR_FILENO);
  }
  ~CapturedStandardError() { Restore(); }
  std::string Text() {
    // Restoring before reading stops later writes to standard error from landing in the file.
    // Restore does nothing the second time, so the destructor may call it again.
    Restore();
    std::string text;
    char buffer[4096];
    lseek(file_, 0, SEEK_SET);
    for (ssize_t n; (n = read(file_, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    return text;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  int file_ = -1;
  int saved_ = -1;
};

TEST(StandardErrorSinkTest, IsInstalledAndWritesUtf8Lines) {
  EXPECT_EQ(GetTraceSink(), StandardErrorTraceSink());
  CapturedStandardError captured;
  uint32_t line = __LINE__ + 1;
  QEL_TRACE("caf\xC3\xA9 %d", 7);
  // AddPosixError attaches a second error, which the logged line shows after "<-". It appears on
  // the same line as the outer error's code, tag, unit:line, function and message.
  Error error = AddPosixError(Error(0x40011, u"The specified file does not exist.", ErrorLocation{0x2a, "u", "Open", 3}), 2);
  LogError(1, error);
  std::string expected = "tests/common/trace_test:" + std::to_string(line) + ": caf\xC3\xA9 7\n";
  std::string text = captured.Text();
  ASSERT_EQ(text.rfind(expected, 0), 0u) << text;
  std::string logged = text.substr(expected.size());
  EXPECT_EQ(logged.rfind("Error: 0x00040011, tag: 0x2a, u:3, Open: The specified file does not exist. <- Error: 0x0000fff1", 0), 0u) << logged;
  EXPECT_EQ(logged.back(), '\n');
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1);
}

struct LevelCase {
  const char* value;  // null: unset
  uint32_t level;
};

TEST(TraceLevelTest, ReadsTheVariableExactly) {
  const LevelCase cases[] = {
      {"debug", kTraceDebug}, {"info", kTraceInfo}, {"DEBUG", kTraceOff}, {"Info", kTraceOff},
      {"debug ", kTraceOff},  {"", kTraceOff},      {nullptr, kTraceOff}, {"\xFF", kTraceOff},
  };
  // The process's level is fixed before the variable changes, whichever test
  // of this program runs first.
  ASSERT_EQ(TraceLevel(), kTraceInfo);
  // GetTraceLevel reads the variable afresh on each call, while TraceLevel keeps the value fixed
  // when the process first read it. Only the exact lowercase names map to a level.
  for (const auto& c : cases) {
    if (c.value) setenv("ZAV_TRACE_LEVEL", c.value, 1); else unsetenv("ZAV_TRACE_LEVEL");
    EXPECT_EQ(GetTraceLevel(), c.level) << (c.value ? c.value : "unset");
  }
  // Changing the variable afterwards leaves it as it was.
  EXPECT_EQ(TraceLevel(), kTraceInfo);
  // Puts the variable back to the value the process started with.
  setenv("ZAV_TRACE_LEVEL", "info", 1);
}

TEST(EnvironmentVariableTest, ValuesMustBeValidUtf8) {
  setenv("QEL_TEST_VARIABLE", "caf\xC3\xA9", 1);
  EXPECT_EQ(GetEnvironmentVariable(u"QEL_TEST_VARIABLE"), u"caf\u00E9");
  setenv("QEL_TEST_VARIABLE", "caf\xE9", 1);
  // A value that is not valid UTF-8 gives an empty string, the same as an unset variable.
  EXPECT_EQ(GetEnvironmentVariable(u"QEL_TEST_VARIABLE"), u"");
  unsetenv("QEL_TEST_VARIABLE");
  EXPECT_EQ(GetEnvironmentVariable(u"QEL_TEST_VARIABLE"), u"");
}

}  // namespace
}  // namespace Common
