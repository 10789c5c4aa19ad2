/*
 * Writes and reads the HTTP date form. Format converts the value to UTC and fills a fixed pattern
 * from the shared abbreviation tables. Parse narrows the text to ASCII, splits it at blanks and
 * consumes the pieces strictly in order through a cursor, each local helper checking one field.
 * The zone's offset is then applied to a UTC value built from the fields, and the result is
 * returned in local time.
 */
#include "core/common/time_format_rfc1123.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/common/string_split.h"
#include "core/common/text_conversion.h"
#include "core/common/time_text.h"

namespace Common {
namespace {

// One zone name and the minutes to add to a reading in that zone to reach UTC; EST's 300 puts it
// five hours behind.
struct NamedZone {
  const char* name;
  int minutesToUtc;
};

constexpr NamedZone kNamedZones[] = {
    {"UTC", 0},   {"GMT", 0},   {"Z", 0},     {"EST", 300}, {"EDT", 240}, {"CST", 360}, {"CDT", 300},
    {"MST", 420}, {"MDT", 360}, {"PST", 480}, {"PDT", 420}, {"A", 60},    {"M", 720},   {"N", -60},
    {"Y", -720},
};

// Index of the abbreviation that `piece` starts with, or -1.
int FindAbbreviation(const std::string& piece, const char* const* names, int count) {
  // Only the first three characters are compared, case-sensitively, so "Tue," and "Tuesday" both
  // give index 2.
  if (piece.size() < 3) return -1;
  for (int i = 0; i < count; ++i) {
    if (piece.compare(0, 3, names[i]) == 0) return i;
  }
  return -1;
}

// A positive decimal number that fits an int field; 0 means no number.
int ReadCount(const std::string& piece) {
  // strtoul stops at the first non-digit, so "05x" reads as 5; a minus sign wraps to a huge value,
  // which the INT_MAX check turns into 0.
  const unsigned long value = strtoul(piece.c_str(), nullptr, 10);
  return value > INT_MAX ? 0 : static_cast<int>(value);
}

// "H:M:S" with each field in 0..limit; text after the seconds is ignored.
bool ReadClock(const std::string& piece, int& hour, int& minute, int& second) {
  int* const fields[] = {&hour, &minute, &second};
  // Each limit is checked as digits are added, so "7:8:9" passes but "24:00:00" and a second of 60
  // fail at their last digit.
  const int limits[] = {23, 59, 59};
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0 && (at >= piece.size() || piece[at++] != ':')) return false;
    if (at >= piece.size() || !TimeText::IsDigit(piece[at])) return false;
    int value = 0;
    for (; at < piece.size() && TimeText::IsDigit(piece[at]); ++at) {
      value = value * 10 + (piece[at] - '0');
      if (value > limits[i]) return false;
    }
    *fields[i] = value;
  }
  return true;
}

// The minutes to add to the fields to reach UTC.
bool ReadZone(const std::string& zone, int& minutesToUtc) {
  if (zone.empty()) {
    minutesToUtc = 0;
    return true;
  }
  const char first = zone[0];
  if (first == '+' || first == '-' || TimeText::IsDigit(first)) {
    // An unsigned zone's digits start at 0, a signed one's at 1; characters after the four digits
    // are not looked at.
    const size_t at = TimeText::IsDigit(first) ? 0 : 1;
    if (zone.size() < at + 4) return false;
    for (size_t i = at; i < at + 4; ++i) {
      if (!TimeText::IsDigit(zone[i])) return false;
    }
    // For "-0500": hours 5, minutes 0, so minutesToUtc is +300 and 12:00 becomes 17:00 UTC.
    const int hours = (zone[at] - '0') * 10 + (zone[at + 1] - '0');
    const int minutes = (zone[at + 2] - '0') * 10 + (zone[at + 3] - '0');
    // An unsigned offset is east of UTC, as a signed one with '+'.
    minutesToUtc = (first == '-' ? 1 : -1) * (hours * 60 + minutes);
    return true;
  }
  for (const NamedZone& named : kNamedZones) {
    if (zone == named.name) {
      minutesToUtc = named.minutesToUtc;
      return true;
    }
  }
  return false;
}

}  // namespace

uint32_t TimeFormatRFC1123::Format(const DateTime& value, std::u16string& out) const {
  if (!value.IsValid()) return 0;
  // The text always names GMT, so the fields come from the UTC reading; GetMonth counts from 1,
  // hence the minus one when indexing.
  const DateTime utc = value.ToUtc();
  if (!utc.IsValid()) return 0;
  char text[64];
  snprintf(text, sizeof text, "%s, %02d %s %d %02d:%02d:%02d GMT", kWeekdayAbbreviations[utc.GetWeekday()],
           utc.GetDay(), kMonthAbbreviations[utc.GetMonth() - 1], utc.GetYear(), utc.GetHour(), utc.GetMinute(),
           utc.GetSecond());
  out = WidenToUtf16(text);
  return static_cast<uint32_t>(out.size());
}

int32_t TimeFormatRFC1123::Parse(std::u16string_view wide, DateTime& value) const {
  std::string text;
  if (!TimeText::Narrow(wide, text)) return -1;
  std::vector<std::string> pieces;
  SplitString(text, ' ', pieces);

  size_t next = 0;
  auto take = [&](std::string& piece) {
    if (next >= pieces.size()) return false;
    piece = pieces[next++];
    return true;
  };

  std::string piece;
  // Only a first piece with a comma counts as a weekday; "Tue 05 Mar ..." reads "Tue" as the day
  // and fails.
  if (pieces[0].find(',') != std::string::npos) {
    if (FindAbbreviation(pieces[0], kWeekdayAbbreviations, 7) < 0) return -1;
    ++next;
  }

  if (!take(piece)) return -1;
  const int day = ReadCount(piece);
  if (day == 0) return -1;

  if (!take(piece)) return -1;
  const int month = FindAbbreviation(piece, kMonthAbbreviations, 12);
  if (month < 0) return -1;

  if (!take(piece)) return -1;
  int year = ReadCount(piece);
  if (year == 0) return -1;
  // 24 becomes 2024 and 69 becomes 1969; 0 was already refused, and years of 100 and up stay as
  // written.
  if (year <= 99) year += year >= 69 ? 1900 : 2000;

  if (!take(piece)) return -1;
  int hour, minute, second;
  if (!ReadClock(piece, hour, minute, second)) return -1;

  int minutesToUtc;
  // A missing zone fails at take; any piece after the zone fails the count check.
  if (!take(piece) || next != pieces.size() || !ReadZone(piece, minutesToUtc)) return -1;

  // The month index counts from 0; adding minutesToUtc moves the fields from the stated zone to
  // UTC.
  DateTime utc(DateTime::kUtc, year, month + 1, day, hour, minute, second, 0);
  utc.AddMinutes(minutesToUtc);
  const DateTime local = utc.ToLocal();
  if (!local.IsValid()) return -1;
  value = local;
  return 0;
}

}  // namespace Common
