#pragma once
// Shared set-up for the rule, firing and alert tests: a database emptied
// before every test with only the default rule ("Nổ 24h", id 1), and
// helpers that write channels, videos and snapshots with plain SQL at times
// relative to the server's clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "db/db.h"
#include "model/rule.h"
#include "support/database_test.h"

namespace velmora::db::testing {

struct VideoSpec {
  double posted_hours_ago = 10;
  int64_t views = 0;
  int64_t likes = 0;
  int64_t comments = 0;
  double last_seen_hours_ago = 0;
  std::string status = "active";
};

struct AlertRow {
  int64_t id = 0;
  int64_t rule_id = 0;
  int fire_count = 0;
  int64_t views = 0;
  int64_t likes = 0;
  int64_t view_gain = 0;
  std::string telegram_status;
  std::string telegram_error;
  bool seen = false;
};

class RulesDBTest : public velmora::testing::DatabaseTest {
 protected:
  static constexpr int64_t kSeededRule = 1;

  void SetUp() override {
    DatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    Reset();
  }

  // Empties the tables again (ids restart at 1) and restores the default rule.
  void Reset() {
    Sql("TRUNCATE alerts, rules, video_stats, videos, channels RESTART IDENTITY CASCADE");
    Sql("INSERT INTO rules (name, max_age_hours, min_views) VALUES ('Nổ 24h', 24, 100000)");
  }

  template <class... A>
  Rows Sql(const std::string& sql, const A&... args) {
    auto r = db().pool().Exec(ctx(), sql, args...);
    EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().message);
    return r ? std::move(*r) : Rows();
  }

  int64_t Channel(const std::string& handle) {
    auto r = Sql("INSERT INTO channels (handle) VALUES ($1) RETURNING id", handle);
    return r.empty() ? 0 : r.Int64(0, 0);
  }

  int64_t Video(int64_t channel, const VideoSpec& s) {
    auto r = Sql(
        "INSERT INTO videos (tiktok_id, channel_id, url, posted_at, last_seen_at, first_seen_at, status, "
        "views, likes, comments) "
        "VALUES (gen_random_uuid()::text, $1, 'https://example.invalid/v', "
        "now() - $2::float8 * interval '1 hour', now() - $3::float8 * interval '1 hour', "
        "now() - $3::float8 * interval '1 hour', $4, $5, $6, $7) RETURNING id",
        channel, s.posted_hours_ago, s.last_seen_hours_ago, s.status, s.views, s.likes, s.comments);
    return r.empty() ? 0 : r.Int64(0, 0);
  }

  void Snapshot(int64_t video, double hours_ago, int64_t views, int64_t likes = 0) {
    Sql("INSERT INTO video_stats (video_id, scanned_at, views, likes) "
        "VALUES ($1, now() - $2::float8 * interval '1 hour', $3, $4)",
        video, hours_ago, views, likes);
  }

  // A new scan of the video: its counters change and it is seen now.
  void Rescan(int64_t video, int64_t views, int64_t likes = -1) {
    Sql("UPDATE videos SET views = $2, likes = CASE WHEN $3::bigint < 0 THEN likes ELSE $3::bigint END, "
        "last_seen_at = now() WHERE id = $1",
        video, views, likes);
  }

  int64_t SaveRule(model::Rule r) {
    if (r.Name.empty()) r.Name = "luật thử";
    auto saved = db().SaveRule(ctx(), r);
    EXPECT_TRUE(saved) << saved.error().message;
    return saved ? saved->ID : 0;
  }

  void DisableSeededRule() { Sql("UPDATE rules SET enabled = FALSE WHERE id = $1", kSeededRule); }

  std::optional<AlertRow> AlertOf(int64_t video) {
    auto r = Sql(
        "SELECT id, rule_id, fire_count, views, likes, view_gain, telegram_status, telegram_error, seen "
        "FROM alerts WHERE video_id = $1",
        video);
    if (r.empty()) return std::nullopt;
    AlertRow a{r.Int64(0, 0), r.Int64(0, 1), r.Int32(0, 2),       r.Int64(0, 3), r.Int64(0, 4),
               r.Int64(0, 5), r.Text(0, 6),  r.Text(0, 7),        r.Bool(0, 8)};
    EXPECT_TRUE(r.Check());
    return a;
  }

  int64_t CountAlerts() { return Sql("SELECT count(*) FROM alerts").Int64(0, 0); }

  std::vector<int64_t> Fire(int64_t channel) {
    auto fired = db().FireAlertsForChannel(ctx(), channel);
    EXPECT_FALSE(fired.error) << fired.error->message;
    return fired.ids;
  }
};

}  // namespace velmora::db::testing
