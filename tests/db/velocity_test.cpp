// The like-velocity view, measured at each video's own last scan.
#include <gtest/gtest.h>

#include "support/database_test.h"

namespace velmora::db {
namespace {

using namespace std::chrono_literals;

class VelocityTest : public velmora::testing::DatabaseTest {};

struct Snapshot {
  std::chrono::minutes before_last_scan;
  int64_t likes;
};

struct Case {
  const char* name;
  std::chrono::minutes posted_before_last_scan;
  int64_t likes;
  std::vector<Snapshot> snapshots;
  const char* kind;
  double velocity;
};

TEST_F(VelocityTest, FollowsTheVelocityRules) {
  const Case cases[] = {
      {"only snapshot too recent, posted 10h ago", 600min, 500, {{30min, 100}}, "since_post", 50},
      {"posted 5 minutes before the scan", 5min, 60, {}, "since_post", 240},
      {"posted 3 days ago, no old snapshot", 3 * 1440min, 900, {{30min, 10}}, "none", 0},
      {"posted 49 hours ago, no snapshot", 49 * 60min, 900, {}, "none", 0},
      {"likes fell since the snapshot", 3 * 1440min, 900, {{60min, 1000}}, "delta", 0},
      {"gain over two hours", 3 * 1440min, 700, {{120min, 100}}, "delta", 300},
      {"newest snapshot at least 45 minutes old wins", 600min, 700,
       {{180min, 0}, {60min, 400}, {10min, 650}}, "delta", 300},
      {"snapshot exactly 45 minutes old counts", 600min, 90, {{45min, 0}}, "delta", 120},
      {"snapshot 44 minutes old does not", 3 * 1440min, 90, {{44min, 0}}, "none", 0},
  };
  auto& pool = db().pool();
  auto ch = pool.Exec(ctx(), "INSERT INTO channels (handle) VALUES ('velocity') RETURNING id");
  ASSERT_TRUE(ch) << ch.error().message;
  int64_t channel = ch->Int64(0, 0);
  // A last scan well in the past: the view must not depend on now().
  const auto last_scan = std::chrono::sys_days(std::chrono::year(2023) / 6 / 1) + 12h;

  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    auto v = pool.Exec(ctx(),
                       "INSERT INTO videos (tiktok_id, channel_id, url, posted_at, last_seen_at, likes) "
                       "VALUES ($1, $2, 'https://example.invalid', $3, $4, $5) RETURNING id",
                       "vel" + std::to_string(n), channel, last_scan - c.posted_before_last_scan, last_scan,
                       c.likes);
    ASSERT_TRUE(v) << v.error().message;
    int64_t video = v->Int64(0, 0);
    for (const auto& s : c.snapshots) {
      ASSERT_TRUE(pool.Exec(ctx(), "INSERT INTO video_stats (video_id, scanned_at, likes) VALUES ($1, $2, $3)",
                            video, last_scan - s.before_last_scan, s.likes));
    }
    auto rows = pool.Exec(ctx(),
                          "SELECT COALESCE(like_velocity, 0)::float8, COALESCE(velocity_kind, 'none') "
                          "FROM video_velocity WHERE video_id = $1",
                          video);
    ASSERT_TRUE(rows) << rows.error().message;
    ASSERT_EQ(rows->size(), 1);
    EXPECT_EQ(rows->Text(0, 1), c.kind);
    EXPECT_NEAR(rows->Double(0, 0), c.velocity, 1e-9);
  }
}

}  // namespace
}  // namespace velmora::db
