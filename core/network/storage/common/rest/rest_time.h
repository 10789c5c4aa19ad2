// The time texts of the signers, the Date header and the listings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/common/date_time.h"

namespace Network::Storage {

// The current UTC time as "yyyymmddThhmmssZ", the version-4 signature date.
std::string GetCurrentTimeIso();
// The current UTC time as "Thu, 29 Feb 2024 23:59:07 GMT", the Date header.
std::string GetCurrentTimeRfc1123();

// The same texts for a given instant.
std::string FormatTimeIso(const Common::DateTime& time);
std::string FormatTimeRfc1123(const Common::DateTime& time);

// Milliseconds since 1970 of an ISO 8601 date and time ("2009-10-12T17:50:30.000Z"),
// whole seconds only: a fraction is dropped. 0 when the text does not read.
uint64_t ParseIsoTime(std::u16string_view text);
// The same for an RFC 1123 time, the form of the Last-Modified header.
uint64_t ParseRfc1123Time(std::string_view text);

}  // namespace Network::Storage
