// Common::DateTime: an instant with its reading in local time or UTC.
//
// A value holds the instant (seconds since 1970-01-01 00:00 UTC plus
// milliseconds) and its broken-down reading in its own kind. Values built from
// fields are normalised: fields out of range carry over (month 13 is January
// of the next year, second 60 the next minute). A value that cannot be
// normalised is invalid; its time reads as 0.
//
// Local readings follow the process's time zone (TZ) at the moment a value is
// built or converted.
#pragma once

#include <cstdint>
#include <ctime>

namespace Common {

class DateTime {
 public:
  enum Kind : int32_t { kLocal = 1, kUtc = 2 };

  // An invalid local value.
  DateTime() noexcept : DateTime(kLocal) {}
  // An invalid value of `kind`; its fields read 1970-01-01 00:00:00.000.
  explicit DateTime(Kind kind) noexcept;
  // Month 1-12. The fields are read in `kind` and normalised.
  DateTime(Kind kind, int year, int month, int day, int hour, int minute, int second,
           int64_t milliseconds) noexcept;

  // Replaces the value by these fields read in the value's kind. Milliseconds
  // outside 0-999 carry into the seconds. Local fields that name no instant
  // (inside a daylight-saving gap) or two (inside the repeated hour) are
  // resolved the way mktime resolves them.
  void SetFields(int year, int month, int day, int hour, int minute, int second,
                 int64_t milliseconds) noexcept;

  static DateTime NowLocal() noexcept;
  static DateTime NowUtc() noexcept;

  // The same instant read in the other kind; an invalid value stays invalid.
  DateTime ToLocal() const noexcept { return ToKind(kLocal); }
  DateTime ToUtc() const noexcept { return ToKind(kUtc); }

  // Move the instant by elapsed time, in either kind: one hour added across
  // a daylight-saving change is 3600 seconds later, whatever the local clock
  // reads. More hours than fit in 32 bits make the value invalid.
  void AddMinutes(int32_t minutes) noexcept;
  void AddHours(int64_t hours) noexcept;

  // The reading in the value's own kind.
  int GetYear() const noexcept { return fields_.tm_year + 1900; }
  int GetMonth() const noexcept { return fields_.tm_mon + 1; }
  int GetDay() const noexcept { return fields_.tm_mday; }
  int GetHour() const noexcept { return fields_.tm_hour; }
  int GetMinute() const noexcept { return fields_.tm_min; }
  int GetSecond() const noexcept { return fields_.tm_sec; }
  int GetWeekday() const noexcept { return fields_.tm_wday; }  // 0 = Sunday
  int64_t GetMilliseconds() const noexcept { return milliseconds_; }
  Kind GetKind() const noexcept { return kind_; }

  bool IsValid() const noexcept { return valid_; }
  // Seconds since the epoch; 0 when invalid.
  time_t GetTime() const noexcept { return valid_ ? time_ : 0; }
  // Valid, and the instant falls in daylight-saving time locally.
  bool IsDaylightSaving() const noexcept;

  // a - b in milliseconds (saturating at the ends of the 64-bit range).
  static int64_t DifferenceMs(const DateTime& a, const DateTime& b) noexcept;

 private:
  static DateTime Now(Kind kind) noexcept;
  // The reading of an instant (milliseconds 0-999); invalid when the instant
  // has no reading.
  static DateTime FromTime(Kind kind, time_t time, int64_t milliseconds) noexcept;
  DateTime ToKind(Kind kind) const noexcept;
  // Sets the instant and fills the reading from it.
  void SetInstant(time_t time, int64_t milliseconds) noexcept;
  void MakeInvalid() noexcept;

  struct tm fields_;
  time_t time_;
  int64_t milliseconds_;
  Kind kind_;
  bool valid_;
};

}  // namespace Common
