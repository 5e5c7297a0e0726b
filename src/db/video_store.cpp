// Videos as scans list them: the latest counters per video, a time series
// of snapshots, and the videos that dropped out of their channel's listing.
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/db.h"
#include "db/video_projection.h"

namespace velmora::db {
namespace {

// The whole listing travels as one JSON parameter and is stored by one
// statement (one round trip, one implicit transaction): the upsert, then
// the snapshots of the rows it returned. Within a single statement the
// snapshot insert cannot see the upsert's rows, which is why it joins the
// RETURNING set instead of looking the videos up again; the snapshot rule
// only reads snapshots that existed before, exactly as a per-video loop
// would, because each video occurs once in the listing.
//
// Counters are bigint in the record set so 64-bit values never pass
// through a float. Every update expression reads the stored row (v.*) as
// it was before this statement, so the newer scan time decides the
// counters however two writers interleave.
constexpr const char* kUpsertListing = R"sql(
WITH src AS (
  SELECT * FROM jsonb_to_recordset($1::jsonb) AS x(
    tiktok_id text, url text, caption text, posted_at timestamptz, duration int, thumb_url text,
    views bigint, likes bigint, comments bigint, shares bigint, saves bigint)
), up AS (
  INSERT INTO videos AS v (tiktok_id, channel_id, url, caption, posted_at, duration, thumb_url,
                           first_seen_at, last_seen_at, views, likes, comments, shares, saves)
  SELECT tiktok_id, $2::bigint, url, caption, posted_at, duration, thumb_url,
         $3::timestamptz, $3::timestamptz, views, likes, comments, shares, saves
  FROM src
  ON CONFLICT (tiktok_id) DO UPDATE SET
    caption   = CASE WHEN EXCLUDED.caption <> '' THEN EXCLUDED.caption ELSE v.caption END,
    thumb_url = CASE WHEN EXCLUDED.thumb_url <> '' THEN EXCLUDED.thumb_url ELSE v.thumb_url END,
    duration  = CASE WHEN EXCLUDED.duration > 0 THEN EXCLUDED.duration ELSE v.duration END,
    views     = CASE WHEN EXCLUDED.last_seen_at >= v.last_seen_at THEN EXCLUDED.views ELSE v.views END,
    likes     = CASE WHEN EXCLUDED.last_seen_at >= v.last_seen_at THEN EXCLUDED.likes ELSE v.likes END,
    comments  = CASE WHEN EXCLUDED.last_seen_at >= v.last_seen_at THEN EXCLUDED.comments ELSE v.comments END,
    shares    = CASE WHEN EXCLUDED.last_seen_at >= v.last_seen_at THEN EXCLUDED.shares ELSE v.shares END,
    saves     = CASE WHEN EXCLUDED.last_seen_at >= v.last_seen_at THEN EXCLUDED.saves ELSE v.saves END,
    first_seen_at = LEAST(v.first_seen_at, EXCLUDED.first_seen_at),
    last_seen_at  = GREATEST(v.last_seen_at, EXCLUDED.last_seen_at),
    status = 'active',
    missing_scans = 0
  RETURNING v.id, v.tiktok_id, (v.xmax = 0) AS inserted
), snap AS (
  INSERT INTO video_stats (video_id, scanned_at, views, likes, comments, shares, saves)
  SELECT up.id, $3::timestamptz, s.views, s.likes, s.comments, s.shares, s.saves
  FROM up JOIN src s ON s.tiktok_id = up.tiktok_id
  WHERE NOT EXISTS (
    SELECT 1 FROM video_stats o
    WHERE o.video_id = up.id
      AND o.scanned_at > $3::timestamptz - INTERVAL '23 hours'
      AND o.views = s.views AND o.likes = s.likes AND o.comments = s.comments
      AND o.shares = s.shares AND o.saves = s.saves)
)
SELECT count(*) FILTER (WHERE inserted) FROM up
)sql";

// jsonb cannot hold U+0000 and PostgreSQL text cannot hold a NUL byte at
// all; a listing with one must not fail as a whole.
std::string NoNul(const std::string& s) {
  if (s.find('\0') == std::string::npos) return s;
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '\0') out.push_back(c);
  }
  return out;
}

// A listing may name one video twice (pages that shifted while a channel
// was read). One statement cannot update a row twice, so each id keeps one
// entry that ends the same as storing the occurrences one after another:
// URL and posting time of the first (they never change once stored), the
// last non-empty caption and thumbnail, the last positive duration and the
// counters of the last occurrence. Only that last state gets a snapshot.
std::vector<const model::VideoIn*> Unique(const std::vector<model::VideoIn>& videos,
                                          std::vector<model::VideoIn>& merged) {
  std::unordered_map<std::string_view, size_t> seen;
  seen.reserve(videos.size());
  std::vector<const model::VideoIn*> order;
  order.reserve(videos.size());
  bool any_duplicate = false;
  for (const auto& v : videos) {
    auto [it, fresh] = seen.emplace(v.TikTokID, order.size());
    if (fresh) {
      order.push_back(&v);
    } else {
      any_duplicate = true;
    }
  }
  if (!any_duplicate) return order;

  merged.reserve(order.size());
  for (const auto* v : order) merged.push_back(*v);
  for (const auto& v : videos) {
    model::VideoIn& m = merged[seen[v.TikTokID]];
    if (&v == order[seen[v.TikTokID]]) continue;
    if (!v.Caption.empty()) m.Caption = v.Caption;
    if (!v.ThumbURL.empty()) m.ThumbURL = v.ThumbURL;
    if (v.Duration > 0) m.Duration = v.Duration;
    m.Views = v.Views;
    m.Likes = v.Likes;
    m.Comments = v.Comments;
    m.Shares = v.Shares;
    m.Saves = v.Saves;
  }
  order.clear();
  for (const auto& m : merged) order.push_back(&m);
  return order;
}

std::string ListingJSON(const std::vector<const model::VideoIn*>& videos) {
  nlohmann::json arr = nlohmann::json::array();
  for (const auto* v : videos) {
    arr.push_back({{"tiktok_id", NoNul(v->TikTokID)},
                   {"url", NoNul(v->URL)},
                   {"caption", NoNul(v->Caption)},
                   {"posted_at", FormatTime(v->PostedAt)},
                   {"duration", v->Duration},
                   {"thumb_url", NoNul(v->ThumbURL)},
                   {"views", v->Views},
                   {"likes", v->Likes},
                   {"comments", v->Comments},
                   {"shares", v->Shares},
                   {"saves", v->Saves}});
  }
  // Text from outside is not always valid UTF-8; a bad byte becomes U+FFFD
  // instead of failing the whole listing.
  return arr.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Result<int> DB::UpsertVideos(const Context& ctx, int64_t channel_id, const std::vector<model::VideoIn>& videos,
                             TimePoint scanned_at) {
  if (videos.empty()) return 0;
  std::vector<model::VideoIn> merged;
  std::string listing = ListingJSON(Unique(videos, merged));
  auto rows = pool_->Exec(ctx, kUpsertListing, listing, channel_id, scanned_at);
  if (!rows) return Fail(rows.error());
  if (auto ok = rows->CheckOne(); !ok) return Fail(ok.error());
  int inserted = static_cast<int>(rows->Int64(0, 0));
  if (auto ok = rows->Check(); !ok) return Fail(ok.error());
  return inserted;
}

Result<int64_t> DB::MarkMissingVideos(const Context& ctx, int64_t channel_id, const std::vector<std::string>& listed,
                                      TimePoint since) {
  auto rows = pool_->Exec(ctx,
                          "UPDATE videos SET missing_scans = missing_scans + 1, "
                          "status = CASE WHEN missing_scans + 1 >= 3 THEN 'removed' ELSE status END "
                          "WHERE channel_id = $1 AND status = 'active' AND posted_at >= $2 "
                          "AND NOT (tiktok_id = ANY ($3::text[]))",
                          channel_id, since, ArrayLiteral(listed));
  if (!rows) return Fail(rows.error());
  return rows->affected();
}

Result<model::Video> DB::GetVideo(const Context& ctx, int64_t id) {
  std::string sql = "SELECT ";
  sql.append(kVideoColumns).append(" FROM ").append(kVideoFrom).append(" WHERE v.id = $1");
  auto rows = pool_->Exec(ctx, sql, id);
  if (!rows) return Fail(rows.error());
  if (auto ok = rows->CheckOne(); !ok) return Fail(ok.error());
  model::Video v = ScanVideo(rows->row(0));
  if (auto ok = rows->Check(); !ok) return Fail(ok.error());
  return v;
}

Result<int64_t> DB::CountVideos(const Context& ctx) {
  auto rows = pool_->Exec(ctx, "SELECT count(*) FROM videos");
  if (!rows) return Fail(rows.error());
  if (auto ok = rows->CheckOne(); !ok) return Fail(ok.error());
  int64_t n = rows->Int64(0, 0);
  if (auto ok = rows->Check(); !ok) return Fail(ok.error());
  return n;
}

Result<int64_t> DB::PruneSnapshots(const Context& ctx, int days) {
  auto rows = pool_->Exec(ctx, "DELETE FROM video_stats WHERE scanned_at < now() - $1::int * INTERVAL '1 day'",
                          days);
  if (!rows) return Fail(rows.error());
  return rows->affected();
}

}  // namespace velmora::db
