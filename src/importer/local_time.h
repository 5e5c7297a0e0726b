#pragma once
// Minute-precision times in the computer's own time zone, as older data
// files write them and as the import reports them.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::importer {

using TimePoint = std::chrono::system_clock::time_point;

// Reads exactly "YYYY-MM-DD HH:MM" (two-digit fields, four-digit year,
// real calendar date, hours 00-23) as local time, letting the C library
// decide whether summer time applies. nullopt for anything else.
std::optional<TimePoint> ParseLocalMinute(std::string_view text);

// "DD/MM/YYYY HH:MM" in local time.
std::string FormatLocalMinute(TimePoint t);

}  // namespace velmora::importer
