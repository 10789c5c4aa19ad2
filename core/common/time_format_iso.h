// Common::TimeFormatISO: ISO 8601 dates and times, the form of listing times
// and of the version-4 signature date.
//
//   date      2024-03-05 (parsed also as 20240305 or 240305)
//   time      07:08:09[.045][Z|+01:00] (parsed also as 070809[.045][Z|+0100])
//   both      date "T" time (parsed also with a blank for the "T")
//
// A time without a zone is local time; one with a zone is returned as the
// same instant in local time. Two-digit years 69-99 are 1969-1999, 00-68 are
// 2000-2068.
#pragma once

#include "core/common/time_format.h"

namespace Common {

class TimeFormatISO : public TimeFormat {
 public:
  enum Part : uint32_t { kDate = 0, kTime = 1, kDateAndTime = 2 };
  enum ZoneMode : uint32_t { kWithZone = 0, kNoZone = 1 };

  // `part`: kDate, kTime, any other value both. `zoneMode` kNoZone writes no
  // zone designator, any other value writes one ("Z" for UTC values, else the
  // offset of the local reading, "+01:00"). `withMilliseconds` non-zero
  // writes ".045" after the seconds.
  TimeFormatISO(uint32_t part, uint32_t zoneMode, uint32_t withMilliseconds)
      : part_(part), zoneMode_(zoneMode), withMilliseconds_(withMilliseconds) {}

  // Writes the value's reading in its own kind.
  uint32_t Format(const DateTime& value, std::u16string& out) const override;
  // kDate: the date at 00:00 in `value`'s kind. kTime: the time on the date
  // `value` already holds. Both: a date and a time, written both in the basic
  // form or both in the extended form.
  int32_t Parse(std::u16string_view text, DateTime& value) const override;

 private:
  uint32_t part_;
  uint32_t zoneMode_;
  uint32_t withMilliseconds_;
};

}  // namespace Common
