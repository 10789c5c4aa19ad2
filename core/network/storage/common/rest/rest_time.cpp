/*
 * Formats instants with the shared ISO 8601 and RFC 1123 formatters and narrows their UTF-16
 * output to byte strings through Filter; parses both forms back to milliseconds since 1970, with 0
 * meaning unreadable.
 */
#include "core/network/storage/common/rest/rest_time.h"

#include "core/common/time_format_iso.h"
#include "core/common/time_format_rfc1123.h"
#include "core/network/storage/common/rest/rest_text.h"

namespace Network::Storage {
namespace {

// Drops every unit that `keep` rejects and narrows the rest with a plain cast, so `keep` must
// accept only units below 0x100.
template <typename Keep>
std::string Filter(const std::u16string& text, Keep keep) {
  std::string kept;
  kept.reserve(text.size());
  for (char16_t unit : text) {
    if (keep(unit)) kept.push_back(static_cast<char>(unit));
  }
  return kept;
}

uint64_t ToMilliseconds(const Common::DateTime& time) {
  // An instant before 1970 has no place in an unsigned count.
  const time_t seconds = time.GetTime();
  // 1,700,000,000 seconds gives 1,700,000,000,000; zero or negative gives 0, the same value as an
  // unreadable text.
  return seconds > 0 ? static_cast<uint64_t>(seconds) * 1000 : 0;
}

}  // namespace

std::string FormatTimeIso(const Common::DateTime& time) {
  std::u16string text;
  Common::TimeFormatISO(Common::TimeFormatISO::kDateAndTime, Common::TimeFormatISO::kWithZone, 0)
      .Format(time.ToUtc(), text);
  // Only uppercase letters and digits stay, so separators such as '-' and ':' disappear, leaving
  // forms like "20240229T235907Z".
  return Filter(text, [](char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
  });
}

std::string FormatTimeRfc1123(const Common::DateTime& time) {
  std::u16string text;
  Common::TimeFormatRFC1123().Format(time, text);
  // Printable ASCII and spaces are kept; any wider unit is dropped, not truncated.
  return Filter(text, [](char16_t c) { return c >= 0x20 && c <= 0x7F; });
}

std::string GetCurrentTimeIso() { return FormatTimeIso(Common::DateTime::NowUtc()); }

std::string GetCurrentTimeRfc1123() { return FormatTimeRfc1123(Common::DateTime::NowUtc()); }

uint64_t ParseIsoTime(std::u16string_view text) {
  Common::DateTime time;
  // Any nonzero result from Parse counts as failure.
  if (Common::TimeFormatISO(Common::TimeFormatISO::kDateAndTime, Common::TimeFormatISO::kWithZone, 0)
          .Parse(text, time) != 0) {
    return 0;
  }
  return ToMilliseconds(time);
}

uint64_t ParseRfc1123Time(std::string_view text) {
  Common::DateTime time;
  if (Common::TimeFormatRFC1123().Parse(WidenToUtf16(text), time) != 0) return 0;
  return ToMilliseconds(time);
}

}  // namespace Network::Storage
