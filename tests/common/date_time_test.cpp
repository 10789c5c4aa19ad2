#include "core/common/date_time.h"

#include <sys/time.h>

#include <climits>
#include <ctime>

#include <gtest/gtest.h>

#include "common/scoped_time_zone.h"

namespace Common {
namespace {

time_t Utc(int year, int month, int day, int hour, int minute, int second) {
  struct tm fields {};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  return timegm(&fields);
}

void ExpectReading(const DateTime& value, const struct tm& expected, const char* what, time_t at) {
  EXPECT_EQ(value.GetYear(), expected.tm_year + 1900) << what << " at " << at;
  EXPECT_EQ(value.GetMonth(), expected.tm_mon + 1) << what << " at " << at;
  EXPECT_EQ(value.GetDay(), expected.tm_mday) << what << " at " << at;
  EXPECT_EQ(value.GetHour(), expected.tm_hour) << what << " at " << at;
  EXPECT_EQ(value.GetMinute(), expected.tm_min) << what << " at " << at;
  EXPECT_EQ(value.GetSecond(), expected.tm_sec) << what << " at " << at;
  EXPECT_EQ(value.GetWeekday(), expected.tm_wday) << what << " at " << at;
}

// Every 20 minutes of a year with both daylight-saving changes, in zones east
// and west of UTC: fields read as UTC name the instant timegm names (also when
// they fall into a local gap), conversions keep the instant, and adding time
// to a local value moves the instant by exactly that much.
class DateTimeSweep : public testing::TestWithParam<const char*> {};

TEST_P(DateTimeSweep, AgreesWithTheCLibraryOverAYear) {
  ScopedTimeZone zone(GetParam());
  const time_t start = Utc(2024, 1, 1, 0, 0, 0);
  const time_t end = Utc(2025, 1, 1, 0, 0, 0);
  int failures = 0;
  for (time_t t = start; t < end && failures == 0; t += 20 * 60 + 7) {
    struct tm utcFields, localFields;
    gmtime_r(&t, &utcFields);
    localtime_r(&t, &localFields);

    const DateTime utc(DateTime::kUtc, utcFields.tm_year + 1900, utcFields.tm_mon + 1, utcFields.tm_mday,
                       utcFields.tm_hour, utcFields.tm_min, utcFields.tm_sec, 250);
    ASSERT_TRUE(utc.IsValid()) << t;
    EXPECT_EQ(utc.GetTime(), timegm(&utcFields)) << t;

    const DateTime local = utc.ToLocal();
    EXPECT_EQ(local.GetKind(), DateTime::kLocal);
    EXPECT_EQ(local.GetTime(), t);
    EXPECT_EQ(local.GetMilliseconds(), 250);
    EXPECT_EQ(local.IsDaylightSaving(), localFields.tm_isdst > 0) << t;
    ExpectReading(local, localFields, "ToLocal", t);
    EXPECT_EQ(local.ToUtc().GetTime(), t);
    ExpectReading(local.ToUtc(), utcFields, "ToUtc", t);

    DateTime later = local;
    later.AddHours(1);
    EXPECT_EQ(later.GetTime(), t + 3600) << t;
    DateTime earlier = local;
    earlier.AddMinutes(-90);
    EXPECT_EQ(earlier.GetTime(), t - 5400) << t;
    struct tm earlierFields;
    const time_t earlierTime = t - 5400;
    localtime_r(&earlierTime, &earlierFields);
    ExpectReading(earlier, earlierFields, "AddMinutes", t);
    failures = HasFailure() ? 1 : 0;
  }
}

INSTANTIATE_TEST_SUITE_P(Zones, DateTimeSweep, testing::Values("Europe/Berlin", "America/New_York"));

TEST(DateTime, AddHoursAcrossTheEndOfDaylightSavingTimeIsElapsedTime) {
  ScopedTimeZone zone("Europe/Berlin");
  // 00:30 UTC is 02:30 summer time; an hour later the clock reads 02:30 again.
  DateTime value = DateTime(DateTime::kUtc, 2024, 10, 27, 0, 30, 0, 0).ToLocal();
  ASSERT_TRUE(value.IsDaylightSaving());
  value.AddHours(1);
  EXPECT_EQ(value.GetTime(), Utc(2024, 10, 27, 1, 30, 0));
  EXPECT_EQ(value.GetHour(), 2);
  EXPECT_EQ(value.GetMinute(), 30);
  EXPECT_FALSE(value.IsDaylightSaving());
}

TEST(DateTime, UtcFieldsInsideALocalGap) {
  ScopedTimeZone zone("Europe/Berlin");
  // 02:30 does not exist on Berlin's clocks that day; as UTC it is an
  // ordinary time.
  const DateTime value(DateTime::kUtc, 2024, 3, 31, 2, 30, 0, 0);
  EXPECT_EQ(value.GetTime(), Utc(2024, 3, 31, 2, 30, 0));
  EXPECT_EQ(value.GetHour(), 2);
}

TEST(DateTime, FieldsCarryOver) {
  const DateTime value(DateTime::kUtc, 2023, 13, 32, 24, 60, 60, 1500);
  EXPECT_EQ(value.GetTime(), Utc(2024, 2, 2, 1, 1, 1));
  EXPECT_EQ(value.GetMilliseconds(), 500);
  const DateTime back(DateTime::kUtc, 2024, 3, 1, 0, 0, 0, -1);
  EXPECT_EQ(back.GetTime(), Utc(2024, 2, 29, 23, 59, 59));
  EXPECT_EQ(back.GetMilliseconds(), 999);
  EXPECT_EQ(back.GetDay(), 29);
  EXPECT_EQ(back.GetWeekday(), 4);
}

TEST(DateTime, TheSecondBeforeTheEpochIsValid) {
  const DateTime value(DateTime::kUtc, 1969, 12, 31, 23, 59, 59, 0);
  EXPECT_TRUE(value.IsValid());
  EXPECT_EQ(value.GetTime(), -1);
}

TEST(DateTime, InvalidValues) {
  const DateTime none;
  EXPECT_FALSE(none.IsValid());
  EXPECT_EQ(none.GetKind(), DateTime::kLocal);
  EXPECT_EQ(none.GetTime(), 0);
  EXPECT_FALSE(none.IsDaylightSaving());
  EXPECT_FALSE(none.ToUtc().IsValid());
  EXPECT_EQ(none.ToUtc().GetKind(), DateTime::kUtc);

  // The year after carrying the days no longer fits the broken-down time.
  const DateTime tooLate(DateTime::kUtc, INT_MAX, 12, INT_MAX, 0, 0, 0, 0);
  EXPECT_FALSE(tooLate.IsValid());
  EXPECT_EQ(tooLate.GetTime(), 0);
  EXPECT_FALSE(DateTime(DateTime::kUtc, INT_MIN, 1, 1, 0, 0, 0, 0).IsValid());
  EXPECT_FALSE(DateTime(DateTime::kLocal, 2024, 1, 1, 0, 0, INT_MAX, 1000).IsValid());

  DateTime value(DateTime::kUtc, 2024, 3, 5, 7, 8, 9, 0);
  value.AddHours(int64_t{1} << 32);
  EXPECT_FALSE(value.IsValid());
  value.AddMinutes(1);
  EXPECT_FALSE(value.IsValid());

  DateTime ok(DateTime::kUtc, 2024, 3, 5, 7, 8, 9, 0);
  ok.AddHours(INT32_MAX);
  EXPECT_EQ(ok.GetTime(), Utc(2024, 3, 5, 7, 8, 9) + int64_t{INT32_MAX} * 3600);
}

TEST(DateTime, DifferenceMs) {
  const DateTime a(DateTime::kUtc, 2024, 3, 5, 7, 8, 9, 45);
  const DateTime b(DateTime::kUtc, 2024, 3, 5, 7, 8, 8, 900);
  EXPECT_EQ(DateTime::DifferenceMs(a, b), 145);
  EXPECT_EQ(DateTime::DifferenceMs(b, a), -145);
  // Kind does not matter: both name instants.
  EXPECT_EQ(DateTime::DifferenceMs(a.ToLocal(), a), 0);
}

// The clock Now reads. time() is no bound for it: it reads a coarser clock,
// which may still show the previous second.
time_t ClockSeconds() {
  timeval now;
  gettimeofday(&now, nullptr);
  return now.tv_sec;
}

TEST(DateTime, NowReadsTheClock) {
  const time_t before = ClockSeconds();
  const DateTime utc = DateTime::NowUtc();
  const DateTime local = DateTime::NowLocal();
  const time_t after = ClockSeconds();
  ASSERT_TRUE(utc.IsValid());
  ASSERT_TRUE(local.IsValid());
  EXPECT_EQ(utc.GetKind(), DateTime::kUtc);
  EXPECT_EQ(local.GetKind(), DateTime::kLocal);
  EXPECT_GE(utc.GetTime(), before);
  EXPECT_LE(local.GetTime(), after);
  EXPECT_LT(utc.GetMilliseconds(), 1000);
}

}  // namespace
}  // namespace Common
