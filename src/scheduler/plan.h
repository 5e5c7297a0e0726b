#pragma once
// The scheduler's arithmetic, kept free of threads and the database: when
// the next full run is due, how deep and how long one channel's listing may
// go, and how long a failing channel sits out.
#include <chrono>
#include <functional>
#include <string>

#include "base/error.h"
#include "base/timefmt.h"
#include "model/settings.h"
#include "model/video.h"

namespace velmora::scheduler {

using velmora::FormatLocal;
using velmora::OffsetFn;

struct Plan {
  std::chrono::system_clock::time_point next;
  int interval_min = 30;  // the effective period (1440 in daily mode)
};

// When the next full run is due at `now`. `last_full` is the stored end of
// the last full run (RFC 3339; anything unreadable counts as never). With a
// daily clock the run starts an hour before it, local time; otherwise one
// period after the last run. Overdue or never: 15 seconds from now.
Plan NextFor(std::chrono::system_clock::time_point now, const Result<model::Settings>& settings,
             const std::string& last_full, const OffsetFn& utc_offset);

// How long the loop sleeps before it looks at the clock again: the time
// until `next`, clamped to [0, cap].
std::chrono::milliseconds TimerDelay(std::chrono::system_clock::time_point next,
                                     std::chrono::system_clock::time_point now, std::chrono::milliseconds cap);

// The depth and time limit of one channel's listing.
struct Depth {
  enum Kind { kNormal, kFirst, kDeep };
  Kind kind = kNormal;
  int limit = 0;  // videos to list, 0 = the whole channel
  std::chrono::seconds deadline{0};
};

// `videos_per_scan` is the setting (0 = whole channel); `deep` a requested
// depth (0 = none), which overrides everything else.
Depth ScanDepth(int videos_per_scan, const model::Channel& ch, int deep);

// What the channel's scan-log message starts with.
std::string MessagePrefix(const Depth& d, bool retry);

// Full runs a channel sits out after its n-th failure in a row: 1, 2, 4,
// then 8.
int BackoffRuns(int consecutive_errors);

}  // namespace velmora::scheduler
