// Videos as scans list them: the latest counters per video, a time series
// of snapshots, and the videos that dropped out of their channel's listing.
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <utf8proc.h>

#include "db/caption_fold.h"
#include "db/db.h"
#include "db/video_projection.h"

namespace velmora::db {
namespace {

// The whole listing travels as one array parameter per field and is stored
// by one statement: the upsert, then the snapshots of the rows it returned.
// Within a single statement the snapshot insert cannot see the upsert's
// rows, which is why it joins the RETURNING set instead of looking the
// videos up again; the snapshot rule only reads snapshots that existed
// before, exactly as a per-video loop would, because each video occurs once
// in the listing.
//
// The snapshot rule is a scalar subquery per returned video, never a join:
// PostgreSQL runs it once per video as a probe of video_stats_video_time_idx,
// so its cost follows the size of the listing, not the size of video_stats
// (as an anti-join the planner hashed every snapshot of the last 23 hours).
// kListingSettings keeps that plan whatever the table's statistics claim:
// without sequential scans the probe is the cheapest path even when
// video_stats looks empty after a mass delete.
//
// A video this statement inserted has a new id, so no snapshot of it can
// exist yet: it gets its first one without looking (OR stops at the first
// true operand), which spares a deep first scan one probe per video.
//
// The statement also writes the folded caption of each video it inserts
// (the search row): the listing brings its captions with the fold's table
// applied ($14, CaptionFold), so only lower() is left to do here, and the
// insert trigger that folds for other writers steps aside
// (kListingSettings).
//
// A counter the listing did not tell travels as NULL. Such a counter keeps
// its stored value, and its snapshot column stays NULL (a snapshot is
// written only when at least one counter is known). The conflict branch
// cannot see NULLs of its own (the proposed row must satisfy NOT NULL
// before the conflict is found), so the proposed row carries them as the
// bit mask counters_unknown (views 1, likes 2, comments 4, shares 8, saves
// 16); a new video keeps that mask, and 0 as the placeholder of each
// counter never listed, until a listing tells it. A snapshot matches the
// listing when every known counter equals it.
//
// Arrays rather than one JSON document: the server reads a 20,000-video
// listing as arrays about four times faster than as jsonb (measured:
// ~0.4 s against ~1.6 s on a busy two-core machine). Counters are bigint
// arrays, so 64-bit values never pass through a float. Every update
// expression reads the stored row (v.*) as it was before this statement,
// so the newer scan time decides the counters however two writers
// interleave.
constexpr const char* kUpsertListing = R"sql(
WITH src AS (
  SELECT *, ((views IS NULL)::int + 2 * (likes IS NULL)::int + 4 * (comments IS NULL)::int
             + 8 * (shares IS NULL)::int + 16 * (saves IS NULL)::int)::smallint AS unknown
  FROM unnest($1::text[], $2::text[], $3::text[], $4::timestamptz[], $5::int[], $6::text[],
              $7::bigint[], $8::bigint[], $9::bigint[], $10::bigint[], $11::bigint[], $14::text[])
    AS x(tiktok_id, url, caption, posted_at, duration, thumb_url, views, likes, comments, shares, saves, fold)
), up AS (
  INSERT INTO videos AS v (tiktok_id, channel_id, url, caption, posted_at, duration, thumb_url,
                           first_seen_at, last_seen_at, views, likes, comments, shares, saves, counters_unknown)
  SELECT tiktok_id, $12::bigint, url, caption, posted_at, duration, thumb_url,
         $13::timestamptz, $13::timestamptz, COALESCE(views, 0), COALESCE(likes, 0), COALESCE(comments, 0),
         COALESCE(shares, 0), COALESCE(saves, 0), unknown
  FROM src
  ON CONFLICT (tiktok_id) DO UPDATE SET
    caption   = CASE WHEN EXCLUDED.caption <> '' THEN EXCLUDED.caption ELSE v.caption END,
    thumb_url = CASE WHEN EXCLUDED.thumb_url <> '' THEN EXCLUDED.thumb_url ELSE v.thumb_url END,
    duration  = CASE WHEN EXCLUDED.duration > 0 THEN EXCLUDED.duration ELSE v.duration END,
    views     = CASE WHEN EXCLUDED.last_seen_at >= v.last_seen_at AND (EXCLUDED.counters_unknown & 1) = 0
                     THEN EXCLUDED.views ELSE v.views END,
    likes     = CASE WHEN EXCLUDED.last_seen_at >= v.last_seen_at AND (EXCLUDED.counters_unknown & 2) = 0
                     THEN EXCLUDED.likes ELSE v.likes END,
    comments  = CASE WHEN EXCLUDED.last_seen_at >= v.last_seen_at AND (EXCLUDED.counters_unknown & 4) = 0
                     THEN EXCLUDED.comments ELSE v.comments END,
    shares    = CASE WHEN EXCLUDED.last_seen_at >= v.last_seen_at AND (EXCLUDED.counters_unknown & 8) = 0
                     THEN EXCLUDED.shares ELSE v.shares END,
    saves     = CASE WHEN EXCLUDED.last_seen_at >= v.last_seen_at AND (EXCLUDED.counters_unknown & 16) = 0
                     THEN EXCLUDED.saves ELSE v.saves END,
    counters_unknown = CASE WHEN EXCLUDED.last_seen_at >= v.last_seen_at
                            THEN v.counters_unknown & EXCLUDED.counters_unknown ELSE v.counters_unknown END,
    first_seen_at = LEAST(v.first_seen_at, EXCLUDED.first_seen_at),
    last_seen_at  = GREATEST(v.last_seen_at, EXCLUDED.last_seen_at),
    status = 'active',
    missing_scans = 0
  RETURNING v.id, v.tiktok_id, (v.xmax = 0) AS inserted
), listed AS (
  SELECT up.id, up.inserted, s.views, s.likes, s.comments, s.shares, s.saves, s.unknown, s.fold
  FROM up JOIN src s ON s.tiktok_id = up.tiktok_id
), snap AS (
  INSERT INTO video_stats (video_id, scanned_at, views, likes, comments, shares, saves)
  SELECT l.id, $13::timestamptz, l.views, l.likes, l.comments, l.shares, l.saves
  FROM listed l
  WHERE l.unknown <> 31
    AND (l.inserted
         OR (SELECT o.video_id FROM video_stats o
             WHERE o.video_id = l.id
               AND o.scanned_at > $13::timestamptz - INTERVAL '23 hours'
               AND (l.views IS NULL OR o.views = l.views) AND (l.likes IS NULL OR o.likes = l.likes)
               AND (l.comments IS NULL OR o.comments = l.comments)
               AND (l.shares IS NULL OR o.shares = l.shares) AND (l.saves IS NULL OR o.saves = l.saves)
             LIMIT 1) IS NULL)
), search_rows AS (
  INSERT INTO video_search (video_id, caption_fold)
  SELECT id, lower(fold) FROM listed WHERE inserted
)
SELECT count(*) FILTER (WHERE inserted) FROM up
)sql";

// Sent in the same batch just before kUpsertListing, so both share the
// batch's one transaction and the settings end with it: the pooled
// connection keeps its own. Besides the plan of the snapshot rule (above),
// no JIT compilation: the per-video probes make the estimated cost large,
// and compiling the statement costs more than running it.
//
// The listing is a prepared statement (kListingName) run with its generic
// plan, made once per connection. Planning it for the arrays at hand cost
// more than storing a short listing (~2 ms of ~4.5 for 50 known videos),
// and nothing in its plan depends on the listing's size: the written rows
// meet the listing by hash, each video's snapshot rule is its own probe.
//
// velmora.search_rows tells the insert trigger of videos that this
// transaction's listing writes the search rows itself.
constexpr const char* kListingSettings =
    "SELECT set_config('enable_seqscan', 'off', true), set_config('jit', 'off', true), "
    "set_config('plan_cache_mode', 'force_generic_plan', true), "
    "set_config('velmora.search_rows', 'written', true)";
constexpr std::string_view kListingName = "velmora_listing";

// PostgreSQL text holds neither a NUL byte nor invalid UTF-8, and one bad
// caption must not fail the whole listing: NULs are dropped and every
// invalid sequence becomes U+FFFD.
std::string CleanText(const std::string& s) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  const utf8proc_ssize_t n = static_cast<utf8proc_ssize_t>(s.size());
  bool clean = true;
  for (utf8proc_ssize_t i = 0; i < n && clean;) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t len = utf8proc_iterate(p + i, n - i, &cp);
    clean = len > 0 && cp != 0;
    i += len > 0 ? len : 1;
  }
  if (clean) return s;
  std::string out;
  out.reserve(s.size());
  for (utf8proc_ssize_t i = 0; i < n;) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t len = utf8proc_iterate(p + i, n - i, &cp);
    if (len <= 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (cp != 0) out.append(s, static_cast<size_t>(i), static_cast<size_t>(len));
    i += len;
  }
  return out;
}

// A listing may name one video twice (pages that shifted while a channel
// was read). One statement cannot update a row twice, so each id keeps one
// entry that ends the same as storing the occurrences one after another:
// URL and posting time of the first (they never change once stored), the
// last non-empty caption and thumbnail, the last positive duration and the
// last known value of each counter. Only that last state gets a snapshot.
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
    if (v.Views) m.Views = v.Views;
    if (v.Likes) m.Likes = v.Likes;
    if (v.Comments) m.Comments = v.Comments;
    if (v.Shares) m.Shares = v.Shares;
    if (v.Saves) m.Saves = v.Saves;
  }
  order.clear();
  for (const auto& m : merged) order.push_back(&m);
  return order;
}

// One array literal per field of the listing, in the statement's order,
// then the captions with the fold's table applied.
std::vector<std::string> ListingArrays(const std::vector<const model::VideoIn*>& videos, const CaptionFold& fold) {
  std::vector<std::string> ids, urls, captions, folds, posted, thumbs;
  std::vector<int64_t> durations;
  std::vector<std::optional<int64_t>> views, likes, comments, shares, saves;
  for (auto* list : {&ids, &urls, &captions, &folds, &posted, &thumbs}) list->reserve(videos.size());
  durations.reserve(videos.size());
  for (auto* list : {&views, &likes, &comments, &shares, &saves}) list->reserve(videos.size());
  for (const auto* v : videos) {
    ids.push_back(CleanText(v->TikTokID));
    urls.push_back(CleanText(v->URL));
    captions.push_back(CleanText(v->Caption));
    folds.push_back(fold.Apply(captions.back()));
    posted.push_back(FormatTime(v->PostedAt));
    durations.push_back(v->Duration);
    thumbs.push_back(CleanText(v->ThumbURL));
    views.push_back(v->Views);
    likes.push_back(v->Likes);
    comments.push_back(v->Comments);
    shares.push_back(v->Shares);
    saves.push_back(v->Saves);
  }
  return {ArrayLiteral(ids),       ArrayLiteral(urls),  ArrayLiteral(captions), ArrayLiteral(posted),
          ArrayLiteral(durations), ArrayLiteral(thumbs), ArrayLiteral(views),   ArrayLiteral(likes),
          ArrayLiteral(comments),  ArrayLiteral(shares), ArrayLiteral(saves),    ArrayLiteral(folds)};
}

}  // namespace

Result<int> DB::UpsertVideos(const Context& ctx, int64_t channel_id, const std::vector<model::VideoIn>& videos,
                             TimePoint scanned_at) {
  if (videos.empty()) return 0;
  auto fold = Fold(ctx);
  if (!fold) return Fail(fold.error());
  std::vector<model::VideoIn> merged;
  Statement st{kUpsertListing, {}, kListingName};
  std::vector<std::string> arrays = ListingArrays(Unique(videos, merged), **fold);
  std::string folds = std::move(arrays.back());
  arrays.pop_back();
  for (std::string& array : arrays) st.params.push_back(std::move(array));
  st.params.push_back(ToParam(channel_id));
  st.params.push_back(ToParam(scanned_at));
  st.params.push_back(std::move(folds));
  // One round trip, one transaction: the settings, then the listing.
  auto results = pool_->Batch(ctx, {Statement{kListingSettings, {}}, std::move(st)});
  if (!results) return Fail(results.error());
  for (auto& r : *results) {
    if (!r) return Fail(r.error());
  }
  Rows& rows = *results->back();
  if (auto ok = rows.CheckOne(); !ok) return Fail(ok.error());
  int inserted = static_cast<int>(rows.Int64(0, 0));
  if (auto ok = rows.Check(); !ok) return Fail(ok.error());
  return inserted;
}

Result<std::shared_ptr<const CaptionFold>> DB::Fold(const Context& ctx) {
  std::lock_guard lock(fold_mu_);
  if (!fold_) {
    auto loaded = CaptionFold::Load(ctx, *pool_);
    if (!loaded) return Fail(loaded.error());
    fold_ = std::make_shared<const CaptionFold>(std::move(*loaded));
  }
  return fold_;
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
  return ReadOne(pool_->Exec(ctx, sql, id), [](const Row& row) { return ScanVideo(row); });
}

Result<int64_t> DB::CountVideos(const Context& ctx) {
  return ReadOne(pool_->Exec(ctx, "SELECT count(*) FROM videos"), [](const Row& row) { return row.Int64(0); });
}

Result<int64_t> DB::PruneSnapshots(const Context& ctx, int days) {
  auto rows = pool_->Exec(ctx, "DELETE FROM video_stats WHERE scanned_at < now() - $1::int * INTERVAL '1 day'",
                          days);
  if (!rows) return Fail(rows.error());
  return rows->affected();
}

}  // namespace velmora::db
