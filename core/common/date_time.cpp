/*
 * Converts between broken-down fields and instants with the C library: timegm or mktime turn
 * fields into seconds, and gmtime_r or localtime_r turn seconds back into fields. SetFields
 * carries milliseconds into the seconds, finds the instant through ToInstant, then hands it to
 * SetInstant, which refills every field from that instant, so a valid value holds the library's
 * normalised reading. FromTime, ToKind and the Add methods also reach SetInstant for valid
 * results. Every failure goes through MakeInvalid, which resets the value to the epoch reading.
 */
#include "core/common/date_time.h"

#include <sys/time.h>

#include <climits>

namespace Common {
namespace {

// Reads broken-down fields as an instant of `kind`. UTC fields go through
// timegm: correcting mktime by the local-minus-UTC difference is an hour off
// when the fields fall into a local daylight-saving gap.
time_t FieldsToTime(struct tm fields, DateTime::Kind kind) {
  return kind == DateTime::kUtc ? timegm(&fields) : mktime(&fields);
}

// Both calls answer -1 for failure and for 1969-12-31 23:59:59 UTC alike;
// the second before tells them apart.
bool ToInstant(const struct tm& fields, DateTime::Kind kind, time_t& time) {
  time = FieldsToTime(fields, kind);
  if (time != -1) return true;
  struct tm probe = fields;
  // At tm_sec INT_MIN the probe cannot step down, so it steps up, where an instant of -1 reads as
  // 0.
  const bool down = probe.tm_sec > INT_MIN;
  probe.tm_sec += down ? -1 : 1;
  // Example: 1969-12-31 23:59:59 UTC gives -1, and the probe at 23:59:58 gives -2, so the instant
  // is real; a true failure answers -1 to the probe as well.
  return FieldsToTime(probe, kind) == (down ? -2 : 0);
}

bool Breakdown(time_t time, DateTime::Kind kind, struct tm& fields) {
  return (kind == DateTime::kUtc ? gmtime_r(&time, &fields) : localtime_r(&time, &fields)) != nullptr;
}

// Rounds toward minus infinity: FloorDiv(-1500, 1000) is -1 from the division, less 1 because the
// remainder is nonzero and the signs differ, giving -2.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

}  // namespace

DateTime::DateTime(Kind kind) noexcept : fields_{}, time_(0), milliseconds_(0), kind_(kind), valid_(false) {
  MakeInvalid();
}

DateTime::DateTime(Kind kind, int year, int month, int day, int hour, int minute, int second,
                   int64_t milliseconds) noexcept
    : DateTime(kind) {
  SetFields(year, month, day, hour, minute, second, milliseconds);
}

void DateTime::SetFields(int year, int month, int day, int hour, int minute, int second,
                         int64_t milliseconds) noexcept {
  const int64_t carry = FloorDiv(milliseconds, 1000);
  const int64_t seconds = second + carry;
  // year - 1900 would overflow int below INT_MIN + 1900, and the carried seconds must fit tm_sec.
  if (year < INT_MIN + 1900 || seconds < INT_MIN || seconds > INT_MAX) {
    MakeInvalid();
    return;
  }
  struct tm fields {};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = static_cast<int>(seconds);
  fields.tm_wday = -1;
  fields.tm_yday = -1;
  // -1 lets mktime decide itself whether daylight saving applies to these fields.
  fields.tm_isdst = -1;
  time_t time;
  if (!ToInstant(fields, kind_, time)) {
    MakeInvalid();
    return;
  }
  SetInstant(time, milliseconds - carry * 1000);
}

void DateTime::SetInstant(time_t time, int64_t milliseconds) noexcept {
  struct tm fields;
  // Fails when the instant's year does not fit in the int of struct tm.
  if (!Breakdown(time, kind_, fields)) {
    MakeInvalid();
    return;
  }
  fields_ = fields;
  time_ = time;
  milliseconds_ = milliseconds;
  valid_ = true;
}

void DateTime::MakeInvalid() noexcept {
  // The epoch reading, 1970-01-01 00:00:00; the epoch fell on a Thursday, so tm_wday is 4.
  fields_ = tm{};
  fields_.tm_year = 70;
  fields_.tm_mday = 1;
  fields_.tm_wday = 4;
  time_ = 0;
  milliseconds_ = 0;
  valid_ = false;
}

namespace {

// The clock in seconds and milliseconds; -1 seconds when there is none.
void CurrentTime(time_t& seconds, int64_t& milliseconds) {
  struct timeval now;
  if (gettimeofday(&now, nullptr) == 0) {
    seconds = now.tv_sec;
    milliseconds = now.tv_usec / 1000;
  } else {
    // time() answers -1 when there is no clock, and Now then returns an invalid value.
    seconds = time(nullptr);
    milliseconds = 0;
  }
}

}  // namespace

DateTime DateTime::NowLocal() noexcept { return Now(kLocal); }
DateTime DateTime::NowUtc() noexcept { return Now(kUtc); }

DateTime DateTime::Now(Kind kind) noexcept {
  time_t seconds;
  int64_t milliseconds;
  CurrentTime(seconds, milliseconds);
  if (seconds == -1) return DateTime(kind);
  return FromTime(kind, seconds, milliseconds);
}

DateTime DateTime::FromTime(Kind kind, time_t time, int64_t milliseconds) noexcept {
  DateTime result(kind);
  result.SetInstant(time, milliseconds);
  return result;
}

DateTime DateTime::ToKind(Kind kind) const noexcept {
  if (!valid_) return DateTime(kind);
  // Same kind: a copy, with no conversion through the C library.
  if (kind == kind_) return *this;
  return FromTime(kind, time_, milliseconds_);
}

void DateTime::AddMinutes(int32_t minutes) noexcept {
  // Works on the instant and then rereads the fields, so a local reading moves across a
  // daylight-saving change as the header describes.
  if (valid_) SetInstant(time_ + static_cast<time_t>(minutes) * 60, milliseconds_);
}

void DateTime::AddHours(int64_t hours) noexcept {
  // Out of range makes even a valid value invalid, before the valid_ check.
  if (hours < INT32_MIN || hours > INT32_MAX) {
    MakeInvalid();
    return;
  }
  if (valid_) SetInstant(time_ + static_cast<time_t>(hours) * 3600, milliseconds_);
}

bool DateTime::IsDaylightSaving() const noexcept {
  if (!valid_) return false;
  if (kind_ == kLocal) return fields_.tm_isdst > 0;
  struct tm local;
  // A UTC value asks the local reading of the same instant.
  return Breakdown(time_, kLocal, local) && local.tm_isdst > 0;
}

int64_t DateTime::DifferenceMs(const DateTime& a, const DateTime& b) noexcept {
  // 128-bit so that seconds times 1000 cannot overflow before the result is clamped to the 64-bit
  // range.
  const __int128 difference =
      (static_cast<__int128>(a.time_) - b.time_) * 1000 + a.milliseconds_ - b.milliseconds_;
  if (difference > INT64_MAX) return INT64_MAX;
  if (difference < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(difference);
}

}  // namespace Common
