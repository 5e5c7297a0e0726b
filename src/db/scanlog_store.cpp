// The scan log: one row per channel scan attempt, kept after the channel is
// deleted (channel_id then reads NULL, the handle stays).
#include "db/db.h"

namespace velmora::db {
namespace {

constexpr int kDefaultLogLimit = 200;
constexpr int kMaxLogLimit = 1000;

constexpr std::string_view kInterrupted =
    "Lượt quét bị gián đoạn: chương trình hoặc máy chủ cơ sở dữ liệu đã dừng giữa chừng";

}  // namespace

Result<int64_t> DB::StartScanLog(const Context& ctx, int64_t channel_id, const std::string& handle) {
  auto rows = pool_->Exec(ctx,
                          "INSERT INTO scan_logs (channel_id, channel_handle, status) VALUES ($1, $2, 'running') "
                          "RETURNING id",
                          channel_id, handle);
  return ReadOne(rows, [](const Row& row) { return row.Int64(0); });
}

Result<void> DB::FinishScanLog(const Context& ctx, int64_t id, int found, int new_videos, const std::string& status,
                               const std::string& message) {
  auto r = pool_->Exec(ctx,
                       "UPDATE scan_logs SET finished_at = now(), found = $2, new_videos = $3, status = $4, "
                       "message = $5 WHERE id = $1",
                       id, found, new_videos, status, message);
  if (!r) return Fail(r.error());
  return {};
}

// What an interrupted scan had stored is still told by the videos: the ones
// of its channel last seen from its start on (and before the channel's
// next scan started), the new ones first seen then.
constexpr std::string_view kInterruptedStored = "; đã lưu %s video (%s mới) trước khi dừng";

Result<int64_t> DB::CloseInterruptedScanLogs(const Context& ctx) {
  auto rows = pool_->Exec(ctx,
                          "UPDATE scan_logs l SET status = 'error', finished_at = now(), "
                          "found = c.stored, new_videos = c.fresh, "
                          "message = $1 || CASE WHEN c.stored > 0 THEN format($2, c.stored, c.fresh) ELSE '' END "
                          "FROM (SELECT r.id, count(v.id)::int AS stored, "
                          "             (count(v.id) FILTER (WHERE v.first_seen_at >= r.started_at))::int AS fresh "
                          "      FROM scan_logs r "
                          "      LEFT JOIN videos v ON v.channel_id = r.channel_id AND v.last_seen_at >= r.started_at "
                          "        AND v.last_seen_at < COALESCE((SELECT min(n.started_at) FROM scan_logs n "
                          "                                       WHERE n.channel_id = r.channel_id AND n.id > r.id), "
                          "                                      'infinity') "
                          "      WHERE r.status = 'running' GROUP BY r.id) c "
                          "WHERE l.id = c.id",
                          std::string(kInterrupted), std::string(kInterruptedStored));
  if (!rows) return Fail(rows.error());
  return rows->affected();
}

Result<int64_t> DB::PruneScanLogs(const Context& ctx, int days) {
  // The newest rows the scan-log page can show and the newest successful
  // scan (the signal check reads it) stay, however old they are.
  auto rows = pool_->Exec(ctx,
                          "DELETE FROM scan_logs WHERE started_at < now() - $1::int * INTERVAL '1 day' "
                          "AND id < (SELECT coalesce(min(id), 0) FROM "
                          "(SELECT id FROM scan_logs ORDER BY id DESC LIMIT $2) AS shown) "
                          "AND id IS DISTINCT FROM (SELECT id FROM scan_logs WHERE status = 'ok' "
                          "ORDER BY finished_at DESC NULLS LAST LIMIT 1)",
                          days, kMaxLogLimit);
  if (!rows) return Fail(rows.error());
  return rows->affected();
}

Result<std::vector<model::ScanLog>> DB::ListScanLogs(const Context& ctx, int limit) {
  if (limit < 1 || limit > kMaxLogLimit) limit = kDefaultLogLimit;
  auto rows = pool_->Exec(ctx,
                          "SELECT id, started_at, finished_at, channel_id, channel_handle, found, new_videos, "
                          "status, message FROM scan_logs ORDER BY id DESC LIMIT $1",
                          limit);
  return ReadAll(rows, [](const Row& r) {
    model::ScanLog s;
    s.ID = r.Int64(0);
    s.StartedAt = r.Time(1);
    s.FinishedAt = r.OptTime(2);
    s.ChannelID = r.OptInt64(3);
    s.ChannelHandle = r.Text(4);
    s.Found = r.Int32(5);
    s.NewVideos = r.Int32(6);
    s.Status = r.Text(7);
    s.Message = r.Text(8);
    return s;
  });
}

Result<std::optional<TimePoint>> DB::LastOKScanAt(const Context& ctx) {
  // max() over no rows is one NULL row, which reads as "none yet".
  return ReadOne(pool_->Exec(ctx, "SELECT max(finished_at) FROM scan_logs WHERE status = 'ok'"),
                 [](const Row& row) { return row.OptTime(0); });
}

}  // namespace velmora::db
