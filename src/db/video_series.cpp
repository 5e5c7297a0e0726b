// A video's counter snapshots for its growth chart.
#include <string>

#include "db/db.h"
#include "db/rule_sql.h"
#include "db/video_projection.h"

namespace velmora::db {

Result<model::VideoSeries> DB::GetVideoSeries(const Context& ctx, int64_t id, int max_points) {
  const int k = max_points < 2 ? kSeriesPoints : max_points;

  // Snapshot i of n (oldest first) is kept when it is the pick nearest to
  // it, pick(j) = round(j * (n-1) / (k-1)) for j = 0..k-1. The picks are a
  // step of more than 1 apart when n > k, so each index is within half a
  // step of exactly one j: the test below is exact, keeps 0 and n-1, and
  // needs no list of picks. CASE keeps the division away from n = 1.
  static const std::string points_sql =
      "WITH s AS ("
      " SELECT scanned_at, views, likes, comments, shares,"
      "        (row_number() OVER (ORDER BY scanned_at, id) - 1)::numeric AS i,"
      "        count(*) OVER ()::numeric AS n"
      " FROM video_stats WHERE video_id = $1)"
      " SELECT scanned_at, views, likes, comments, shares, n::bigint FROM s"
      " WHERE CASE WHEN n <= $2::int THEN true"
      "  ELSE i = round(round(i * ($2::int - 1) / (n - 1)) * (n - 1) / ($2::int - 1)) END"
      " ORDER BY i";
  // The same 24-hour gain the trend rules and the war room use.
  static const std::string video_sql = std::string("SELECT ") + std::string(kVideoColumns) + ", " +  // NOLINT(sql-concat)
                                       rule_sql::Expand(rule_sql::ViewGain(), rule_sql::Gain24()) +
                                       ", now() FROM " + std::string(kVideoFrom) + " WHERE v.id = $1";

  auto results = pool_->Batch(ctx, {Stmt(video_sql, id), Stmt(points_sql, id, k)});
  if (!results) return Fail(results.error());

  auto head = ReadOne((*results)[0], [](const Row& row) {
    model::VideoSeries s;
    s.Video = ScanVideo(row);
    s.Gain24 = row.Int64(kVideoColumnCount);
    s.MeasuredAt = row.Time(kVideoColumnCount + 1);
    return s;
  });
  if (!head) return Fail(head.error());
  model::VideoSeries& out = *head;

  auto read = ForEachRow((*results)[1], [&](const Row& row) {
    out.Points.push_back(model::SeriesPoint{
        .At = row.Time(0), .Views = row.OptInt64(1),
                                                  .Likes = row.OptInt64(2),
                                                  .Comments = row.OptInt64(3),
                                                  .Shares = row.OptInt64(4)});
    out.Total = static_cast<int>(row.Int64(5));
  });
  if (!read) return Fail(read.error());
  return out;
}

}  // namespace velmora::db
