#pragma once
// Time texts of the report clock and the health monitor. Wall-clock rules
// follow the machine's local zone (TZ is honoured on POSIX systems), like
// the scan scheduler.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::alerts {

// A time written as RFC 3339: date "T" time, optional fraction, and an
// explicit zone ("Z" or ±HH:MM). Anything else, empty text included, is
// nullopt.
std::optional<std::chrono::system_clock::time_point> ParseRFC3339(std::string_view text);

// RFC 3339 in UTC with microseconds ("2026-03-05T07:00:00.000000Z"): the
// form of the markers that remember what was reported. Microseconds are
// what the database keeps, so a stored time always gives the same text and
// two scans never share one.
std::string UTCKey(std::chrono::system_clock::time_point t);

// Whole-second RFC 3339 with the local offset ("2026-03-05T14:00:00+07:00").
std::string LocalRFC3339(std::chrono::system_clock::time_point t);

}  // namespace velmora::alerts
