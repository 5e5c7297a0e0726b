#pragma once
// Times as text: RFC 3339 with microseconds (what the bridge sends and
// timestamptz accepts), the forms PostgreSQL prints and whole seconds with
// a local offset; and the machine's local wall clock.
#include <chrono>
#include <ctime>
#include <functional>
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

// The calendar fields of `t` on the machine's local wall clock.
std::tm LocalTm(std::chrono::system_clock::time_point t);

// A zone's offset east of UTC at a point in time; LocalOffset, or a fixed
// or made-up zone in tests.
using OffsetFn = std::function<std::chrono::minutes(std::chrono::system_clock::time_point)>;

// "2026-03-01T21:00:05+07:00": whole seconds with the given offset east of
// UTC ("+00:00" for UTC). The form of the stored markers.
std::string FormatLocal(std::chrono::system_clock::time_point t, std::chrono::minutes utc_offset);

// Today's hour:minute:00 on the zone's wall clock, today being `t`'s local
// date. On a day the offset changes, the slot's own offset decides.
std::chrono::system_clock::time_point LocalSlotOf(std::chrono::system_clock::time_point t, int hour, int minute,
                                                  const OffsetFn& utc_offset = LocalOffset);

// The first hour:minute on the zone's wall clock strictly after `t`
// (tomorrow's when today's has passed), keeping the wall-clock time when
// the offset changes in between (summer time).
std::chrono::system_clock::time_point NextLocalClock(std::chrono::system_clock::time_point t, int hour,
                                                     int minute, const OffsetFn& utc_offset = LocalOffset);

}  // namespace velmora
