/*
 * Defines the English weekday and month abbreviation tables that the time formats index when
 * writing and parsing dates.
 */
#include "core/common/time_format.h"

namespace Common {

const char* const kWeekdayAbbreviations[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthAbbreviations[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace Common
