// Common::TimeFormat: a text form of Common::DateTime values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/common/date_time.h"

namespace Common {

class TimeFormat {
 public:
  // Replaces `out` by the text of `value` and returns its length. An invalid
  // value writes nothing and returns 0.
  virtual uint32_t Format(const DateTime& value, std::u16string& out) const = 0;
  // Reads `text` into `value`: 0 on success, -1 on failure, which leaves
  // `value` as it was. Parsed times are returned as local values.
  virtual int32_t Parse(std::u16string_view text, DateTime& value) const = 0;
  virtual ~TimeFormat() = default;
};

// Weekday abbreviations from Sunday, and month abbreviations from January.
extern const char* const kWeekdayAbbreviations[7];
extern const char* const kMonthAbbreviations[12];

}  // namespace Common
