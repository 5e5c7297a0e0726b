// Wall-clock arithmetic over zones that change their offset, and the
// local-offset time form.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/timefmt.h"

namespace velmora {
namespace {

using std::chrono::minutes;
using TimePoint = std::chrono::system_clock::time_point;

TimePoint At(const char* text) { return ParseTime(text).value(); }

// +01:00, then +02:00 from 2026-03-29T01:00Z (02:00 local becomes 03:00).
minutes Spring(TimePoint t) { return t < At("2026-03-29T01:00:00Z") ? minutes(60) : minutes(120); }
// +02:00, then +01:00 from 2026-10-25T01:00Z (03:00 local becomes 02:00).
minutes Autumn(TimePoint t) { return t < At("2026-10-25T01:00:00Z") ? minutes(120) : minutes(60); }
minutes Hanoi(TimePoint) { return minutes(7 * 60); }
minutes Newfoundland(TimePoint) { return minutes(-210); }

TEST(NextLocalClockTest, KeepsTheWallClockAndNeverSkipsOrRepeatsADay) {
  struct Case {
    const char* name;
    minutes (*zone)(TimePoint);
    const char* t;
    int hour, minute;
    const char* want;
  };
  const Case cases[] = {
      {"later today", Hanoi, "2026-03-05T08:00:00+07:00", 22, 0, "2026-03-05T22:00:00+07:00"},
      {"exactly now: tomorrow", Hanoi, "2026-03-05T22:00:00+07:00", 22, 0, "2026-03-06T22:00:00+07:00"},
      {"past today: tomorrow", Hanoi, "2026-03-05T23:59:00+07:00", 0, 5, "2026-03-06T00:05:00+07:00"},
      {"local date ahead of UTC", Hanoi, "2026-03-05T20:00:00Z", 6, 0, "2026-03-06T06:00:00+07:00"},
      {"local date behind UTC", Newfoundland, "2026-03-06T01:00:00Z", 23, 0, "2026-03-05T23:00:00-03:30"},
      {"spring: 21:00 held across the change", Spring, "2026-03-28T21:00:00+01:00", 21, 0,
       "2026-03-29T21:00:00+02:00"},
      {"spring: right after the change", Spring, "2026-03-29T01:30:00+01:00", 3, 0, "2026-03-29T03:00:00+02:00"},
      {"spring: a skipped time comes an hour late, the same day", Spring, "2026-03-29T01:30:00+01:00", 2, 30,
       "2026-03-29T03:30:00+02:00"},
      {"spring: a skipped time seen earlier that night", Spring, "2026-03-29T01:00:00+01:00", 2, 30,
       "2026-03-29T03:30:00+02:00"},
      {"autumn: 22:00 held across the change", Autumn, "2026-10-24T22:00:00+02:00", 22, 0,
       "2026-10-25T22:00:00+01:00"},
      {"autumn: a repeated time counts once", Autumn, "2026-10-25T02:20:00+02:00", 2, 15,
       "2026-10-26T02:15:00+01:00"},
      {"autumn: first of the two", Autumn, "2026-10-25T01:00:00+02:00", 2, 15, "2026-10-25T02:15:00+02:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TimePoint got = NextLocalClock(At(c.t), c.hour, c.minute, c.zone);
    EXPECT_EQ(FormatTime(got), FormatTime(At(c.want)));
    EXPECT_GT(got, At(c.t));
  }
}

TEST(LocalTimeTest, LocalFormReadsBackAsItsSecondInTheMachinesZone) {
  const TimePoint t = At("2026-07-01T10:20:30.999Z");
  std::string text = FormatLocal(t, LocalOffset(t));
  EXPECT_EQ(ParseTime(text), std::chrono::floor<std::chrono::seconds>(t)) << text;
  std::tm tm = LocalTm(t);
  EXPECT_EQ(text.substr(11, 8), fmt::format("{:02d}:{:02d}:{:02d}", tm.tm_hour, tm.tm_min, tm.tm_sec)) << text;
}

}  // namespace
}  // namespace velmora
