#include "scheduler/plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "base/timefmt.h"

namespace velmora::scheduler {
namespace {

using namespace std::chrono_literals;
using std::chrono::minutes;
using std::chrono::seconds;
using TimePoint = std::chrono::system_clock::time_point;

// A planned run that is overdue (or was never made) starts this soon, which
// also paces retries when a run could not start at all.
constexpr auto kSoon = 15s;

int64_t Ceil50(int64_t x) { return (x + 49) / 50; }

}  // namespace

Plan NextFor(TimePoint now, const Result<model::Settings>& settings, const std::string& last_full,
             const OffsetFn& utc_offset) {
  std::optional<TimePoint> last;
  if (!last_full.empty()) last = ParseTime(last_full);

  Plan p;
  p.next = now + kSoon;
  if (settings) {
    p.interval_min = settings->EffectiveIntervalMin();
    if (auto clock = settings->Daily(); clock.ok) {
      // One hour before the report, so the report sees fresh numbers.
      int at = (clock.hour * 60 + clock.minute + 23 * 60) % (24 * 60);
      if (last) {
        TimePoint cand = NextLocalClock(*last, at / 60, at % 60, utc_offset);
        if (cand > now) p.next = cand;
      }
      return p;
    }
  } else {
    p.interval_min = 30;
  }
  if (last) {
    TimePoint cand = *last + minutes(p.interval_min);
    if (cand > now) p.next = cand;
  }
  return p;
}

std::chrono::milliseconds TimerDelay(TimePoint next, TimePoint now, std::chrono::milliseconds cap) {
  auto d = std::chrono::ceil<std::chrono::milliseconds>(next - now);
  return std::clamp(d, std::chrono::milliseconds(0), cap);
}

Depth ScanDepth(int videos_per_scan, const model::Channel& ch, int deep) {
  const int64_t p = std::max(videos_per_scan, 0);
  const int64_t k = std::max(ch.VideoCount, 0);
  Depth d;
  if (deep > 0) {
    d.kind = Depth::kDeep;
    d.limit = deep;
    d.deadline = seconds(60 + 6 * Ceil50(deep));
  } else if (!ch.FirstScanDone && p > 0) {
    // A new channel is read deeper once so that its history is known.
    d.kind = Depth::kFirst;
    d.limit = static_cast<int>(std::max<int64_t>(ch.ScanDepthFirst, p));
    d.deadline = seconds(std::max<int64_t>(300, 60 + 6 * Ceil50(d.limit)));
  } else {
    d.limit = static_cast<int>(p);
    // yt-dlp pages through the listing, so time grows with what it reads.
    int64_t estimate = p > 0 ? std::max(p, k) : std::max<int64_t>(10000, 2 * k);
    int64_t secs = std::max<int64_t>(120, 60 + 6 * Ceil50(estimate));
    if (p == 0) secs = std::max<int64_t>(secs, 3600);
    d.deadline = seconds(secs);
  }
  return d;
}

std::string MessagePrefix(const Depth& d, bool retry) {
  std::string prefix;
  if (d.kind == Depth::kDeep)
    prefix = fmt::format("quét sâu {} video: ", d.limit);
  else if (d.kind == Depth::kFirst)
    prefix = "quét sâu lần đầu: ";
  if (retry) prefix = "thử lại sau lỗi: " + prefix;
  return prefix;
}

int BackoffRuns(int consecutive_errors) {
  int n = std::max(consecutive_errors, 1);
  return n >= 4 ? 8 : 1 << (n - 1);
}

}  // namespace velmora::scheduler
