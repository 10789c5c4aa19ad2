/*
 * Checks the ISO and RFC 1123 time formats against GNU date. For each parse case the expected
 * spelling goes to `date -d … +%s`, and the parsed DateTime must name that very second, while a
 * refused text must return -1 and leave the value untouched. Formatting is checked from tables of
 * one fixed instant in several zones, and invalid values must write nothing. A year of local
 * values at 20-minute steps must read back unchanged in two zones with daylight saving.
 * ScopedTimeZone sets the zone each check runs in, and the date child gets this process's
 * environment.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/scoped_time_zone.h"
#include "core/common/time_format_iso.h"
#include "core/common/time_format_rfc1123.h"

// Passed to posix_spawnp so date runs with this process's environment.
extern char** environ;

namespace Common {
namespace {

// Each char becomes one UTF-16 unit and back, which keeps the text only while it is ASCII, as
// every text here is.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// Seconds since the epoch of `text` as GNU date reads it in the process's
// time zone; nothing when date refuses the text.
std::optional<int64_t> DateCommandSeconds(const std::string& text) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in order in the child. Stdout becomes the pipe's write end, then both
  // original ends are closed, so stdout is the only writer the child holds.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  // Refusal messages from date go to /dev/null instead of the test log.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The argv array needs mutable char pointers, so each argument is copied into a std::string
  // first.
  std::string date = "date", option = "-d", format = "+%s", argument = text;
  char* argv[] = {date.data(), option.data(), argument.data(), format.data(), nullptr};
  pid_t pid;
  const int spawned = posix_spawnp(&pid, "date", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its own write end before reading; while it held one, read would never see end
  // of file.
  close(fds[1]);
  std::string output;
  char buffer[64];
  ssize_t got;
  while (spawned == 0 && (got = read(fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, got);
  close(fds[0]);
  if (spawned != 0) return std::nullopt;
  int status;
  // A non-zero exit is how date refuses a text.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  // strtoll stops at the trailing newline.
  return std::strtoll(output.c_str(), nullptr, 10);
}

// A parse case: on success the result names the instant that GNU date finds
// in `expected` (the same text, or its extended or four-digit-year spelling),
// with `milliseconds`. A null `expected` means the text must be refused.
struct ParseCase {
  uint32_t part;
  const char* text;
  const char* expected;
  int64_t milliseconds;
};

// Parse results that are local (no zone, or a date alone) depend on the zone;
// the tables run in Berlin, one hour ahead of UTC in March.
class TimeParseTable : public testing::Test {
 protected:
  // Success is 0 and must yield a local value naming the second that date finds in expected.
  // Milliseconds are compared apart because %s drops them. Failure is -1 and must leave the
  // preset's time as it was.
  void Run(const TimeFormat& format, const ParseCase& c) {
    SCOPED_TRACE(testing::Message() << "part " << c.part << " \"" << c.text << '"');
    // Time-only texts land on this date; a refused text leaves it alone.
    const DateTime preset(DateTime::kLocal, 2024, 3, 5, 12, 0, 0, 0);
    DateTime value = preset;
    const int32_t result = format.Parse(Wide(c.text), value);
    if (!c.expected) {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(value.GetTime(), preset.GetTime());
      return;
    }
    ASSERT_EQ(result, 0);
    ASSERT_TRUE(value.IsValid());
    EXPECT_EQ(value.GetKind(), DateTime::kLocal);
    const std::optional<int64_t> seconds = DateCommandSeconds(c.expected);
    ASSERT_TRUE(seconds) << "date refused \"" << c.expected << '"';
    EXPECT_EQ(value.GetTime(), *seconds);
    EXPECT_EQ(value.GetMilliseconds(), c.milliseconds);
  }

  // Active for the fixture's whole life, so it covers every case of a table.
  ScopedTimeZone zone_{"Europe/Berlin"};
};

const ParseCase kIsoCases[] = {
    // Dates.
    {0, "2024-03-05", "2024-03-05", 0},
    {0, "20240229", "2024-02-29", 0},
    {0, "240305", "2024-03-05", 0},
    {0, "690305", "1969-03-05", 0},
    {0, "680305", "2068-03-05", 0},
    {0, "2024-13-32", "2025-02-01", 0},
    {0, "2024-0229", nullptr, 0},
    {0, "2024/03/05", nullptr, 0},
    {0, "2024030", nullptr, 0},
    {0, "2024-03-5x", nullptr, 0},
    {0, "", nullptr, 0},
    // Times on the date already held.
    {1, "07:08:09.5Z", "2024-03-05T07:08:09Z", 500},
    {1, "070809+0100", "2024-03-05T06:08:09Z", 0},
    {1, "070809.25-0130", "2024-03-05T08:38:09Z", 250},
    {1, "07:08:09", "2024-03-05 07:08:09", 0},
    {1, "07:08:09+0100", nullptr, 0},
    {1, "7:08:09", nullptr, 0},
    {1, "07:0809", nullptr, 0},
    {1, "07:08:09.", nullptr, 0},
    {1, "07:08:09Zx", nullptr, 0},
    {1, "07:08:09X", nullptr, 0},
    {1, "07:08:09+01", nullptr, 0},
    // Date and time.
    {2, "2024-03-05T07:08:09Z", "2024-03-05T07:08:09Z", 0},
    {2, "2024-03-05 07:08:09Z", "2024-03-05T07:08:09Z", 0},
    {2, "2009-10-12T17:50:30.000Z", "2009-10-12T17:50:30Z", 0},
    {2, "2024-03-05T07:08:09.045Z", "2024-03-05T07:08:09Z", 45},
    {2, "2024-03-05T07:08:09.123456Z", "2024-03-05T07:08:09Z", 123},
    {2, "2024-03-05T07:08:09+01:00", "2024-03-05T07:08:09+01:00", 0},
    {2, "2024-03-05T07:08:09-05:30", "2024-03-05T07:08:09-05:30", 0},
    {2, "2024-03-05T07:08:09+01:00 trailing", nullptr, 0},
    {2, "2024-03-05T07:08:09+01:00trailing", "2024-03-05T07:08:09+01:00", 0},
    {2, "2024-03-05T07:08:09", "2024-03-05 07:08:09", 0},
    {2, "2024-02-30T00:00:00Z", "2024-03-01T00:00:00Z", 0},
    {2, "20240305T070809Z", "2024-03-05T07:08:09Z", 0},
    {2, "20240305T070809+0100", "2024-03-05T07:08:09+01:00", 0},
    {2, "20240305T070809-0500", "2024-03-05T07:08:09-05:00", 0},
    {2, "20240305T07:08:09Z", nullptr, 0},
    {2, "2024-03-05T070809Z", nullptr, 0},
    {2, "20240305T07:08:09-05:00", nullptr, 0},
    {2, "2024-03-05T07:08:09+0100", nullptr, 0},
    {2, "2024-03-05T 07:08:09Z", nullptr, 0},
    {2, "240305T070809Z", nullptr, 0},
    {2, "2024-03-05", nullptr, 0},
    {2, "2024-03-05T07:08", nullptr, 0},
};

TEST_F(TimeParseTable, Iso) {
  for (const ParseCase& c : kIsoCases) Run(TimeFormatISO(c.part, 0, 0), c);
}

// A missing weekday or a full weekday name reads the same, and UTC and Z count as GMT. A missing
// zone counts as GMT only when the separating space is present. Two-digit years read as 2024 and
// 1994 here, and an unsigned four-digit offset counts as positive. Names are case-sensitive. Hour
// 24, minute 60 and second 60 are refused, while single-digit fields pass.
const ParseCase kRfc1123Cases[] = {
    {0, "Tue, 05 Mar 2024 07:08:09 GMT", "Tue, 05 Mar 2024 07:08:09 GMT", 0},
    {0, "05 Mar 2024 07:08:09 GMT", "Tue, 05 Mar 2024 07:08:09 GMT", 0},
    {0, "Tuesday, 05 Mar 2024 07:08:09 UTC", "Tue, 05 Mar 2024 07:08:09 GMT", 0},
    {0, "Tue, 05 Mar 2024 07:08:09 Z", "Tue, 05 Mar 2024 07:08:09 GMT", 0},
    {0, "Tue, 05 Mar 2024 07:08:09 ", "Tue, 05 Mar 2024 07:08:09 GMT", 0},
    {0, "Tue, 05 Mar 2024 07:08:09 +0100", "Tue, 05 Mar 2024 07:08:09 +0100", 0},
    {0, "Tue, 05 Mar 2024 07:08:09 -0530", "Tue, 05 Mar 2024 07:08:09 -0530", 0},
    {0, "Tue, 05 Mar 2024 07:08:09 0100", "Tue, 05 Mar 2024 07:08:09 +0100", 0},
    {0, "Tue, 05 Mar 2024 07:08:09 EST", "Tue, 05 Mar 2024 07:08:09 EST", 0},
    {0, "Tue, 05 Mar 2024 07:08:09 EDT", "Tue, 05 Mar 2024 07:08:09 EDT", 0},
    {0, "Tue, 05 Mar 2024 07:08:09 CST", "Tue, 05 Mar 2024 07:08:09 CST", 0},
    {0, "Tue, 05 Mar 2024 07:08:09 MDT", "Tue, 05 Mar 2024 07:08:09 MDT", 0},
    {0, "Tue, 05 Mar 24 07:08:09 PDT", "Tue, 05 Mar 2024 07:08:09 PDT", 0},
    {0, "Sun, 06 Nov 94 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 GMT", 0},
    // The single letters count as their table says, not as military time.
    {0, "Tue, 05 Mar 2024 07:08:09 A", "Tue, 05 Mar 2024 07:08:09 -0100", 0},
    {0, "Tue, 05 Mar 2024 07:08:09 M", "Tue, 05 Mar 2024 07:08:09 -1200", 0},
    {0, "Tue, 05 Mar 2024 07:08:09 N", "Tue, 05 Mar 2024 07:08:09 +0100", 0},
    {0, "Tue, 05 Mar 2024 07:08:09 Y", "Tue, 05 Mar 2024 07:08:09 +1200", 0},
    // The day is not checked against the month; it carries over.
    {0, "Wed, 29 Feb 2023 07:08:09 GMT", "Wed, 01 Mar 2023 07:08:09 GMT", 0},
    {0, "Tue, 05 Mar 2024 07:08:09", nullptr, 0},
    {0, "Tue, 05 Mar 2024 07:08:09 GMT ", nullptr, 0},
    {0, "Tue, 05 mar 2024 07:08:09 GMT", nullptr, 0},
    {0, "tue, 05 Mar 2024 07:08:09 GMT", nullptr, 0},
    {0, "Tue,  05 Mar 2024 07:08:09 GMT", nullptr, 0},
    {0, "Tue, 00 Mar 2024 07:08:09 GMT", nullptr, 0},
    {0, "Tue, 05 Mar 0 07:08:09 GMT", nullptr, 0},
    {0, "Tue, 05 Mar 2024 24:00:00 GMT", nullptr, 0},
    {0, "Tue, 05 Mar 2024 07:60:00 GMT", nullptr, 0},
    {0, "Tue, 05 Mar 2024 07:08:60 GMT", nullptr, 0},
    {0, "Tue, 05 Mar 2024 07:08 GMT", nullptr, 0},
    {0, "Tue, 05 Mar 2024 4294967303:08:09 GMT", nullptr, 0},
    {0, "Tue, 05 Mar 2024 -1:08:09 GMT", nullptr, 0},
    {0, "Tue, 05 Mar 2024 7:8:9 GMT", "Tue, 05 Mar 2024 07:08:09 GMT", 0},
    {0, "Tue, 05 Mar 2024 07:08:09 XYZ", nullptr, 0},
    {0, "Tue, 05 Mar 2024 07:08:09 gmt", nullptr, 0},
    {0, "Tue, 05 Mar 2024 07:08:09 +01", nullptr, 0},
    {0, "Tue, 05 Mar 2024 07:08:09 +01x0", nullptr, 0},
    {0, "Tue, 05 Mar 2024", nullptr, 0},
    {0, "Tue,", nullptr, 0},
    {0, "", nullptr, 0},
};

TEST_F(TimeParseTable, Rfc1123) {
  for (const ParseCase& c : kRfc1123Cases) Run(TimeFormatRFC1123(), c);
}

TEST(TimeParse, RefusesUnitsOutsideAscii) {
  DateTime value;
  // Each stray unit ends in the byte of a character that would fit.
  EXPECT_EQ(TimeFormatISO(2, 0, 0).Parse(u"2024-03-05T07:08:0\u0139Z", value), -1);
  EXPECT_EQ(TimeFormatRFC1123().Parse(u"Tue, 05 Mar 2024 07:08:09 \u0147MT", value), -1);
  EXPECT_EQ(TimeFormatRFC1123().Parse(u"Tue,\u012005 Mar 2024 07:08:09 GMT", value), -1);
  EXPECT_FALSE(value.IsValid());
}

struct FormatCase {
  const char* zone;
  DateTime::Kind kind;
  uint32_t part, zoneMode, withMilliseconds;
  const char* text;
};

TEST(TimeFormatIso, Table) {
  const FormatCase cases[] = {
      {"UTC", DateTime::kUtc, 2, 0, 1, "2024-03-05T07:08:09.045Z"},
      {"UTC", DateTime::kUtc, 2, 0, 0, "2024-03-05T07:08:09Z"},
      {"UTC", DateTime::kUtc, 0, 0, 0, "2024-03-05"},
      {"UTC", DateTime::kUtc, 1, 0, 1, "07:08:09.045Z"},
      {"UTC", DateTime::kUtc, 2, 1, 0, "2024-03-05T07:08:09"},
      {"Europe/Berlin", DateTime::kUtc, 2, 0, 0, "2024-03-05T07:08:09Z"},
      {"Europe/Berlin", DateTime::kLocal, 2, 0, 0, "2024-03-05T08:08:09+01:00"},
      {"Europe/Berlin", DateTime::kLocal, 1, 1, 0, "08:08:09"},
      {"America/New_York", DateTime::kLocal, 2, 0, 1, "2024-03-05T02:08:09.045-05:00"},
      {"Asia/Kolkata", DateTime::kLocal, 2, 0, 0, "2024-03-05T12:38:09+05:30"},
      {"America/St_Johns", DateTime::kLocal, 2, 0, 0, "2024-03-05T03:38:09-03:30"},
      {"UTC", DateTime::kLocal, 2, 0, 0, "2024-03-05T07:08:09Z"},
  };
  for (const FormatCase& c : cases) {
    ScopedTimeZone zone(c.zone);
    // 07:08:09.045 UTC in March is written as 08:08:09+01:00 in Berlin, 02:08:09-05:00 in New
    // York, 12:38:09+05:30 in Kolkata and 03:38:09-03:30 in St John's. A UTC value keeps Z
    // whatever the zone, zoneMode 1 drops the designator, and a local value in UTC is also written
    // with Z.
    DateTime value(DateTime::kUtc, 2024, 3, 5, 7, 8, 9, 45);
    if (c.kind == DateTime::kLocal) value = value.ToLocal();
    // Pre-filled so the check shows that Format replaces the text rather than appending to it, and
    // returns the new length.
    std::u16string out = u"replaced";
    const uint32_t length = TimeFormatISO(c.part, c.zoneMode, c.withMilliseconds).Format(value, out);
    EXPECT_EQ(Narrow(out), c.text) << c.zone;
    EXPECT_EQ(length, out.size());
  }
}

TEST(TimeFormatRfc1123, WritesTheUtcReading) {
  ScopedTimeZone zone("America/New_York");
  const DateTime utc(DateTime::kUtc, 2024, 3, 5, 7, 8, 9, 45);
  std::u16string out;
  // 29 is the full length: weekday and comma make 4, then 05, Mar, 2024, 07:08:09 and GMT, each
  // after a space (3 + 4 + 5 + 9 + 4).
  EXPECT_EQ(TimeFormatRFC1123().Format(utc, out), 29u);
  EXPECT_EQ(out, u"Tue, 05 Mar 2024 07:08:09 GMT");
  TimeFormatRFC1123().Format(utc.ToLocal(), out);
  EXPECT_EQ(out, u"Tue, 05 Mar 2024 07:08:09 GMT");
  TimeFormatRFC1123().Format(DateTime(DateTime::kUtc, 1994, 11, 6, 8, 49, 37, 0), out);
  EXPECT_EQ(out, u"Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST(TimeFormat, InvalidValuesWriteNothing) {
  std::u16string out = u"kept";
  EXPECT_EQ(TimeFormatRFC1123().Format(DateTime(), out), 0u);
  // Neither a default value nor one with only a kind is valid: Format returns 0 and out keeps its
  // old text.
  EXPECT_EQ(TimeFormatISO(2, 0, 1).Format(DateTime(DateTime::kUtc), out), 0u);
  EXPECT_EQ(out, u"kept");
}

// Local values written and read back name the same instant at every hour of
// a year, including the hours around both daylight-saving changes, where the
// offset must be that of the instant itself.
class TimeRoundTrip : public testing::TestWithParam<const char*> {};

TEST_P(TimeRoundTrip, LocalValuesReadBackAsTheSameInstant) {
  ScopedTimeZone zone(GetParam());
  const TimeFormatISO iso(2, 0, 1);
  const TimeFormatRFC1123 rfc;
  // Starts at 00:00:00.321 UTC on 1 January 2024, turned into a local value before the first step.
  DateTime value = DateTime(DateTime::kUtc, 2024, 1, 1, 0, 0, 0, 321).ToLocal();
  std::u16string text;
  // 366 * 24 * 3 = 26352 steps of 20 minutes cover all of leap year 2024, so both daylight-saving
  // changes of each zone are crossed. The loop stops at the first failure, so one bad offset does
  // not flood the log.
  for (int step = 0; step < 366 * 24 * 3 && !HasFailure(); ++step, value.AddMinutes(20)) {
    iso.Format(value, text);
    DateTime back;
    ASSERT_EQ(iso.Parse(text, back), 0) << Narrow(text);
    EXPECT_EQ(back.GetTime(), value.GetTime()) << Narrow(text);
    // ISO is written with milliseconds here, so 321 must survive; RFC 1123 writes whole seconds,
    // so only the seconds are compared for it.
    EXPECT_EQ(back.GetMilliseconds(), 321) << Narrow(text);

    rfc.Format(value, text);
    ASSERT_EQ(rfc.Parse(text, back), 0) << Narrow(text);
    EXPECT_EQ(back.GetTime(), value.GetTime()) << Narrow(text);
  }
}

INSTANTIATE_TEST_SUITE_P(Zones, TimeRoundTrip, testing::Values("Europe/Berlin", "America/New_York"));

}  // namespace
}  // namespace Common
