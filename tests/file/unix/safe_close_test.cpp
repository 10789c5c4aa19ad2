/*
 * Checks how the close guard takes its mode from VORLANE_SAFE_CLOSE, and what SafeClose and
 * SafeFclose do on a good descriptor and on a bad one in each mode. ParseCloseGuardMode is tested
 * directly. The failing closes run as death tests in freshly started processes, because the mode
 * is fixed when the library loads.
 */
#include "core/file/unix/safe_close.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

TEST(CloseGuardModeTest, ValuesOfTheEnvironmentVariable) {
  struct Case {
    const char* value;
    CloseGuardMode mode;
  } cases[] = {
      {nullptr, CloseGuardMode::kAbort},
      {"abort", CloseGuardMode::kAbort},
      {"x-abort-y", CloseGuardMode::kAbort},
      {"break", CloseGuardMode::kBreak},
      {"abort,break", CloseGuardMode::kBreak},
      {"", CloseGuardMode::kIgnore},
      {"ignore", CloseGuardMode::kIgnore},
      {"ABORT", CloseGuardMode::kIgnore},
  };
  for (const Case& c : cases) {
    // Unset aborts; break anywhere in the value wins over abort; matching is case-sensitive, and
    // any value holding neither word, the empty one included, ignores.
    EXPECT_EQ(ParseCloseGuardMode(c.value), c.mode) << (c.value ? c.value : "(unset)");
  }
}

TEST(SafeCloseTest, ClosesAGoodDescriptor) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  EXPECT_EQ(SafeClose(ends[0]), 0);
  EXPECT_EQ(SafeFclose(fdopen(ends[1], "w")), 0);
}

// A descriptor number that is certainly closed.
int ClosedDescriptor() {
  int ends[2];
  if (pipe(ends) != 0) abort();
  close(ends[0]);
  close(ends[1]);
  // Both ends are closed before returning, so the number names no open descriptor until a later
  // open reuses it.
  return ends[0];
}

// A stream whose descriptor was closed underneath it: fclose fails.
FILE* BrokenStream() {
  int ends[2];
  if (pipe(ends) != 0) abort();
  FILE* stream = fdopen(ends[1], "w");
  // Closing the descriptor behind the FILE makes the later fclose fail.
  close(ends[0]);
  close(ends[1]);
  return stream;
}

// The mode is read when the library loads, so each case runs in a freshly
// started copy of this program that inherits the variable.
class CloseGuardDeathTest : public ::testing::Test {
 protected:
  // threadsafe re-executes the test binary, so each child reads the variable afresh when it loads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  void TearDown() override { unsetenv("VORLANE_SAFE_CLOSE"); }
};

TEST_F(CloseGuardDeathTest, UnsetAbortsOnABadDescriptor) {
  unsetenv("VORLANE_SAFE_CLOSE");
  EXPECT_EXIT(SafeClose(ClosedDescriptor()), ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_EXIT(SafeFclose(BrokenStream()), ::testing::KilledBySignal(SIGABRT), "");
}

TEST_F(CloseGuardDeathTest, BreakStopsOnATrap) {
  setenv("VORLANE_SAFE_CLOSE", "break", 1);
  // break stops on a trap, which shows as SIGILL.
  EXPECT_EXIT(SafeClose(ClosedDescriptor()), ::testing::KilledBySignal(SIGILL), "");
  EXPECT_EXIT(SafeFclose(BrokenStream()), ::testing::KilledBySignal(SIGILL), "");
}

TEST_F(CloseGuardDeathTest, AnyOtherValueReturnsTheFailure) {
  setenv("VORLANE_SAFE_CLOSE", "keep going", 1);
  // The child exits with 0 only when close reports -1 with EBADF and fclose reports EOF.
  EXPECT_EXIT(
      {
        int result = SafeClose(ClosedDescriptor());
        bool closeFailed = result == -1 && errno == EBADF;
        bool fcloseFailed = SafeFclose(BrokenStream()) == EOF;
        _exit(closeFailed && fcloseFailed ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
