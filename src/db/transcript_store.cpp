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
  auto rows = pool_->Exec(ctx, sql, video_id);
  if (!rows) return Fail(rows.error());
  if (rows->empty()) return std::optional<model::Transcript>();
  model::Transcript t = ScanTranscript(rows->row(0));
  if (auto ok = rows->Check(); !ok) return Fail(ok.error());
  return std::optional<model::Transcript>(std::move(t));
}

Result<std::map<int64_t, model::Transcript>> DB::GetTranscripts(const Context& ctx,
                                                                const std::vector<int64_t>& ids) {
  std::map<int64_t, model::Transcript> out;
  if (ids.empty()) return out;
  static const std::string sql = std::string("SELECT ")
                                     .append(kTranscriptColumns)
                                     .append(" FROM transcripts WHERE video_id = ANY($1::bigint[])");
  auto rows = pool_->Exec(ctx, sql, ArrayLiteral(ids));
  if (!rows) return Fail(rows.error());
  for (auto row : *rows) {
    model::Transcript t = ScanTranscript(row);
    out.emplace(t.VideoID, std::move(t));
  }
  if (auto ok = rows->Check(); !ok) return Fail(ok.error());
  return out;
}

}  // namespace velmora::db
