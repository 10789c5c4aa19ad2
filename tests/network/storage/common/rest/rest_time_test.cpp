#include "core/network/storage/common/rest/rest_time.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/scoped_time_zone.h"

namespace Network::Storage {
namespace {

// What GNU date prints for a command line, without the line break.
std::string RunDate(const std::string& arguments) {
  std::string out;
  FILE* pipe = popen(("LC_ALL=C TZ=Europe/Berlin date " + arguments).c_str(), "r");
  if (!pipe) return out;
  char buffer[128];
  while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
  pclose(pipe);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// date -R writes the zone as "+0000" where the Date header says "GMT".
std::string DateHeaderOf(std::string rfc5322) {
  const std::string zone = " +0000";
  if (rfc5322.size() > zone.size() && rfc5322.ends_with(zone))
    rfc5322.replace(rfc5322.size() - zone.size(), zone.size(), " GMT");
  return rfc5322;
}

Common::DateTime AtSecond(int64_t seconds) {
  // Fields out of range carry over: day 1 + n is n days later.
  return Common::DateTime(Common::DateTime::kUtc, 1970, 1, 1 + static_cast<int>(seconds / 86400), 0,
                          0, static_cast<int>(seconds % 86400), 0);
}

// The time texts are UTC whatever the local zone is.
class RestTimeTest : public ::testing::Test {
 private:
  ScopedTimeZone zone_{"Europe/Berlin"};
};

TEST_F(RestTimeTest, FixedInstantsMatchGnuDate) {
  const int64_t instants[] = {
      0,           // the epoch
      951782400,   // 2000-02-29 00:00:00
      1709251147,  // 2024-02-29 23:59:07
      1711846800,  // 2024-03-31 01:00:00, when Berlin moves its clocks
      1735689599,  // 2024-12-31 23:59:59
      4102444800,  // 2100-01-01 00:00:00, no leap day that year
  };
  for (int64_t t : instants) {
    const std::string at = "-d @" + std::to_string(t) + " ";
    const Common::DateTime time = AtSecond(t);
    EXPECT_EQ(FormatTimeIso(time), RunDate("-u " + at + "+%Y%m%dT%H%M%SZ")) << t;
    EXPECT_EQ(FormatTimeRfc1123(time), DateHeaderOf(RunDate("-u -R " + at))) << t;
    // The same instant read in local time writes the same UTC texts.
    EXPECT_EQ(FormatTimeIso(time.ToLocal()), FormatTimeIso(time)) << t;
    EXPECT_EQ(FormatTimeRfc1123(time.ToLocal()), FormatTimeRfc1123(time)) << t;
  }
  EXPECT_EQ(FormatTimeIso(AtSecond(1709251147)), "20240229T235907Z");
}

TEST_F(RestTimeTest, CurrentTimeLiesBetweenTwoReadingsOfGnuDate) {
  const std::string isoBefore = RunDate("-u +%Y%m%dT%H%M%SZ");
  const std::string rfcBefore = RunDate("-u -R");
  const std::string iso = GetCurrentTimeIso();
  const std::string rfc = GetCurrentTimeRfc1123();
  const std::string isoAfter = RunDate("-u +%Y%m%dT%H%M%SZ");
  const std::string rfcAfter = RunDate("-u -R");

  ASSERT_EQ(iso.size(), 16u);
  EXPECT_LE(isoBefore, iso);  // fixed-width digits compare as times
  EXPECT_LE(iso, isoAfter);

  const uint64_t before = ParseRfc1123Time(rfcBefore);
  const uint64_t after = ParseRfc1123Time(rfcAfter);
  const uint64_t now = ParseRfc1123Time(rfc);
  ASSERT_NE(before, 0u);
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
  if (now == before) EXPECT_EQ(rfc, DateHeaderOf(rfcBefore));
  if (now == after) EXPECT_EQ(rfc, DateHeaderOf(rfcAfter));
}

TEST_F(RestTimeTest, ParseIsoTime) {
  EXPECT_EQ(ParseIsoTime(u"2009-10-12T17:50:30.000Z"), 1255369830000u);
  EXPECT_EQ(ParseIsoTime(u"2009-10-12T17:50:30.999Z"), 1255369830000u);  // fraction dropped
  EXPECT_EQ(ParseIsoTime(u"2009-10-12T17:50:30Z"), 1255369830000u);
  EXPECT_EQ(ParseIsoTime(u"2009-10-12T19:50:30+02:00"), 1255369830000u);
  EXPECT_EQ(ParseIsoTime(u"20091012T175030Z"), 1255369830000u);
  EXPECT_EQ(ParseIsoTime(u""), 0u);
  EXPECT_EQ(ParseIsoTime(u"yesterday"), 0u);
  EXPECT_EQ(ParseIsoTime(u"1969-12-31T23:59:59Z"), 0u);
}

TEST_F(RestTimeTest, ParseRfc1123Time) {
  EXPECT_EQ(ParseRfc1123Time("Mon, 12 Oct 2009 17:50:30 GMT"), 1255369830000u);
  EXPECT_EQ(ParseRfc1123Time(RunDate("-u -R -d @1255369830")), 1255369830000u);
  EXPECT_EQ(ParseRfc1123Time(""), 0u);
  EXPECT_EQ(ParseRfc1123Time("Mon, 12 Oct 2009 17:50:30"), 0u);  // no zone
  EXPECT_EQ(ParseRfc1123Time("Mon, 12 Oct 2009 17:50:30 GMT\xC3\xA9"), 0u);
}

}  // namespace
}  // namespace Network::Storage
