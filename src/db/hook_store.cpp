// The hook queue and its results, kept in the hook columns of videos.
#include <fmt/format.h>

#include "db/db.h"
#include "db/video_projection.h"

namespace velmora::db {
namespace {

constexpr int kHookListDefaultLimit = 300;
constexpr int kHookListMaxLimit = 5000;

Result<void> Done(const Result<Rows>& r) {
  if (!r) return Fail(r.error());
  return {};
}

}  // namespace

Result<void> DB::EnqueueHook(const Context& ctx, int64_t video_id, bool force) {
  // One statement for both forms, so an automatic request can never slip
  // in between a read and a write and disturb a video already queued,
  // running or done.
  return Done(pool_->Exec(ctx,
                          "UPDATE videos SET hook_status = 'pending', "
                          "hook_tries = CASE WHEN $2::bool THEN 0 ELSE hook_tries END "
                          "WHERE id = $1 AND ($2::bool OR (hook_status IN ('none', 'fail') AND hook_tries < 2))",
                          video_id, force));
}

Result<std::optional<model::Video>> DB::NextPendingHook(const Context& ctx) {
  // The claim re-checks the status on the locked row, so a row changed
  // between the pick and the lock is not taken by mistake.
  auto claimed = pool_->Exec(ctx,
                             "UPDATE videos SET hook_status = 'running' "
                             "WHERE hook_status = 'pending' AND id = ("
                             "  SELECT p.id FROM videos p WHERE p.hook_status = 'pending' "
                             "  ORDER BY EXISTS (SELECT 1 FROM alerts a WHERE a.video_id = p.id) DESC, p.id DESC "
                             "  LIMIT 1 FOR UPDATE SKIP LOCKED) "
                             "RETURNING id");
  auto id = ReadFirst(claimed, [](const Row& row) { return row.Int64(0); });
  if (!id) return Fail(id.error());
  if (!*id) return std::optional<model::Video>();
  auto video = GetVideo(ctx, **id);
  if (!video) return Fail(video.error());
  return std::optional<model::Video>(std::move(*video));
}

Result<void> DB::SetHookStatus(const Context& ctx, int64_t video_id, const std::string& status) {
  return Done(pool_->Exec(ctx, "UPDATE videos SET hook_status = $2 WHERE id = $1", video_id, status));
}

Result<void> DB::SetHookResult(const Context& ctx, int64_t video_id, const std::string& status,
                               const std::string& text, const std::string& source, const std::string& label) {
  return Done(pool_->Exec(ctx,
                          "UPDATE videos SET hook_status = $2, hook_text = $3, hook_source = $4, hook_label = $5, "
                          "hook_at = now(), hook_tries = hook_tries + 1 WHERE id = $1",
                          video_id, status, text, source, label));
}

Result<void> DB::ResetRunningHooks(const Context& ctx) {
  return Done(pool_->Exec(ctx, "UPDATE videos SET hook_status = 'pending' WHERE hook_status = 'running'"));
}

Result<std::vector<model::Video>> DB::ListHooks(const Context& ctx, const model::HookFilter& f) {
  int limit = f.Limit < 1 || f.Limit > kHookListMaxLimit ? kHookListDefaultLimit : f.Limit;
  static const std::string sql = fmt::format(
      "SELECT {} FROM {} "
      "WHERE v.hook_status IN ('ok', 'music', 'fail') "
      "AND ($1::bigint = 0 OR v.channel_id = $1::bigint) "
      "AND ($2::text = '' OR v.hook_label = $2::text) "
      "AND ($3::int = 0 OR v.hook_at >= now() - make_interval(days => $3::int)) "
      "AND (NOT $4::bool OR EXISTS (SELECT 1 FROM alerts a WHERE a.video_id = v.id)) "
      "ORDER BY v.hook_at DESC NULLS LAST, v.id DESC LIMIT $5",
      kVideoColumns, kVideoFrom);
  return ReadVideos(pool_->Exec(ctx, sql, f.ChannelID, f.Label, f.Days, f.OnlyTrending, limit));
}

Result<std::vector<model::HookStat>> DB::HookStats(const Context& ctx) {
  // The example is the hook of the label's most viewed video (the newest
  // of equal views).
  auto rows = pool_->Exec(ctx,
                          "SELECT h.hook_label, count(*)::int, avg(h.views)::float8, avg(h.likes)::float8, "
                          "  count(*) FILTER (WHERE h.alerted)::int, "
                          "  (array_agg(h.hook_text ORDER BY h.views DESC, h.id DESC))[1] "
                          "FROM (SELECT v.id, v.hook_label, v.hook_text, v.views, v.likes, "
                          "        EXISTS (SELECT 1 FROM alerts a WHERE a.video_id = v.id) AS alerted "
                          "      FROM videos v WHERE v.hook_status = 'ok') h "
                          "GROUP BY h.hook_label "
                          "ORDER BY count(*) DESC, avg(h.views) DESC, h.hook_label");
  return ReadAll(rows, [](const Row& row) {
    return model::HookStat{.Label = row.Text(0),
                           .Count = row.Int32(1),
                           .AvgViews = row.Double(2),
                           .AvgLikes = row.Double(3),
                           .TrendingCount = row.Int32(4),
                           .Example = row.Text(5)};
  });
}

}  // namespace velmora::db
