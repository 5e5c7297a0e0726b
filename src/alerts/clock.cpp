/*
 * Converts between time points and RFC 3339 text, adding to ParseTime the shape checks it leaves
 * out.
 */
#include "alerts/clock.h"

#include "base/timefmt.h"

namespace velmora::alerts {

std::optional<std::chrono::system_clock::time_point> ParseRFC3339(std::string_view text) {
  auto t = ParseTime(text);
  if (!t) return std::nullopt;
  // ParseTime also reads PostgreSQL's forms; RFC 3339 wants the "T" and
  // an explicit zone.
  if (text.size() < 20 || (text[10] != 'T' && text[10] != 't')) return std::nullopt;
  char last = text.back();
  bool zulu = last == 'Z' || last == 'z';
  // In "2026-03-05T14:00:00+07:00", 25 characters, the sign is sixth from the end and the colon
  // third.
  bool numeric = text.size() >= 25 && (text[text.size() - 6] == '+' || text[text.size() - 6] == '-') &&
                 text[text.size() - 3] == ':';
  if (!zulu && !numeric) return std::nullopt;
  return t;
}

std::string UTCKey(std::chrono::system_clock::time_point t) { return FormatTime(t); }

std::string LocalRFC3339(std::chrono::system_clock::time_point t) { return FormatLocal(t, LocalOffset(t)); }

}  // namespace velmora::alerts
