// Common::TimeFormatRFC1123: the HTTP date form of the "Date" and
// "Last-Modified" headers, "Tue, 05 Mar 2024 07:08:09 GMT".
#pragma once

#include "core/common/time_format.h"

namespace Common {

class TimeFormatRFC1123 : public TimeFormat {
 public:
  // Writes the value's UTC reading, always with "GMT".
  uint32_t Format(const DateTime& value, std::u16string& out) const override;
  // Reads "[Wdy, ]DD Mon YYYY HH:MM:SS ZONE". The weekday is optional and not
  // checked against the date; two-digit years 69-99 are 1969-1999, 1-68 are
  // 2001-2068. ZONE is "+hhmm" or "-hhmm", one of "UTC", "GMT", "Z", the
  // North American names "EST" to "PDT" or the letters "A", "M", "N", "Y";
  // an empty zone (the text ends in a blank) is UTC, a missing one fails.
  int32_t Parse(std::u16string_view text, DateTime& value) const override;
};

}  // namespace Common
