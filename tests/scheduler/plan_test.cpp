// Planning, depths, back-off and the status record, without threads.
#include "scheduler/plan.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/timefmt.h"
#include "model/scan.h"

namespace velmora::scheduler {
namespace {

using namespace std::chrono_literals;
using std::chrono::minutes;
using TimePoint = std::chrono::system_clock::time_point;

TimePoint At(const char* rfc3339) {
  auto t = ParseTime(rfc3339);
  EXPECT_TRUE(t) << rfc3339;
  return t.value_or(TimePoint{});
}

OffsetFn Fixed(minutes off) {
  return [off](TimePoint) { return off; };
}

model::Settings Period(int minutes) {
  model::Settings s;
  s.ReportAt = "";
  s.ScanIntervalMin = minutes;
  return s;
}

model::Settings Daily(const char* report_at) {
  model::Settings s;
  s.ReportAt = report_at;
  return s;
}

TEST(PlanTest, NextFullRun) {
  struct Case {
    const char* name;
    Result<model::Settings> settings;
    std::string last;
    const char* now;
    const char* want;
    int interval;
    minutes offset{0};
  };
  const Case cases[] = {
      {"fresh install, period", Period(30), "", "2026-03-10T10:00:00Z", "2026-03-10T10:00:15Z", 30},
      {"fresh install, daily", Daily("22:00"), "", "2026-03-10T10:00:00Z", "2026-03-10T10:00:15Z", 1440},
      {"period not yet due", Period(30), "2026-03-10T10:00:00Z", "2026-03-10T10:20:00Z", "2026-03-10T10:30:00Z", 30},
      {"period overdue", Period(30), "2026-03-10T10:00:00Z", "2026-03-10T10:31:00Z", "2026-03-10T10:31:15Z", 30},
      {"period exactly due", Period(30), "2026-03-10T10:00:00Z", "2026-03-10T10:30:00Z", "2026-03-10T10:30:15Z", 30},
      {"period below five minutes reads as 30", Period(3), "2026-03-10T10:00:00Z", "2026-03-10T10:02:00Z",
       "2026-03-10T10:30:00Z", 30},
      {"period of 45", Period(45), "2026-03-10T10:00:00Z", "2026-03-10T10:02:00Z", "2026-03-10T10:45:00Z", 45},
      {"settings unreadable: 30 minutes", Fail("mất kết nối"), "2026-03-10T10:00:00Z", "2026-03-10T10:02:00Z",
       "2026-03-10T10:30:00Z", 30},
      {"unreadable last run counts as never", Period(30), "hôm qua", "2026-03-10T10:00:00Z", "2026-03-10T10:00:15Z",
       30},
      {"invalid clock falls back to the period", Daily("24:00"), "2026-03-10T10:00:00Z", "2026-03-10T10:02:00Z",
       "2026-03-10T10:30:00Z", 30},
      {"daily: one hour before the report", Daily("22:00"), "2026-03-09T21:00:00Z", "2026-03-10T20:00:00Z",
       "2026-03-10T21:00:00Z", 1440},
      {"daily: yesterday's run, started after today's slot", Daily("22:00"), "2026-03-09T21:00:00Z",
       "2026-03-10T23:00:00Z", "2026-03-10T23:00:15Z", 1440},
      {"daily: run later the same day moves to tomorrow", Daily("22:00"), "2026-03-10T21:00:40Z",
       "2026-03-10T21:05:00Z", "2026-03-11T21:00:00Z", 1440},
      {"daily: report at 00:30 runs at 23:30", Daily("00:30"), "2026-03-10T08:00:00Z", "2026-03-10T09:00:00Z",
       "2026-03-10T23:30:00Z", 1440},
      {"daily: report at 00:00 runs at 23:00", Daily(" 0:00 "), "2026-03-10T23:00:05Z", "2026-03-10T23:10:00Z",
       "2026-03-11T23:00:00Z", 1440},
      {"daily: local clock of the machine", Daily("22:00"), "2026-03-10T21:00:10+07:00", "2026-03-11T09:00:00+07:00",
       "2026-03-11T21:00:00+07:00", 1440, minutes(7 * 60)},
      {"daily: local clock west of UTC", Daily("08:15"), "2026-03-10T07:15:00-03:30", "2026-03-10T10:00:00-03:30",
       "2026-03-11T07:15:00-03:30", 1440, minutes(-210)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Plan p = NextFor(At(c.now), c.settings, c.last, Fixed(c.offset));
    EXPECT_EQ(FormatTime(p.next), FormatTime(At(c.want)));
    EXPECT_EQ(p.interval_min, c.interval);
  }
}

TEST(PlanTest, DailyKeepsTheWallClockAcrossSummerTime) {
  // The zone moves from +01:00 to +02:00 at 2026-03-29T01:00Z.
  const TimePoint change = At("2026-03-29T01:00:00Z");
  OffsetFn zone = [change](TimePoint t) { return t < change ? minutes(60) : minutes(120); };
  Plan p = NextFor(At("2026-03-28T21:00:00+01:00"), Daily("22:00"), "2026-03-28T21:00:00+01:00", zone);
  EXPECT_EQ(FormatTime(p.next), FormatTime(At("2026-03-29T21:00:00+02:00")));
}

TEST(PlanTest, TimerLooksAtTheClockAtLeastEveryCap) {
  const TimePoint now = At("2026-03-10T10:00:00Z");
  struct Case {
    const char* name;
    std::chrono::milliseconds ahead;
    std::chrono::milliseconds want;
  };
  const Case cases[] = {
      {"far ahead: the cap", 5min, 60s},
      {"within the cap", 15s, 15s},
      {"exactly the cap", 60s, 60s},
      {"overdue: at once", -3s, 0ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TimerDelay(now + c.ahead, now, 60s), c.want);
  }
}

TEST(PlanTest, FormatsLocalTimeWithOffset) {
  const TimePoint t = At("2026-03-10T14:05:09.750Z");
  struct Case {
    minutes offset;
    const char* want;
  };
  const Case cases[] = {
      {minutes(7 * 60), "2026-03-10T21:05:09+07:00"},
      {minutes(0), "2026-03-10T14:05:09+00:00"},
      {minutes(-210), "2026-03-10T10:35:09-03:30"},
      {minutes(11 * 60), "2026-03-11T01:05:09+11:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    std::string text = FormatLocal(t, c.offset);
    EXPECT_EQ(text, c.want);
    // Whole seconds: the stored time reads back as the second it names.
    EXPECT_EQ(ParseTime(text), std::chrono::floor<std::chrono::seconds>(t));
  }
}

TEST(ScanDepthTest, LimitsDeadlinesAndPrefixes) {
  auto channel = [](bool first_done, int video_count, int depth_first = 300) {
    model::Channel ch;
    ch.FirstScanDone = first_done;
    ch.VideoCount = video_count;
    ch.ScanDepthFirst = depth_first;
    return ch;
  };
  struct Case {
    const char* name;
    int per_scan;
    model::Channel ch;
    int deep;
    Depth::Kind kind;
    int limit;
    int deadline_s;
    const char* prefix;
    const char* retry_prefix;
  };
  const Case cases[] = {
      {"normal, few known", 50, channel(true, 10), 0, Depth::kNormal, 50, 120, "", "thử lại sau lỗi: "},
      {"normal, many known", 50, channel(true, 1000), 0, Depth::kNormal, 50, 180, "", "thử lại sau lỗi: "},
      {"normal, estimate rounds up", 50, channel(true, 1001), 0, Depth::kNormal, 50, 186, "", "thử lại sau lỗi: "},
      {"whole channel, at least an hour", 0, channel(true, 100), 0, Depth::kNormal, 0, 3600, "", "thử lại sau lỗi: "},
      {"whole channel, big one", 0, channel(true, 40000), 0, Depth::kNormal, 0, 9660, "", "thử lại sau lỗi: "},
      {"first scan", 50, channel(false, 0), 0, Depth::kFirst, 300, 300,
       "quét sâu lần đầu: ", "thử lại sau lỗi: quét sâu lần đầu: "},
      {"first scan deeper than five minutes", 50, channel(false, 0, 3000), 0, Depth::kFirst, 3000, 420,
       "quét sâu lần đầu: ", "thử lại sau lỗi: quét sâu lần đầu: "},
      {"first scan never shallower than the setting", 500, channel(false, 0, 100), 0, Depth::kFirst, 500, 300,
       "quét sâu lần đầu: ", "thử lại sau lỗi: quét sâu lần đầu: "},
      {"first scan of the whole channel is a normal one", 0, channel(false, 0), 0, Depth::kNormal, 0, 3600, "",
       "thử lại sau lỗi: "},
      {"deep", 50, channel(true, 10), 1000, Depth::kDeep, 1000, 180,
       "quét sâu 1000 video: ", "thử lại sau lỗi: quét sâu 1000 video: "},
      {"deep below 50", 50, channel(true, 10), 30, Depth::kDeep, 30, 66,
       "quét sâu 30 video: ", "thử lại sau lỗi: quét sâu 30 video: "},
      {"deep overrides the first scan", 50, channel(false, 0), 120, Depth::kDeep, 120, 78,
       "quét sâu 120 video: ", "thử lại sau lỗi: quét sâu 120 video: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Depth d = ScanDepth(c.per_scan, c.ch, c.deep);
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(d.limit, c.limit);
    EXPECT_EQ(d.deadline, std::chrono::seconds(c.deadline_s));
    EXPECT_EQ(MessagePrefix(d, false), c.prefix);
    EXPECT_EQ(MessagePrefix(d, true), c.retry_prefix);
  }
}

TEST(ScanDepthTest, BackoffDoublesUpToEightRuns) {
  const std::pair<int, int> cases[] = {{-3, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 4}, {4, 8}, {5, 8}, {40, 8}, {1000, 8}};
  for (auto [errors, runs] : cases) EXPECT_EQ(BackoffRuns(errors), runs) << errors << " errors";
}

TEST(ScanStatusTest, JSONKeys) {
  model::ScanStatus empty;
  nlohmann::json j = empty;
  EXPECT_EQ(j, nlohmann::json::parse(R"({"running": false, "current_handle": "", "done": 0, "total": 0,
      "next_at": null, "last_run_at": null, "interval_min": 0, "deep_limit": 0, "notice": ""})"));

  model::ScanStatus full{.Running = true,
                         .CurrentHandle = "abc (thử lại)",
                         .Done = 2,
                         .Total = 5,
                         .NextAt = At("2026-03-10T21:00:00Z"),
                         .LastRunAt = At("2026-03-10T08:00:00.5Z"),
                         .IntervalMin = 1440,
                         .DeepLimit = 200,
                         .Notice = "bỏ qua lượt quét: ổ đĩa còn 512 MB — cần ít nhất 1 GB"};
  j = full;
  EXPECT_EQ(j["notice"], "bỏ qua lượt quét: ổ đĩa còn 512 MB — cần ít nhất 1 GB");
  EXPECT_EQ(j["next_at"], "2026-03-10T21:00:00.000000Z");
  EXPECT_EQ(j["last_run_at"], "2026-03-10T08:00:00.500000Z");
  EXPECT_EQ(j["current_handle"], "abc (thử lại)");
  EXPECT_EQ(j.get<model::ScanStatus>(), full);
}

}  // namespace
}  // namespace velmora::scheduler
