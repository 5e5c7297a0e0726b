// The stored velocity order must always equal the velocity view, whatever
// writes the videos and their snapshots go through.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/database_test.h"

namespace velmora::db {
namespace {

using namespace std::chrono_literals;

class VelocityOrderTest : public velmora::testing::DatabaseTest {
 protected:
  // A step of a write sequence that runs one statement.
  static std::function<void()> Run(const char* sql) {
    return [sql] {
      auto r = db().pool().Exec(ctx(), sql);
      ASSERT_TRUE(r) << r.error().message;
    };
  }

  // Videos whose stored order value differs from the view, or that have no
  // (or more than one) row in the order table.
  static std::vector<std::string> Disagreements() {
    return Texts(
        "SELECT v.tiktok_id || ': view ' || COALESCE(vv.like_velocity, 0)::text || "
        "', stored ' || COALESCE(vo.like_velocity::text, 'none') "
        "FROM videos v LEFT JOIN video_velocity vv ON vv.video_id = v.id "
        "LEFT JOIN video_velocity_order vo ON vo.video_id = v.id "
        "WHERE vo.like_velocity IS DISTINCT FROM COALESCE(vv.like_velocity, 0) "
        "UNION ALL SELECT 'orphan ' || vo.video_id FROM video_velocity_order vo "
        "WHERE NOT EXISTS (SELECT 1 FROM videos v WHERE v.id = vo.video_id)");
  }

  // Videos whose counters in the order table differ from their own.
  static std::vector<std::string> CounterDisagreements() {
    return Texts(
        "SELECT v.tiktok_id || ': ' || row(v.views, v.likes, v.comments, v.shares)::text || "
        "' stored ' || COALESCE(row(vo.views, vo.likes, vo.comments, vo.shares)::text, 'none') "
        "FROM videos v LEFT JOIN video_velocity_order vo ON vo.video_id = v.id "
        "WHERE row(vo.views, vo.likes, vo.comments, vo.shares) "
        "      IS DISTINCT FROM row(v.views, v.likes, v.comments, v.shares)");
  }
};

model::VideoIn Video(const std::string& id, TimePoint posted, int64_t likes) {
  model::VideoIn v;
  v.TikTokID = id;
  v.URL = "https://www.tiktok.com/@o/video/" + id;
  v.PostedAt = posted;
  v.Likes = likes;
  v.Views = likes * 10;
  return v;
}

TEST_F(VelocityOrderTest, FollowsTheViewThroughEveryKindOfWrite) {
  const TimePoint t0 = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - 24h;
  auto ch = db().AddChannel(ctx(), "order", "");
  ASSERT_TRUE(ch);
  auto other = db().AddChannel(ctx(), "order_other", "");
  ASSERT_TRUE(other);
  auto upsert = [&](int64_t channel, std::vector<model::VideoIn> videos, TimePoint t) {
    return [=] { ASSERT_TRUE(db().UpsertVideos(ctx(), channel, videos, t)); };
  };

  struct Step {
    const char* name;
    std::function<void()> run;
  };
  const Step steps[] = {
      {"first listing", upsert(ch->id, {Video("a", t0 - 2h, 100), Video("b", t0 - 100h, 50)}, t0)},
      {"rescan an hour later", upsert(ch->id, {Video("a", t0 - 2h, 400), Video("b", t0 - 100h, 80)}, t0 + 1h)},
      {"older listing adds a reference snapshot",
       upsert(ch->id, {Video("a", t0 - 2h, 10), Video("b", t0 - 100h, 5)}, t0 - 1h)},
      {"rescan ten minutes later", upsert(ch->id, {Video("a", t0 - 2h, 420)}, t0 + 70min)},
      {"new video from another channel", upsert(other->id, {Video("c", t0, 30)}, t0 + 20min)},
      {"likes edited directly", Run("UPDATE videos SET likes = likes + 1000 WHERE tiktok_id = 'b'")},
      {"hook result only", Run("UPDATE videos SET hook_status = 'ok', hook_text = 'x' WHERE tiktok_id = 'a'")},
      {"snapshot inserted directly",
       Run("INSERT INTO video_stats (video_id, scanned_at, likes) "
            "SELECT id, last_seen_at - interval '50 minutes', 1 FROM videos WHERE tiktok_id = 'c'")},
      {"snapshot moved", Run("UPDATE video_stats SET scanned_at = scanned_at - interval '3 hours' "
                              "WHERE video_id = (SELECT id FROM videos WHERE tiktok_id = 'c')")},
      {"reference snapshots deleted",
       Run("DELETE FROM video_stats WHERE video_id = (SELECT id FROM videos WHERE tiktok_id = 'a') "
            "AND scanned_at < (SELECT last_seen_at FROM videos WHERE tiktok_id = 'a')")},
      {"snapshots pruned", [] { ASSERT_TRUE(db().PruneSnapshots(ctx(), 0)); }},
      {"listing again after pruning", upsert(ch->id, {Video("a", t0 - 2h, 500), Video("b", t0 - 100h, 90)}, t0 + 2h)},
      {"snapshots truncated", Run("TRUNCATE video_stats")},
      {"channel deleted", [&] { ASSERT_TRUE(db().DeleteChannel(ctx(), other->id)); }},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    s.run();
    EXPECT_EQ(Disagreements(), std::vector<std::string>{});
  }
  auto n = db().pool().Exec(ctx(), "SELECT (SELECT count(*) FROM video_velocity_order), "
                                   "(SELECT count(*) FROM video_velocity_order WHERE like_velocity > 0)");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->Int64(0, 0), 2);
  EXPECT_GE(n->Int64(0, 1), 1) << "the steps should leave some velocity to compare";
}

// Videos a listing inserts hold the view's value whatever their posting
// time (minutes old, hours, just under and over two days, after the scan
// time), next to a video the listing only updates.
TEST_F(VelocityOrderTest, VideosNewToAListingTakeTheViewsValue) {
  const TimePoint t = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - 1h;
  auto ch = db().AddChannel(ctx(), "order_new_videos", "");
  ASSERT_TRUE(ch);
  ASSERT_TRUE(db().UpsertVideos(ctx(), ch->id, {Video("known", t - 5h, 70)}, t - 2h));
  const std::vector<model::VideoIn> listing = {
      Video("known", t - 5h, 90),          // stored before: updated, not inserted
      Video("minutes_old", t - 5min, 40),  // under a quarter of an hour: the floor
      Video("hours_old", t - 3h, 300),
      Video("almost_two_days", t - 47h, 1000),
      Video("over_two_days", t - 49h, 1000),
      Video("posted_after_scan", t + 10min, 12),
      Video("no_likes", t - 1h, 0),
  };
  auto n = db().UpsertVideos(ctx(), ch->id, listing, t);
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_EQ(*n, 6);
  EXPECT_EQ(Disagreements(), std::vector<std::string>{});
  EXPECT_EQ(CounterDisagreements(), std::vector<std::string>{});
  auto kinds = db().pool().Exec(ctx(),
                                "SELECT string_agg(DISTINCT vv.velocity_kind, ',') FROM videos v "
                                "JOIN video_velocity vv ON vv.video_id = v.id WHERE v.channel_id = $1",
                                ch->id);
  ASSERT_TRUE(kinds) << kinds.error().message;
  EXPECT_EQ(kinds->Text(0, 0), "delta,none,since_post") << "the listing should cover every kind of value";
}

// New videos take their value from the view even when the statement that
// inserts them also gives them a snapshot old enough to be the view's
// reference, so that both the videos' and the snapshots' triggers write
// their row, in whichever order they run.
TEST_F(VelocityOrderTest, NewVideoWithAReferenceSnapshotFromTheSameStatement) {
  auto ch = db().AddChannel(ctx(), "order_same_statement", "");
  ASSERT_TRUE(ch);
  struct Case {
    const char* name;
    const char* snapshot_age;  // before the video's last scan
    const char* posted_age;
  };
  const Case cases[] = {
      {"reference snapshot, recent video", "50 minutes", "3 hours"},
      {"reference snapshot, old video", "2 hours", "100 hours"},
      {"snapshot too recent to be the reference", "10 minutes", "3 hours"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "same_statement_" + std::to_string(++n);
    auto r = db().pool().Exec(ctx(),
                              "WITH v AS ("
                              "  INSERT INTO videos (tiktok_id, channel_id, url, posted_at, last_seen_at, likes) "
                              "  VALUES ($1, $2, '', now() - $4::interval, now(), 900) RETURNING id, last_seen_at) "
                              "INSERT INTO video_stats (video_id, scanned_at, likes) "
                              "SELECT id, last_seen_at - $3::interval, 100 FROM v",
                              id, ch->id, std::string(c.snapshot_age), std::string(c.posted_age));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(Disagreements(), std::vector<std::string>{});
  }
  auto kinds = db().pool().Exec(ctx(),
                                "SELECT string_agg(vv.velocity_kind, ',' ORDER BY v.tiktok_id) "
                                "FROM videos v JOIN video_velocity vv ON vv.video_id = v.id "
                                "WHERE v.tiktok_id LIKE 'same\\_statement\\_%'");
  ASSERT_TRUE(kinds) << kinds.error().message;
  EXPECT_EQ(kinds->Text(0, 0), "delta,delta,since_post") << "the cases should cover both kinds of value";
}

// The list's counter orders are read from the order table, so its copy of
// each video's counters must follow every write of them.
TEST_F(VelocityOrderTest, CountersFollowTheVideosThroughEveryKindOfWrite) {
  const TimePoint t0 = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - 24h;
  auto ch = db().AddChannel(ctx(), "order_counters", "");
  ASSERT_TRUE(ch);
  auto listing = [](int64_t likes, int64_t comments) {
    std::vector<model::VideoIn> out = {Video("k1", TimePoint{} + 1000h, likes), Video("k2", TimePoint{} + 900h, 7)};
    out[0].Comments = comments;
    out[1].Shares = comments * 2;
    return out;
  };
  auto upsert = [&](std::vector<model::VideoIn> videos, TimePoint t) {
    return [=] { ASSERT_TRUE(db().UpsertVideos(ctx(), ch->id, videos, t)); };
  };
  struct Step {
    const char* name;
    std::function<void()> run;
  };
  const Step steps[] = {
      {"first listing", upsert(listing(100, 3), t0)},
      {"rescan with new counters", upsert(listing(250, 9), t0 + 1h)},
      {"older listing leaves the counters", upsert(listing(5, 1), t0 - 1h)},
      {"counters edited directly", Run("UPDATE videos SET views = views + 7, shares = 40 WHERE tiktok_id = 'k2'")},
      {"video inserted directly",
       Run("INSERT INTO videos (tiktok_id, channel_id, url, posted_at, views, likes, comments, shares) "
            "SELECT 'k3', channel_id, '', now(), 11, 12, 13, 14 FROM videos WHERE tiktok_id = 'k1'")},
      {"hook result only", Run("UPDATE videos SET hook_status = 'ok' WHERE tiktok_id = 'k1'")},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    s.run();
    EXPECT_EQ(CounterDisagreements(), std::vector<std::string>{});
  }
  auto page = db().ListVideos(ctx(), model::VideoFilter{.ChannelID = ch->id, .Sort = "views"});
  ASSERT_TRUE(page) << page.error().message;
  ASSERT_EQ(page->Items.size(), 3u);
  EXPECT_EQ(page->Items[0].TikTokID, "k1");
  EXPECT_EQ(page->Items[0].Views, 2500) << "the rescan's counters, not the older listing's";
}

// A rescan rewrites every video it lists. The videos' indexes must not
// cover a column it changes, or no such rewrite can stay in place (a HOT
// update) and each one writes a new entry into every index of videos.
TEST_F(VelocityOrderTest, RescansChangeNoIndexedColumnOfVideos) {
  const TimePoint t0 = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - 24h;
  auto ch = db().AddChannel(ctx(), "order_in_place", "");
  ASSERT_TRUE(ch);
  auto row = [] {
    auto r = db().pool().Exec(ctx(), "SELECT to_jsonb(v)::text FROM videos v WHERE tiktok_id = 'ip1'");
    EXPECT_TRUE(r && r->size() == 1);
    return r && r->size() == 1 ? nlohmann::json::parse(r->Text(0, 0)) : nlohmann::json::object();
  };
  model::VideoIn v = Video("ip1", t0 - 5h, 100);
  v.Caption = "trước";
  v.ThumbURL = "https://p16.example/a.jpg";
  v.Duration = 20;
  ASSERT_TRUE(db().UpsertVideos(ctx(), ch->id, {v}, t0));
  const nlohmann::json before = row();
  v.Caption = "sau";
  v.ThumbURL = "https://p16.example/b.jpg";
  v.Duration = 21;
  v.Views = *v.Views + 1;
  v.Likes = *v.Likes + 1;
  v.Comments = *v.Comments + 1;
  v.Shares = *v.Shares + 1;
  v.Saves = *v.Saves + 1;
  ASSERT_TRUE(db().UpsertVideos(ctx(), ch->id, {v}, t0 + 1h));
  const nlohmann::json after = row();
  std::set<std::string> changed;
  for (const auto& [key, value] : after.items()) {
    if (before.value(key, nlohmann::json()) != value) changed.insert(key);
  }
  EXPECT_TRUE(changed.count("views") && changed.count("last_seen_at") && changed.count("caption"))
      << "the rescan should change what a rescan changes";

  auto cols = db().pool().Exec(ctx(),
                               "SELECT COALESCE(a.attname::text, '(expression)') "
                               "FROM pg_index i CROSS JOIN LATERAL unnest(i.indkey) AS k(attnum) "
                               "LEFT JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = k.attnum "
                               "WHERE i.indrelid = 'videos'::regclass "
                               "UNION SELECT '(predicate or expression)' FROM pg_index i "
                               "WHERE i.indrelid = 'videos'::regclass AND (i.indpred IS NOT NULL OR i.indexprs IS NOT NULL)");
  ASSERT_TRUE(cols) << cols.error().message;
  std::set<std::string> indexed;
  for (auto r : *cols) indexed.insert(r.Text(0));
  EXPECT_TRUE(indexed.count("tiktok_id")) << "the listing's lookup key should be indexed";
  for (const auto& c : changed) EXPECT_FALSE(indexed.count(c)) << c << " is changed by a rescan and indexed";
  EXPECT_FALSE(indexed.count("(predicate or expression)"));
}

}  // namespace
}  // namespace velmora::db
