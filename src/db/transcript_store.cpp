// Full transcripts of videos, one row per video.
#include "db/db.h"

namespace velmora::db {
namespace {

constexpr std::string_view kTranscriptColumns = "video_id, text, source, status, words, created_at";

model::Transcript ScanTranscript(const Row& row) {
  return model::Transcript{.VideoID = row.Int64(0),
                           .Text = row.Text(1),
                           .Source = row.Text(2),
                           .Status = row.Text(3),
                           .Words = row.Int32(4),
                           .CreatedAt = row.Time(5)};
}

}  // namespace

Result<void> DB::UpsertTranscript(const Context& ctx, int64_t video_id, const std::string& text,
                                  const std::string& source, const std::string& status, int words) {
  auto r = pool_->Exec(ctx,
                       "INSERT INTO transcripts (video_id, text, source, status, words, created_at) "
                       "VALUES ($1, $2, $3, $4, $5, now()) "
                       "ON CONFLICT (video_id) DO UPDATE SET text = EXCLUDED.text, source = EXCLUDED.source, "
                       "status = EXCLUDED.status, words = EXCLUDED.words, created_at = EXCLUDED.created_at",
                       video_id, text, source, status, words);
  if (!r) return Fail(r.error());
  return {};
}

Result<std::optional<model::Transcript>> DB::GetTranscript(const Context& ctx, int64_t video_id) {
  static const std::string sql =
      std::string("SELECT ").append(kTranscriptColumns).append(" FROM transcripts WHERE video_id = $1");
  return ReadFirst(pool_->Exec(ctx, sql, video_id), ScanTranscript);
}

Result<std::map<int64_t, model::Transcript>> DB::GetTranscripts(const Context& ctx,
                                                                const std::vector<int64_t>& ids) {
  std::map<int64_t, model::Transcript> out;
  if (ids.empty()) return out;
  static const std::string sql = std::string("SELECT ")
                                     .append(kTranscriptColumns)
                                     .append(" FROM transcripts WHERE video_id = ANY($1::bigint[])");
  auto read = ForEachRow(pool_->Exec(ctx, sql, ArrayLiteral(ids)), [&](const Row& row) {
    model::Transcript t = ScanTranscript(row);
    out.emplace(t.VideoID, std::move(t));
  });
  if (!read) return Fail(read.error());
  return out;
}

}  // namespace velmora::db
