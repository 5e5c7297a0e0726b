#pragma once
// Times as text: RFC 3339 with microseconds (what the bridge sends and
// timestamptz accepts), and the forms PostgreSQL prints.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// "2026-12-15T12:14:30.123456Z" (UTC).
std::string FormatTime(std::chrono::system_clock::time_point t);
// Accepts "YYYY-MM-DD[ T]HH:MM:SS[.frac][Z|±HH[:MM[:SS]]]": RFC 3339 and the
// ISO output of timestamptz in any session time zone. No offset reads as UTC.
std::optional<std::chrono::system_clock::time_point> ParseTime(std::string_view text);

// The machine's local zone's offset east of UTC at `t` (TZ is honoured on
// POSIX systems).
std::chrono::minutes LocalOffset(std::chrono::system_clock::time_point t);

}  // namespace velmora
