/*
 * Runs tracing in a process whose ZAV_TRACE_LEVEL holds a value that is not a level. QEL_TRACE
 * then writes nothing, and the level stays off even after the variable changes. WriteTrace and
 * LogError still reach an installed sink, and the standard-error sink logs no error.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/common/trace.h"
#include "core/common/trace_sink.h"

QEL_ERROR_SOURCE_UNIT("tests/common/trace_off_test");

// Upper case is not a level: tracing stays off for the life of the process.
static const int kTraceLevelSet = setenv("ZAV_TRACE_LEVEL", "DEBUG", 1);

namespace Common {
namespace {

class CountingSink final : public TraceSink {
 public:
  void Write(uint32_t, uint32_t, uint32_t, uint32_t, const char16_t*) override { ++lines; }
  void LogError(uint32_t, uint32_t, const Error&) override { ++errors; }
  int lines = 0;
  int errors = 0;
};

TEST(TraceOffTest, TraceWritesNothingAndTheLevelStaysFixed) {
  ASSERT_EQ(kTraceLevelSet, 0);
  CountingSink sink;
  TraceSink* previous = SetTraceSink(&sink);
  QEL_TRACE("not written %d", 1);
  // Setting a valid lowercase value now changes nothing, because the level was fixed for the
  // process when it was first read.
  setenv("ZAV_TRACE_LEVEL", "debug", 1);
  QEL_TRACE("still not written");
  EXPECT_EQ(TraceLevel(), kTraceOff);
  // The sink's other entries do not depend on the level.
  WriteTrace(2, 0, 0, u"transport");
  LogError(1, Error(0x40011, QEL_LOCATION));
  SetTraceSink(previous);
  EXPECT_EQ(sink.lines, 1);
  EXPECT_EQ(sink.errors, 1);
}

TEST(TraceOffTest, StandardErrorSinkLogsNoErrors) {
  ASSERT_EQ(GetTraceSink(), StandardErrorTraceSink());
  char path[] = "/tmp/qel_trace_off_XXXXXX";
  int file = mkstemp(path);
  ASSERT_GE(file, 0);
  // Unlinking at once leaves only the descriptor, so the file vanishes when closed; lseek to the
  // end then gives how many bytes were written.
  unlink(path);
  int saved = dup(STDERR_FILENO);
  dup2(file, STDERR_FILENO);
  LogError(1, Error(0x40011, QEL_LOCATION));
  dup2(saved, STDERR_FILENO);
  close(saved);
  EXPECT_EQ(lseek(file, 0, SEEK_END), 0);
  close(file);
}

}  // namespace
}  // namespace Common
