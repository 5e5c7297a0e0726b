#include "gendata.h"

#include <chrono>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "bench_cluster.h"

namespace velmora::bench {
namespace {

constexpr const char* kMarkerKey = "bench_data";

// Five fixed rules besides the seeded one, some of them disabled, so rule
// evaluation meets every kind of condition.
constexpr const char* kRules = R"sql(
INSERT INTO rules (name, enabled, max_age_hours, min_likes, min_views, min_comments, min_like_velocity,
                   min_age_hours, min_view_gain, view_gain_hours) VALUES
  ('Thử: tăng tốc', true, 48, 5000, NULL, NULL, 200, NULL, NULL, NULL),
  ('Thử: một triệu view', true, NULL, NULL, 1000000, NULL, NULL, NULL, NULL, NULL),
  ('Thử: tăng view trong ngày', true, 72, NULL, NULL, NULL, NULL, 2, 50000, 24),
  ('Thử: nhiều bình luận', true, 168, NULL, NULL, 2000, NULL, NULL, NULL, NULL),
  ('Thử: đã tắt', false, 24, NULL, 10, NULL, NULL, NULL, NULL, NULL)
)sql";

constexpr const char* kChannels = R"sql(
INSERT INTO channels (handle, name, first_scan_done, added_at, last_scan_at)
SELECT 'bench_' || g, 'Kênh thử ' || g, true,
       now() - interval '120 days' + g * interval '1 minute',
       now() - (g % 30) * interval '1 minute'
FROM generate_series(1, $1::int) g
)sql";

// Posting ages skewed towards the recent past (up to 120 days), views
// spread over six orders of magnitude, every channel with about the same
// number of videos.
constexpr const char* kVideos = R"sql(
WITH ch AS (SELECT array_agg(id ORDER BY id) AS ids, count(*)::int AS n FROM channels),
src AS (
  SELECT g,
         now() - random() * interval '2 hours' AS seen,
         power(random(), 2) * 120 AS age_days,
         floor(exp(random() * 14))::bigint AS views,
         random() AS r1, random() AS r2
  FROM generate_series(1, $1::int) g)
INSERT INTO videos (tiktok_id, channel_id, url, caption, posted_at, duration, thumb_url, first_seen_at,
                    last_seen_at, views, likes, comments, shares, saves,
                    hook_status, hook_text, hook_source, hook_label, hook_tries, hook_at)
SELECT (7300000000000000000 + g)::text,
       ch.ids[1 + g % ch.n],
       'https://www.tiktok.com/@bench_' || (1 + g % ch.n) || '/video/' || (7300000000000000000 + g),
       'Video thử số ' || g || ' #fyp #xuhuong ' || md5(g::text),
       src.seen - src.age_days * interval '1 day' - interval '10 minutes',
       5 + g % 170,
       'https://p16.example/' || g || '.jpg',
       src.seen - LEAST(src.age_days, 60) * interval '1 day',
       src.seen,
       src.views,
       (src.views * (0.02 + 0.08 * src.r1))::bigint,
       (src.views * 0.003 * src.r2)::bigint,
       (src.views * 0.002 * src.r1)::bigint,
       (src.views * 0.004 * src.r2)::bigint,
       CASE g % 10 WHEN 6 THEN 'music' WHEN 7 THEN 'fail' WHEN 8 THEN 'none' WHEN 9 THEN 'pending' ELSE 'ok' END,
       CASE WHEN g % 10 < 6 THEN 'Câu mở đầu số ' || g ELSE '' END,
       CASE WHEN g % 10 < 6 THEN (CASE WHEN g % 2 = 0 THEN 'asr' ELSE 'whisper' END) ELSE '' END,
       CASE WHEN g % 10 < 6 THEN (ARRAY['question', 'story', 'shock', 'list'])[1 + g % 4] ELSE '' END,
       CASE WHEN g % 10 < 8 THEN 1 ELSE 0 END,
       CASE WHEN g % 10 < 8 THEN src.seen END
FROM src, ch
)sql";

// Snapshots evenly spaced from the posting time (at most `days` back) to
// the last scan, the newest one at the last scan itself, counters growing
// towards the stored ones.
constexpr const char* kSnapshots = R"sql(
INSERT INTO video_stats (video_id, scanned_at, views, likes, comments, shares, saves)
SELECT v.id,
       v.last_seen_at - k * (LEAST(v.last_seen_at - v.posted_at, $2::int * interval '1 day') / ($1::int - 1)),
       (v.views * f)::bigint, (v.likes * f)::bigint, (v.comments * f)::bigint,
       (v.shares * f)::bigint, (v.saves * f)::bigint
FROM videos v
CROSS JOIN LATERAL (SELECT k, power(1 - k::float8 / $1::int, 1.5) AS f
                    FROM generate_series(0, $1::int - 1) k) s
)sql";

// One alert per video (the schema allows no more), fired over the last
// 90 hours, so about 40 % fall within the last 36 hours.
constexpr const char* kAlerts = R"sql(
WITH r AS (SELECT array_agg(id ORDER BY id) AS ids, count(*)::int AS n FROM rules),
picked AS (SELECT v.id, v.views, v.likes, v.posted_at, row_number() OVER (ORDER BY v.id) AS i
           FROM videos v WHERE v.id % 31 = 0 ORDER BY v.id LIMIT $1::int)
INSERT INTO alerts (video_id, rule_id, triggered_at, views, likes, velocity, age_hours, fire_count,
                    telegram_status, telegram_error, seen, view_gain)
SELECT p.id, r.ids[1 + p.i % r.n],
       now() - (p.i % 90) * interval '1 hour' - random() * interval '50 minutes',
       p.views, p.likes, round((random() * 500)::numeric, 2),
       round((EXTRACT(EPOCH FROM now() - p.posted_at) / 3600)::numeric, 2),
       1 + p.i % 3,
       CASE p.i % 10 WHEN 0 THEN 'failed' WHEN 1 THEN 'skipped' WHEN 2 THEN 'pending' ELSE 'sent' END,
       CASE WHEN p.i % 10 = 0 THEN 'Bad Request: chat not found' ELSE '' END,
       p.i % 4 = 0,
       CASE WHEN p.i % 5 = 0 THEN p.views / 3 ELSE 0 END
FROM picked p, r
)sql";

constexpr const char* kScanLogs = R"sql(
WITH ch AS (SELECT array_agg(id ORDER BY id) AS ids, count(*)::int AS n FROM channels)
INSERT INTO scan_logs (started_at, finished_at, channel_id, channel_handle, found, new_videos, status, message)
SELECT now() - g * interval '1 minute', now() - g * interval '1 minute' + interval '8 seconds',
       ch.ids[1 + g % ch.n], 'bench_' || (1 + g % ch.n), 50, g % 3,
       CASE WHEN g % 25 = 0 THEN 'error' ELSE 'ok' END,
       CASE WHEN g % 25 = 0 THEN 'yt-dlp lỗi: HTTP Error 429' ELSE '50 video' END
FROM generate_series(1, $1::int) g, ch
)sql";

std::string Describe(const DataShape& s) {
  return fmt::format("v1 channels={} videos={} snapshots={}x{}d alerts={} scan_logs={}", s.channels, s.videos,
                     s.snapshots_per_video, s.snapshot_days, s.alerts, s.scan_logs);
}

}  // namespace

Result<bool> GenerateData(const Context& ctx, db::DB& db, const DataShape& shape) {
  const std::string want = Describe(shape);
  auto have = db.GetRaw(ctx, kMarkerKey);
  if (!have) return Fail(have.error());
  if (*have == want) return false;
  if (!have->empty()) {
    return Fail(fmt::format("database holds another data set ({}); drop it to regenerate", *have));
  }

  auto tx = db.pool().Begin(ctx);
  if (!tx) return Fail(tx.error());
  auto since = std::chrono::steady_clock::now();
  auto step = [&](const char* what, Result<db::Rows> r) -> Result<void> {
    if (!r) return Fail(Wrap(std::string(what) + ": ", r.error()));
    auto now = std::chrono::steady_clock::now();
    std::fprintf(stderr, "  %-10s %8lld rows %6.1f s\n", what, static_cast<long long>(r->affected()),
                 std::chrono::duration<double>(now - since).count());
    since = now;
    return {};
  };
  // A fixed seed: every generated set is the same.
  if (auto r = step("seed", tx->Exec(ctx, "SELECT setseed(0.42)")); !r) return Fail(r.error());
  // Every reference is right by construction: skipping the per-row
  // foreign-key checks and triggers while the bulk goes in (the cluster's
  // user is its superuser) saves most of the time of three million
  // snapshot rows.
  if (auto r = step("no checks", tx->Exec(ctx, "SET LOCAL session_replication_role = replica")); !r)
    return Fail(r.error());
  if (auto r = step("rules", tx->Exec(ctx, kRules)); !r) return Fail(r.error());
  if (auto r = step("channels", tx->Exec(ctx, kChannels, shape.channels)); !r) return Fail(r.error());
  if (auto r = step("videos", tx->Exec(ctx, kVideos, shape.videos)); !r) return Fail(r.error());
  if (auto r = step("snapshots", tx->Exec(ctx, kSnapshots, shape.snapshots_per_video, shape.snapshot_days)); !r)
    return Fail(r.error());
  // Triggers were off as well: bring the velocity order (derived from the
  // videos and their snapshots) and the folded captions up to date in one
  // go.
  if (auto r = step("checks on", tx->Exec(ctx, "SET LOCAL session_replication_role = origin")); !r)
    return Fail(r.error());
  if (auto r = step("velocity", tx->Exec(ctx, "SELECT video_velocity_order_refresh(ARRAY(SELECT id FROM videos))"));
      !r)
    return Fail(r.error());
  if (auto r = step("search", tx->Exec(ctx, "INSERT INTO video_search (video_id, caption_fold) "
                                            "SELECT id, velmora_fold(caption) FROM videos"));
      !r)
    return Fail(r.error());
  if (auto r = step("alerts", tx->Exec(ctx, kAlerts, shape.alerts)); !r) return Fail(r.error());
  if (auto r = step("scan_logs", tx->Exec(ctx, kScanLogs, shape.scan_logs)); !r) return Fail(r.error());
  if (auto r = tx->Exec(ctx, "INSERT INTO settings (key, value) VALUES ($1, $2)", kMarkerKey, want); !r)
    return Fail(r.error());
  if (auto r = tx->Commit(ctx); !r) return Fail(r.error());
  // Fresh statistics and a set visibility map, as a long-running database
  // would have them.
  if (auto r = db.pool().ExecScript(ctx, "VACUUM (ANALYZE)"); !r) return Fail(Wrap("vacuum: ", r.error()));
  std::fprintf(stderr, "  %-10s %6.1f s\n", "vacuum",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count());
  return true;
}

std::unique_ptr<db::DB> OpenDataSet() { return OpenDataSet(kDataDatabase, DataShape{}); }

std::unique_ptr<db::DB> OpenDataSet(const std::string& name, const DataShape& shape) {
  auto db = OpenBenchDB(name);
  auto generated = GenerateData(SetupContext(), *db, shape);
  if (!generated) Die("generate bench data", generated.error());
  return db;
}

}  // namespace velmora::bench
