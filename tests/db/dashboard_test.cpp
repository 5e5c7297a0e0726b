// The overview counters and the war room.
#include <gtest/gtest.h>

#include "db/hook_fixture.h"

namespace velmora::db {
namespace {

class DashboardTest : public testing::StoreTest {
 protected:
  // A video whose 24-hour gain is exactly `gain`: posted 10 hours ago with
  // no earlier snapshot and too few views for any allowance.
  int64_t GainVideo(int64_t channel, int64_t gain) {
    return Video(channel, {.posted_hours_ago = 10, .views = gain});
  }

  model::WarRoom WarRoom(int window_hours = 36, int hot_limit = 12) {
    auto room = db().GetWarRoom(ctx(), window_hours, hot_limit);
    EXPECT_TRUE(room) << room.error().message;
    return room ? *room : model::WarRoom{};
  }

  static std::vector<int64_t> HotAlerts(const model::WarRoom& room) {
    std::vector<int64_t> out;
    for (const auto& h : room.Hot) out.push_back(h.Alert.ID);
    return out;
  }

  static std::vector<std::string> ChannelOrder(const model::WarRoom& room) {
    std::vector<std::string> out;
    for (const auto& c : room.Channels) out.push_back(c.Handle);
    return out;
  }
};

TEST_F(DashboardTest, OverviewCounts) {
  auto empty = db().Overview(ctx());
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(*empty, model::Overview{});

  int64_t a = Channel("a");
  int64_t b = Channel("b", false);
  Channel("c");
  auto never = db().Overview(ctx());
  ASSERT_TRUE(never);
  EXPECT_FALSE(never->LastScanAt);

  Sql("UPDATE channels SET last_scan_at = now() - interval '5 hours' WHERE id = $1", a);
  Sql("UPDATE channels SET last_scan_at = now() - interval '1 hour' WHERE id = $1", b);
  int64_t today = Video(a, {.posted_hours_ago = 2});
  Video(b, {.posted_hours_ago = 20, .status = "removed"});  // any status counts
  int64_t old = Video(a, {.posted_hours_ago = 30});
  Alert(today, 1);
  Alert(old, 3, 0, 2);  // first fired long ago, re-fired 3 hours ago
  Alert(Video(b, {.posted_hours_ago = 40}), 30);

  auto o = db().Overview(ctx());
  ASSERT_TRUE(o) << o.error().message;
  auto latest = Sql("SELECT last_scan_at FROM channels WHERE id = $1", b);
  EXPECT_EQ(o->Channels, 3);
  EXPECT_EQ(o->ChannelsEnabled, 2);
  EXPECT_EQ(o->Videos, 4);
  EXPECT_EQ(o->VideosToday, 2);
  EXPECT_EQ(o->AlertsToday, 2);
  ASSERT_TRUE(o->LastScanAt);
  EXPECT_EQ(*o->LastScanAt, latest.Time(0, 0));
}

TEST_F(DashboardTest, WindowAndHotLimitOutsideTheirRangesReadAsDefaults) {
  int64_t ch = Channel("limits");
  // Thirteen alerts from 0.5 to 24.5 hours ago, one 29 days ago (inside
  // 720 hours) and one 40 days ago (outside every window).
  for (int i = 0; i < 13; ++i) Alert(GainVideo(ch, 100), 0.5 + 2 * i);
  Alert(GainVideo(ch, 100), 24 * 29);
  Alert(GainVideo(ch, 100), 24 * 40);

  struct Case {
    int w, n;
    int want_window;
    int want_viral;
    size_t want_hot;
  };
  const Case cases[] = {
      {0, 0, 36, 13, 12},    {-1, -1, 36, 13, 12}, {721, 61, 36, 13, 12}, {720, 60, 720, 14, 14},
      {1, 1, 1, 1, 1},       {24, 5, 24, 12, 5},   {36, 60, 36, 13, 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "w=" << c.w << " n=" << c.n);
    model::WarRoom room = WarRoom(c.w, c.n);
    EXPECT_EQ(room.WindowHours, c.want_window);
    EXPECT_EQ(room.ViralCount, c.want_viral);
    EXPECT_EQ(room.Hot.size(), c.want_hot);
  }
}

TEST_F(DashboardTest, NoAlertInTheWindow) {
  int64_t one = Channel("mot");
  int64_t three = Channel("ba");
  int64_t two = Channel("hai");
  Video(one);
  for (int i = 0; i < 3; ++i) Video(three);
  Video(two);
  Alert(Video(two), 40);  // before a 36-hour window

  model::WarRoom room = WarRoom();
  EXPECT_EQ(room.WindowHours, 36);
  EXPECT_EQ(room.ViralCount, 0);
  EXPECT_EQ(room.TopGain, 0);
  EXPECT_EQ(room.TopGainHandle, "");
  EXPECT_EQ(room.HotHandle, "");
  EXPECT_EQ(room.HotCount, 0);
  EXPECT_TRUE(room.Hot.empty());
  EXPECT_EQ(room.TotalVideos, 6);
  EXPECT_EQ(ChannelOrder(room), (std::vector<std::string>{"ba", "hai", "mot"}));
  for (const auto& c : room.Channels) EXPECT_EQ(c.ViralCount, 0) << c.Handle;
}

TEST_F(DashboardTest, HotRankedByGainThenViewsAtTheLastFireThenNewest) {
  int64_t x = Channel("x");
  int64_t y = Channel("y");
  // Equal gains: q has more views at its fire, p is newer.
  int64_t p = Alert(GainVideo(x, 800), 1, 100);
  int64_t q = Alert(GainVideo(y, 800), 5, 300);
  // Equal gains and views: the newer first.
  int64_t r = Alert(GainVideo(x, 500), 2, 300);
  int64_t t = Alert(GainVideo(x, 500), 3, 300);
  // Posted 3 days ago, no snapshot: no gain.
  int64_t s = Alert(Video(y, {.posted_hours_ago = 72, .views = 5000}), 0.5, 5000);

  model::WarRoom room = WarRoom();
  EXPECT_EQ(HotAlerts(room), (std::vector<int64_t>{q, p, r, t, s}));
  std::vector<int64_t> gains;
  for (const auto& h : room.Hot) gains.push_back(h.Gain24);
  EXPECT_EQ(gains, (std::vector<int64_t>{800, 800, 500, 500, 0}));
  EXPECT_EQ(room.ViralCount, 5);
  EXPECT_EQ(room.TopGain, 800);
  EXPECT_EQ(room.TopGainHandle, "x");  // the newer of the two 800s
  EXPECT_EQ(room.HotHandle, "x");
  EXPECT_EQ(room.HotCount, 3);
  EXPECT_EQ(room.Hot[0].Alert.Video.ChannelHandle, "y");
  EXPECT_EQ(room.Hot[0].Alert.Views, 300);
}

TEST_F(DashboardTest, ZeroGainNeverNamesAChannel) {
  int64_t ch = Channel("flat");
  Alert(Video(ch, {.posted_hours_ago = 72, .views = 5000}), 1);
  model::WarRoom room = WarRoom();
  EXPECT_EQ(room.ViralCount, 1);
  EXPECT_EQ(room.TopGain, 0);
  EXPECT_EQ(room.TopGainHandle, "");
  EXPECT_EQ(room.HotHandle, "flat");
}

TEST_F(DashboardTest, InstantFollowsTheSetting) {
  int64_t ch = Channel("instant");
  int64_t big = Alert(GainVideo(ch, 800), 1);
  int64_t mid = Alert(GainVideo(ch, 500), 2);
  Alert(Video(ch, {.posted_hours_ago = 72}), 3);  // no gain: never instant

  struct Case {
    const char* setting;  // nullptr: the default (100000)
    std::vector<int64_t> want_instant;
  };
  const Case cases[] = {
      {"0", {}}, {"800", {big}}, {"801", {}}, {"500", {big, mid}}, {"1", {big, mid}}, {nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "default");
    if (c.setting) {
      ASSERT_TRUE(db().SetRaw(ctx(), "instant_gain", c.setting));
    } else {
      Sql("DELETE FROM settings WHERE key = 'instant_gain'");
    }
    std::vector<int64_t> instant;
    for (const auto& h : WarRoom().Hot) {
      if (h.Instant) instant.push_back(h.Alert.ID);
    }
    EXPECT_EQ(instant, c.want_instant);
  }
}

TEST_F(DashboardTest, AnAlertReFiredInsideTheWindowCounts) {
  int64_t ch = Channel("refire");
  // Fired first 40 hours ago; the re-fire 2 hours ago moved triggered_at.
  int64_t refired = Alert(GainVideo(ch, 300), 2, 0, 2);
  Alert(GainVideo(ch, 900), 40);
  model::WarRoom room = WarRoom(36, 12);
  EXPECT_EQ(room.ViralCount, 1);
  EXPECT_EQ(HotAlerts(room), (std::vector<int64_t>{refired}));
  EXPECT_EQ(room.TopGain, 300);
}

TEST_F(DashboardTest, OnlyTheNewest1000AlertsAreConsidered) {
  int64_t old_ch = Channel("cu");
  int64_t new_ch = Channel("moi");
  // The oldest alert has by far the biggest gain, yet it is the 1001st.
  Alert(GainVideo(old_ch, 9000), 30);
  Sql("WITH v AS (INSERT INTO videos (tiktok_id, channel_id, url, posted_at, views) "
      "  SELECT 'bulk-' || i, $1, 'https://example.invalid/v', now() - interval '10 hours', 10 "
      "  FROM generate_series(1, 1000) i RETURNING id) "
      "INSERT INTO alerts (video_id, rule_id, triggered_at) "
      "SELECT id, $2, now() - interval '1 hour' - id * interval '1 second' FROM v",
      new_ch, rule_);

  model::WarRoom room = WarRoom();
  EXPECT_EQ(room.ViralCount, 1000);
  EXPECT_EQ(room.TopGain, 10);
  EXPECT_EQ(room.TopGainHandle, "moi");
  EXPECT_EQ(room.Hot.size(), 12u);
  ASSERT_EQ(room.Channels.size(), 2u);
  EXPECT_EQ(room.Channels[0].Handle, "moi");
  EXPECT_EQ(room.Channels[0].ViralCount, 1000);
  EXPECT_EQ(room.Channels[1].Handle, "cu");
  EXPECT_EQ(room.Channels[1].ViralCount, 0);
}

TEST_F(DashboardTest, ChannelsRankedByAlertsThenVideosThenNewestAdded) {
  int64_t a = Channel("a");  // added first: listed after b on ties
  int64_t b = Channel("b");
  int64_t c = Channel("c");
  int64_t d = Channel("d");
  Sql("UPDATE channels SET last_scan_at = now(), last_error = 'lỗi', enabled = FALSE WHERE id = $1", d);
  // a and b: one alert each; a has more videos. c: none, many videos.
  Alert(GainVideo(a, 10), 1);
  Video(a);
  Alert(GainVideo(b, 10), 1);
  for (int i = 0; i < 5; ++i) Video(c);
  Video(d);
  Video(d);

  model::WarRoom room = WarRoom();
  EXPECT_EQ(ChannelOrder(room), (std::vector<std::string>{"a", "b", "c", "d"}));
  // Equal counts: the first in list order (newest added) names the hot channel.
  EXPECT_EQ(room.HotHandle, "b");
  EXPECT_EQ(room.HotCount, 1);
  EXPECT_EQ(room.TotalVideos, 2 + 1 + 5 + 2);
  const model::WarChannel& wd = room.Channels[3];
  EXPECT_EQ(wd.ID, d);
  EXPECT_FALSE(wd.Enabled);
  EXPECT_EQ(wd.LastError, "lỗi");
  EXPECT_TRUE(wd.LastScanAt);
  EXPECT_EQ(wd.VideoCount, 2);
  EXPECT_EQ(room.Channels[0].ViralCount, 1);
  EXPECT_EQ(room.Channels[0].VideoCount, 2);

  // Equal alerts and videos keep the newest-added-first order.
  Video(b);
  room = WarRoom();
  EXPECT_EQ(ChannelOrder(room), (std::vector<std::string>{"b", "a", "c", "d"}));
}

TEST_F(DashboardTest, AReadErrorEndsTheCall) {
  Alert(GainVideo(Channel("loi"), 10), 1);
  auto closed = ClosedDB();
  ASSERT_TRUE(closed);
  auto room = closed->GetWarRoom(ctx(), 36, 12);
  EXPECT_FALSE(room);
  auto overview = closed->Overview(ctx());
  EXPECT_FALSE(overview);
}

TEST_F(DashboardTest, ChannelStatsCountRecentAlertsAverageViewsAndSumGains) {
  int64_t busy = Channel("busy");
  int64_t quiet = Channel("quiet");
  int64_t empty = Channel("empty", false);
  // busy: two videos with 24-hour gains 300 and 500 (posted 10 hours ago,
  // too few views for an allowance), two old videos without a snapshot
  // (no gain); alerts 1 hour, 3 days and 10 days ago.
  int64_t v1 = GainVideo(busy, 300);
  GainVideo(busy, 500);
  int64_t old = Video(busy, {.posted_hours_ago = 24 * 40, .views = 2200});
  int64_t older = Video(busy, {.posted_hours_ago = 24 * 50, .views = 1000});
  Alert(v1, 1);
  Alert(old, 24 * 3);
  Alert(older, 24 * 10, 0, 2);
  // quiet: one old video that gained 400 since a snapshot 30 hours ago.
  int64_t grown = Video(quiet, {.posted_hours_ago = 24 * 20, .views = 1400});
  Sql("INSERT INTO video_stats (video_id, scanned_at, views) VALUES ($1, now() - interval '30 hours', 1000)", grown);

  struct Case {
    int days;
    std::vector<model::ChannelStats> want;
  };
  for (const Case& c : std::vector<Case>{
           {7, {{busy, 2, 1000, 800}, {quiet, 0, 1400, 400}, {empty, 0, 0, 0}}},
           {30, {{busy, 3, 1000, 800}, {quiet, 0, 1400, 400}, {empty, 0, 0, 0}}},
           {0, {{busy, 2, 1000, 800}, {quiet, 0, 1400, 400}, {empty, 0, 0, 0}}},  // outside 1..365: 7
       }) {
    auto stats = db().ListChannelStats(ctx(), c.days);
    ASSERT_TRUE(stats) << stats.error().message;
    EXPECT_EQ(*stats, c.want) << "days " << c.days;
  }
}

}  // namespace
}  // namespace velmora::db
