#pragma once
// Set-up shared by the hook, analysis and dashboard store tests: the tables
// they touch are emptied before every test (ids restart at 1), one rule is
// there for alerts to point at, and small helpers write rows with plain SQL
// at times relative to the server's clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "support/database_test.h"

namespace velmora::db::testing {

struct HookVideo {
  std::optional<int64_t> id;  // the next id when unset
  double posted_hours_ago = 10;
  int64_t views = 0;
  int64_t likes = 0;
  std::string status = "active";
  std::string hook_status = "none";
  int hook_tries = 0;
  std::string hook_label;
  std::string hook_text;
  std::optional<double> hook_hours_ago;  // hook_at; NULL when unset
};

class StoreTest : public velmora::testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    Sql("TRUNCATE channels, videos, video_stats, alerts, transcripts, script_groups, script_group_videos, "
        "analysis_runs RESTART IDENTITY CASCADE");
    Sql("DELETE FROM settings WHERE key = 'instant_gain'");
    auto r = Sql("INSERT INTO rules (name, min_views) VALUES ('thử', 1) RETURNING id");
    rule_ = r.empty() ? 0 : r.Int64(0, 0);
  }

  template <class... A>
  Rows Sql(const std::string& sql, const A&... args) {
    auto r = db().pool().Exec(ctx(), sql, args...);
    EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().message);
    return r ? std::move(*r) : Rows();
  }

  int64_t Channel(const std::string& handle, bool enabled = true) {
    auto r = Sql("INSERT INTO channels (handle, enabled) VALUES ($1, $2) RETURNING id", handle, enabled);
    return r.empty() ? 0 : r.Int64(0, 0);
  }

  int64_t Video(int64_t channel, const HookVideo& s = {}) {
    auto r = Sql(
        "INSERT INTO videos (id, tiktok_id, channel_id, url, posted_at, status, views, likes, hook_status, "
        "hook_tries, hook_label, hook_text, hook_at) "
        "VALUES (COALESCE($1::bigint, nextval('videos_id_seq')), gen_random_uuid()::text, $2, "
        "'https://example.invalid/v', now() - $3::float8 * interval '1 hour', $4, $5, $6, $7, $8, $9, $10, "
        "now() - $11::float8 * interval '1 hour') RETURNING id",
        s.id, channel, s.posted_hours_ago, s.status, s.views, s.likes, s.hook_status, s.hook_tries, s.hook_label,
        s.hook_text, s.hook_hours_ago);
    return r.empty() ? 0 : r.Int64(0, 0);
  }

  // An alert of `video` last fired `hours_ago` hours ago with `views` at
  // that fire.
  int64_t Alert(int64_t video, double hours_ago = 1, int64_t views = 0, int fire_count = 1) {
    auto r = Sql(
        "INSERT INTO alerts (video_id, rule_id, triggered_at, views, fire_count) "
        "VALUES ($1, $2, now() - $3::float8 * interval '1 hour', $4, $5) RETURNING id",
        video, rule_, hours_ago, views, fire_count);
    return r.empty() ? 0 : r.Int64(0, 0);
  }

  // A second handle on the suite's database, closed: any query through it
  // fails, so an operation that succeeds on it sent none.
  std::unique_ptr<DB> ClosedDB() {
    auto other = DB::Connect(ctx(), database_url());
    EXPECT_TRUE(other) << other.error().message;
    if (!other) return nullptr;
    (*other)->Close();
    return std::move(*other);
  }

  int64_t rule_ = 0;
};

}  // namespace velmora::db::testing
