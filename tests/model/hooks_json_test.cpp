// JSON of the hook, analysis and dashboard records as the bridge sends them.
#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "model/dashboard.h"
#include "model/hooks.h"

namespace velmora::model {
namespace {

std::set<std::string> Keys(const nlohmann::json& j) {
  std::set<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.insert(it.key());
  return out;
}

TimePoint At(int64_t micros) { return TimePoint(std::chrono::microseconds(micros)); }

TEST(HooksJSONTest, KeysOfEveryRecord) {
  struct Case {
    const char* name;
    nlohmann::json j;
    std::set<std::string> want;
  };
  const Case cases[] = {
      {"HookFilter", HookFilter{}, {"channel_id", "label", "days", "only_trending", "limit"}},
      {"HookStat", HookStat{}, {"label", "count", "avg_views", "avg_likes", "trending_count", "example"}},
      {"Transcript", Transcript{}, {"video_id", "text", "source", "status", "words", "created_at"}},
      {"GroupVideo",
       GroupVideo{},
       {"id", "tiktok_id", "caption", "url", "thumb_url", "views", "posted_at", "words", "source"}},
      {"ScriptGroup",
       ScriptGroup{},
       {"id", "channel_id", "threshold", "rep_video_id", "opening", "words", "text", "label", "n_videos",
        "total_views", "avg_views", "videos", "created_at"}},
      {"AnalysisRun",
       AnalysisRun{},
       {"channel_id", "top_n", "months", "total", "ok", "music", "fail", "groups_95", "groups_80", "finished_at"}},
      {"Overview",
       Overview{},
       {"channels", "channels_enabled", "videos", "videos_today", "alerts_today", "last_scan_at"}},
      {"WarChannel",
       WarChannel{},
       {"id", "handle", "name", "enabled", "video_count", "last_scan_at", "last_error", "viral_count"}},
      {"HotVideo", HotVideo{}, {"alert", "gain24", "instant"}},
      {"WarRoom",
       WarRoom{},
       {"window_hours", "viral_count", "top_gain", "top_gain_handle", "hot_handle", "hot_count", "total_videos",
        "channels", "hot"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Keys(c.j), c.want);
  }
}

TEST(HooksJSONTest, AbsentTimesAreNullAndListsAreArrays) {
  nlohmann::json run = AnalysisRun{.ChannelID = 4};
  EXPECT_TRUE(run["finished_at"].is_null());
  nlohmann::json group = ScriptGroup{};
  EXPECT_TRUE(group["videos"].is_array());
  nlohmann::json room = WarRoom{};
  EXPECT_TRUE(room["channels"].is_array());
  EXPECT_TRUE(room["hot"].is_array());
  nlohmann::json overview = Overview{};
  EXPECT_TRUE(overview["last_scan_at"].is_null());
}

TEST(HooksJSONTest, RoundTrips) {
  ScriptGroup g{.ID = 7, .ChannelID = 2, .Threshold = 0.8, .RepVideoID = 11, .Opening = "xin chào",
                .Words = 2, .Text = "xin chào", .Label = "kể chuyện", .NVideos = 1, .TotalViews = 900,
                .AvgViews = 900, .CreatedAt = At(1'700'000'000'123'456)};
  g.Videos.push_back(GroupVideo{.ID = 11, .TikTokID = "74", .Views = 900, .PostedAt = At(1'690'000'000'000'000),
                                .Words = 2, .Source = "asr"});
  EXPECT_EQ(nlohmann::json(g).get<ScriptGroup>(), g);

  AnalysisRun run{.ChannelID = 2, .TopN = 20, .Months = 6, .Total = 20, .OK = 18, .Fail = 2, .Groups95 = 3,
                  .FinishedAt = At(1'700'000'000'000'001)};
  EXPECT_EQ(nlohmann::json(run).get<AnalysisRun>(), run);

  HookFilter f{.ChannelID = 3, .Label = "câu hỏi", .Days = 7, .OnlyTrending = true, .Limit = 50};
  EXPECT_EQ(nlohmann::json(f).get<HookFilter>(), f);
  EXPECT_EQ(nlohmann::json::object().get<HookFilter>(), HookFilter{});

  WarRoom room{.WindowHours = 36, .ViralCount = 1, .TopGain = 500, .TopGainHandle = "a", .HotHandle = "a",
               .HotCount = 1, .TotalVideos = 9};
  room.Channels.push_back(WarChannel{.ID = 1, .Handle = "a", .VideoCount = 9, .ViralCount = 1});
  HotVideo hot{.Gain24 = 500, .Instant = true};
  hot.Alert.ID = 5;
  hot.Alert.Video.ChannelHandle = "a";
  hot.Alert.TriggeredAt = At(1'700'000'000'000'000);
  room.Hot.push_back(hot);
  nlohmann::json j = room;
  EXPECT_EQ(j["hot"][0]["alert"]["id"], 5);
  EXPECT_EQ(j["hot"][0]["alert"]["video"]["channel_handle"], "a");
  EXPECT_EQ(j.get<WarRoom>(), room);
}

}  // namespace
}  // namespace velmora::model
