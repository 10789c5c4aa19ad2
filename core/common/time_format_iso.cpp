#include "core/common/time_format_iso.h"

#include <cstdio>
#include <cstdlib>

#include "core/common/text_conversion.h"
#include "core/common/time_text.h"

namespace Common {
namespace {

using TimeText::IsDigit;

// The offset of the value's reading from UTC in minutes. Taken from the
// local reading of the instant itself: rebuilding the UTC reading's fields as
// local time lands on the wrong side of a daylight-saving change for the hours
// around it.
long OffsetMinutes(const DateTime& value) {
  if (value.GetKind() == DateTime::kUtc) return 0;
  const time_t time = value.GetTime();
  struct tm local;
  if (!localtime_r(&time, &local)) return 0;
  return local.tm_gmtoff / 60;
}

// Reads two digits at `at`, moving past them.
bool ReadTwoDigits(std::string_view text, size_t& at, int& value) {
  if (at + 2 > text.size() || !IsDigit(text[at]) || !IsDigit(text[at + 1])) return false;
  value = (text[at] - '0') * 10 + (text[at + 1] - '0');
  at += 2;
  return true;
}

bool Expect(std::string_view text, size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

int DigitsValue(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

// YYYY-MM-DD, YYYYMMDD or YYMMDD: `value` becomes that date at midnight in
// its own kind.
bool ParseDate(std::string_view text, DateTime& value) {
  if (text.size() != 6 && text.size() != 8 && text.size() != 10) return false;
  if (text.size() == 10 && (text[4] != '-' || text[7] != '-')) return false;
  std::string digits;
  for (char c : text) {
    if (c == '-') continue;
    if (!IsDigit(c)) return false;
    digits.push_back(c);
  }
  int year;
  std::string_view rest(digits);
  if (digits.size() == 8) {
    year = DigitsValue(rest.substr(0, 4));
    rest.remove_prefix(4);
  } else if (digits.size() == 6) {
    year = DigitsValue(rest.substr(0, 2));
    year += year >= 69 ? 1900 : 2000;
    rest.remove_prefix(2);
  } else {
    return false;
  }
  const DateTime date(value.GetKind(), year, DigitsValue(rest.substr(0, 2)), DigitsValue(rest.substr(2, 2)), 0, 0, 0,
                      0);
  if (!date.IsValid()) return false;
  value = date;
  return true;
}

// hh:mm:ss[.fff][zone] or hhmmss[.fff][zone] on the date `value` holds.
bool ParseTime(std::string_view text, DateTime& value) {
  size_t at = 0;
  int hour, minute, second;
  if (!ReadTwoDigits(text, at, hour)) return false;
  const bool extended = at < text.size() && text[at] == ':';
  if (extended) ++at;
  if (!ReadTwoDigits(text, at, minute)) return false;
  if (extended && !Expect(text, at, ':')) return false;
  if (!ReadTwoDigits(text, at, second)) return false;

  int milliseconds = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    if (at >= text.size() || !IsDigit(text[at])) return false;
    int scale = 100;
    for (; at < text.size() && IsDigit(text[at]); ++at, scale /= 10) milliseconds += (text[at] - '0') * scale;
  }

  const int year = value.GetYear(), month = value.GetMonth(), day = value.GetDay();
  if (at == text.size()) {
    const DateTime local(DateTime::kLocal, year, month, day, hour, minute, second, milliseconds);
    if (!local.IsValid()) return false;
    value = local;
    return true;
  }

  DateTime utc(DateTime::kUtc, year, month, day, hour, minute, second, milliseconds);
  const char designator = text[at++];
  if (designator == 'Z') {
    if (at != text.size()) return false;
  } else if (designator == '+' || designator == '-') {
    int zoneHours, zoneMinutes;
    if (!ReadTwoDigits(text, at, zoneHours)) return false;
    if (extended && !Expect(text, at, ':')) return false;
    if (!ReadTwoDigits(text, at, zoneMinutes)) return false;
    // A zone ahead of UTC reads later than UTC: step back to reach UTC.
    const int sign = designator == '+' ? -1 : 1;
    utc.AddMinutes(sign * zoneMinutes);
    utc.AddHours(sign * zoneHours);
  } else {
    return false;
  }
  const DateTime local = utc.ToLocal();
  if (!local.IsValid()) return false;
  value = local;
  return true;
}

}  // namespace

uint32_t TimeFormatISO::Format(const DateTime& value, std::u16string& out) const {
  if (!value.IsValid()) return 0;
  std::string text;
  char field[48];
  if (part_ != kTime) {
    snprintf(field, sizeof field, "%4d-%02d-%02d", value.GetYear(), value.GetMonth(), value.GetDay());
    text += field;
  }
  if (part_ != kDate && part_ != kTime) text += 'T';
  if (part_ != kDate) {
    snprintf(field, sizeof field, "%02d:%02d:%02d", value.GetHour(), value.GetMinute(), value.GetSecond());
    text += field;
    if (withMilliseconds_) {
      snprintf(field, sizeof field, ".%03d", static_cast<int>(value.GetMilliseconds()));
      text += field;
    }
    if (zoneMode_ != kNoZone) {
      const long offset = OffsetMinutes(value);
      if (offset == 0) {
        text += 'Z';
      } else {
        snprintf(field, sizeof field, "%c%02ld:%02ld", offset > 0 ? '+' : '-', labs(offset) / 60, labs(offset) % 60);
        text += field;
      }
    }
  }
  out = WidenToUtf16(text);
  return static_cast<uint32_t>(out.size());
}

int32_t TimeFormatISO::Parse(std::u16string_view wide, DateTime& value) const {
  std::string text;
  if (!TimeText::Narrow(wide, text)) return -1;
  DateTime result = value;
  bool parsed;
  if (part_ == kDate) {
    parsed = ParseDate(text, result);
  } else if (part_ == kTime) {
    parsed = ParseTime(text, result);
  } else {
    const size_t t = text.find('T');
    const size_t blank = text.find(' ');
    if ((t == std::string::npos) == (blank == std::string::npos)) return -1;
    const size_t separator = t != std::string::npos ? t : blank;
    if (separator != 8 && separator != 10) return -1;
    const std::string_view date = std::string_view(text).substr(0, separator);
    const std::string_view time = std::string_view(text).substr(separator + 1);
    // Both halves in the basic form or both in the extended form. Looking at
    // each half alone keeps the minus of a zone ("070809-0500") from counting
    // as a date's dash.
    const bool dashes = date.find('-') != std::string_view::npos;
    const bool colons = time.find(':') != std::string_view::npos;
    if (dashes != colons) return -1;
    parsed = ParseDate(date, result) && ParseTime(time, result);
  }
  if (!parsed) return -1;
  value = result;
  return 0;
}

}  // namespace Common
