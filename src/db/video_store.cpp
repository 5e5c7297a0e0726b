// Videos as scans list them: the latest counters per video, a time series
// of snapshots, and the videos that dropped out of their channel's listing.
#include <string>
#include <unordered_map>
#include <vector>

#include <utf8proc.h>

#include "db/db.h"
#include "db/video_projection.h"

namespace velmora::db {
namespace {

// The whole listing travels as one array parameter per field to
// velmora_store_listing, which stores it (the videos, then their snapshots)
// with plans kept per connection; see its migration for the rules. One
// statement, one round trip, one transaction.
//
// Arrays rather than one JSON document: the server reads a 20,000-video
// listing as arrays about four times faster than as jsonb (measured:
// ~0.4 s against ~1.6 s on a busy two-core machine). Counters are bigint
// arrays, so 64-bit values never pass through a float.
constexpr const char* kStoreListing =
    "SELECT velmora_store_listing($1::text[], $2::text[], $3::text[], $4::timestamptz[], $5::int[], $6::text[], "
    "$7::bigint[], $8::bigint[], $9::bigint[], $10::bigint[], $11::bigint[], $12::bigint, $13::timestamptz)";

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

// One array literal per field of the listing, in the statement's order.
std::vector<std::string> ListingArrays(const std::vector<const model::VideoIn*>& videos) {
  std::vector<std::string> ids, urls, captions, posted, thumbs;
  std::vector<int64_t> durations, views, likes, comments, shares, saves;
  for (auto* list : {&ids, &urls, &captions, &posted, &thumbs}) list->reserve(videos.size());
  for (auto* list : {&durations, &views, &likes, &comments, &shares, &saves}) list->reserve(videos.size());
  for (const auto* v : videos) {
    ids.push_back(CleanText(v->TikTokID));
    urls.push_back(CleanText(v->URL));
    captions.push_back(CleanText(v->Caption));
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
          ArrayLiteral(comments),  ArrayLiteral(shares), ArrayLiteral(saves)};
}

}  // namespace

Result<int> DB::UpsertVideos(const Context& ctx, int64_t channel_id, const std::vector<model::VideoIn>& videos,
                             TimePoint scanned_at) {
  if (videos.empty()) return 0;
  std::vector<model::VideoIn> merged;
  Statement st{kStoreListing, {}};
  for (std::string& array : ListingArrays(Unique(videos, merged))) st.params.push_back(std::move(array));
  st.params.push_back(ToParam(channel_id));
  st.params.push_back(ToParam(scanned_at));
  auto rows = pool_->Exec(ctx, st);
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
