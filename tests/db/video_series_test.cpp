// A video's snapshots for its growth chart: oldest first, thinned evenly to
// the chart's budget with the first and last kept, and the 24-hour gain as
// the trend rules measure it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/database_test.h"

namespace velmora::db {
namespace {

using namespace std::chrono_literals;

class VideoSeriesTest : public velmora::testing::DatabaseTest {
 protected:
  // A fresh video of its own channel, its listing stored with no snapshot
  // left (the test writes the snapshots it needs).
  static int64_t AddVideo(const std::string& id, int64_t views, TimePoint posted) {
    auto ch = db().AddChannel(ctx(), "series_" + id, "");
    EXPECT_TRUE(ch) << ch.error().message;
    model::VideoIn v;
    v.TikTokID = id;
    v.URL = "https://www.tiktok.com/@series_" + id + "/video/" + id;
    v.PostedAt = posted;
    v.Views = views;
    auto n = db().UpsertVideos(ctx(), ch->id, {v}, std::chrono::system_clock::now());
    EXPECT_TRUE(n) << n.error().message;
    auto got = db().pool().Exec(ctx(), "SELECT id FROM videos WHERE tiktok_id = $1", id);
    EXPECT_TRUE(got && got->size() == 1);
    const int64_t video = got->Int64(0, 0);
    auto cleared = db().pool().Exec(ctx(), "DELETE FROM video_stats WHERE video_id = $1", video);
    EXPECT_TRUE(cleared) << cleared.error().message;
    return video;
  }
  // Snapshot i taken i minutes after `first` with views 10·i and likes i,
  // written newest first so that row ids run against time.
  static void AddSnapshots(int64_t video, int n, TimePoint first) {
    auto r = db().pool().Exec(ctx(),
                              "INSERT INTO video_stats (video_id, scanned_at, views, likes, comments, shares)"
                              " SELECT $1, $2::timestamptz + g * INTERVAL '1 minute', 10 * g, g, g % 7, g % 3"
                              " FROM generate_series(0, $3::int - 1) g ORDER BY g DESC",
                              video, first, n);
    ASSERT_TRUE(r) << r.error().message;
  }
  // The snapshot indexes of the points (minutes after `first`).
  static std::vector<int> Indexes(const model::VideoSeries& s, TimePoint first) {
    std::vector<int> out;
    for (const auto& p : s.Points) {
      out.push_back(static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(p.At - first).count() / 60));
    }
    return out;
  }
};

TEST_F(VideoSeriesTest, OldestFirstThinnedEvenlyKeepingFirstAndLast) {
  const TimePoint first = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - 48h;
  struct Case {
    const char* name;
    int snapshots;
    int max_points;
  };
  const Case cases[] = {
      {"fewer than the budget: all", 7, 500},
      {"exactly the budget: all", 500, 500},
      {"one over the budget", 501, 500},
      {"many over the budget", 1234, 500},
      {"budget of two: first and last", 50, 2},
      {"budget of three", 10, 3},
      {"budget below two reads as the default", 700, 0},
  };
  int serial = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t id = AddVideo("71000000000000" + std::to_string(100 + serial++), 1000, first - 1h);
    AddSnapshots(id, c.snapshots, first);
    auto s = db().GetVideoSeries(ctx(), id, c.max_points);
    ASSERT_TRUE(s) << s.error().message;
    const int k = c.max_points < 2 ? kSeriesPoints : c.max_points;
    const int n = c.snapshots;
    EXPECT_EQ(s->Total, n);
    EXPECT_EQ(s->Video.ID, id);

    // Expected: every snapshot when they fit, else the picks
    // round(j·(n−1)/(k−1)) for j = 0..k−1.
    std::vector<int> want;
    if (n <= k) {
      for (int i = 0; i < n; ++i) want.push_back(i);
    } else {
      for (int j = 0; j < k; ++j) want.push_back(static_cast<int>(std::lround(double(j) * (n - 1) / (k - 1))));
    }
    std::vector<int> got = Indexes(*s, first);
    EXPECT_EQ(got, want);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), 0);
    EXPECT_EQ(got.back(), n - 1);
    // Each point carries its own snapshot's counters.
    for (size_t p = 0; p < s->Points.size(); ++p) {
      EXPECT_EQ(s->Points[p].Views, 10 * got[p]);
      EXPECT_EQ(s->Points[p].Likes, got[p]);
      EXPECT_EQ(s->Points[p].Comments, got[p] % 7);
      EXPECT_EQ(s->Points[p].Shares, got[p] % 3);
    }
  }
}

TEST_F(VideoSeriesTest, OneSnapshotAndNone) {
  const TimePoint first = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - 2h;
  int64_t one = AddVideo("7200000000000000001", 40, first - 1h);
  AddSnapshots(one, 1, first);
  auto s = db().GetVideoSeries(ctx(), one, kSeriesPoints);
  ASSERT_TRUE(s) << s.error().message;
  ASSERT_EQ(s->Points.size(), 1u);
  EXPECT_EQ(s->Points[0].At, first);
  EXPECT_EQ(s->Total, 1);

  int64_t none = AddVideo("7200000000000000002", 40, first - 1h);
  s = db().GetVideoSeries(ctx(), none, kSeriesPoints);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_TRUE(s->Points.empty());
  EXPECT_EQ(s->Total, 0);
  EXPECT_EQ(s->Video.TikTokID, "7200000000000000002");
}

TEST_F(VideoSeriesTest, RemovedVideoKeepsItsSeriesDeletedOneIsNoRows) {
  const TimePoint first = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - 10h;
  int64_t id = AddVideo("7300000000000000001", 90, first - 1h);
  AddSnapshots(id, 5, first);
  // Gone from TikTok: still stored, drawn with its history.
  ASSERT_TRUE(db().pool().Exec(ctx(), "UPDATE videos SET status = 'removed' WHERE id = $1", id));
  auto s = db().GetVideoSeries(ctx(), id, kSeriesPoints);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->Video.Status, "removed");
  EXPECT_EQ(s->Points.size(), 5u);

  // Deleted with its channel: no video, no snapshots.
  ASSERT_TRUE(db().DeleteChannel(ctx(), s->Video.ChannelID));
  s = db().GetVideoSeries(ctx(), id, kSeriesPoints);
  ASSERT_FALSE(s);
  EXPECT_TRUE(IsNoRows(s.error())) << s.error().message;
}

TEST_F(VideoSeriesTest, GainOverTheLastDayAsTheRulesMeasureIt) {
  const TimePoint now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  struct Case {
    const char* name;
    int posted_hours_ago;
    int64_t views_now;
    std::vector<std::pair<int, int64_t>> snapshots;  // hours ago, views
    int64_t gain;
  };
  const Case cases[] = {
      // The latest snapshot at least 24 hours old is the base.
      {"since the snapshot a day ago", 100, 5000, {{30, 1000}, {25, 1800}, {2, 4000}}, 3200},
      // A video younger than a day without an old snapshot gained all its views.
      {"young video", 10, 700, {{5, 100}}, 700},
      // An old video without a base snapshot shows no gain.
      {"old video, no base", 200, 700, {{5, 100}}, 0},
      // Big counters lose the rounding allowance the rules use.
      {"allowance for big counters", 100, 2000000, {{26, 1000000}}, 900000},
  };
  int serial = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t id = AddVideo("74000000000000" + std::to_string(100 + serial++), c.views_now,
                          now - std::chrono::hours(c.posted_hours_ago));
    for (auto [hours, views] : c.snapshots) {
      ASSERT_TRUE(db().pool().Exec(ctx(), "INSERT INTO video_stats (video_id, scanned_at, views) VALUES ($1, $2, $3)",
                                   id, now - std::chrono::hours(hours), views));
    }
    auto s = db().GetVideoSeries(ctx(), id, kSeriesPoints);
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->Gain24, c.gain);
    EXPECT_LT(std::chrono::abs(s->MeasuredAt - std::chrono::system_clock::now()), 5min);
    EXPECT_EQ(s->Points.size(), c.snapshots.size());
  }
}

}  // namespace
}  // namespace velmora::db
