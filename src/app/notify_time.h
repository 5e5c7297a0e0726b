#pragma once
// Time helpers of the report clock and the health monitor, and the shape of
// their background tasks. Wall-clock rules here follow the machine's local
// zone (TZ is honoured on POSIX systems), like the scan scheduler.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/timefmt.h"

namespace velmora::app {

using SysTime = std::chrono::system_clock::time_point;

using velmora::LocalOffset;

// A time written as RFC 3339: date "T" time, optional fraction, and an
// explicit zone ("Z" or ±HH:MM). Anything else, empty text included, is
// nullopt.
std::optional<SysTime> ParseRFC3339(std::string_view text);

// RFC 3339 in UTC with microseconds ("2026-03-05T07:00:00.000000Z"): the
// form of the markers that remember what was reported. Microseconds are
// what the database keeps, so a stored time always gives the same text and
// two scans never share one.
std::string UTCKey(SysTime t);

// Whole-second RFC 3339 with the local offset ("2026-03-05T14:00:00+07:00").
std::string LocalRFC3339(SysTime t);

// Runs `body` on its own thread under a cancellable child of `parent`. The
// returned function cancels the child and waits for the thread; calling it
// again does nothing. Dropping every copy of it without a call also stops
// the task, so a forgotten stop cannot leave a thread running.
std::function<void()> StartTask(const Context& parent, std::function<void(const Context&)> body);

}  // namespace velmora::app
