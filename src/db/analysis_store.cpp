// Channel script analysis: the videos it reads, the script groups it
// finds and the summary of its latest run.
#include <fmt/format.h>

#include <unordered_map>

#include "base/strings.h"
#include "db/db.h"
#include "db/opening.h"
#include "db/video_projection.h"

namespace velmora::db {
namespace {

constexpr int kAnalysisDefaultTopN = 20;
constexpr int kAnalysisMaxTopN = 500;
constexpr int kOpeningWords = 14;

// The column is NUMERIC(4,2): the threshold travels as exactly the two
// decimals stored, so 0.8 and 0.80000001 both find the groups of "0.80".
std::string ThresholdParam(double threshold) { return fmt::format("{:.2f}", threshold); }

}  // namespace

std::string Opening(std::string_view text, int n) {
  std::string out;
  if (n <= 0) return out;  // a negative limit would mean every word
  for (std::string_view word : Words(text, n)) {
    if (!out.empty()) out += ' ';
    out.append(word);
  }
  return out;
}

Result<std::vector<model::Video>> DB::TopVideosForAnalysis(const Context& ctx, int64_t channel_id, int top_n,
                                                           int months) {
  if (top_n < 1 || top_n > kAnalysisMaxTopN) top_n = kAnalysisDefaultTopN;
  static const std::string sql = fmt::format(
      "SELECT {} FROM {} "
      "WHERE v.channel_id = $1 AND v.status = 'active' "
      "AND ($3::int = 0 OR v.posted_at >= now() - make_interval(months => $3::int)) "
      "ORDER BY v.views DESC, v.id DESC LIMIT $2",
      kVideoColumns, kVideoFrom);
  return ReadVideos(pool_->Exec(ctx, sql, channel_id, top_n, months));
}

Result<void> DB::ReplaceScriptGroups(const Context& ctx, int64_t channel_id,
                                     const std::vector<model::ScriptGroup>& groups, double threshold) {
  const std::string th = ThresholdParam(threshold);
  auto tx = pool_->Begin(ctx);
  if (!tx) return Fail(tx.error());
  // Memberships go with their groups (ON DELETE CASCADE).
  if (auto del = tx->Exec(ctx, "DELETE FROM script_groups WHERE channel_id = $1 AND threshold = $2::numeric",
                          channel_id, th);
      !del) {
    return Fail(del.error());
  }
  for (const auto& g : groups) {
    auto ins = tx->Exec(ctx,
                        "INSERT INTO script_groups "
                        "(channel_id, threshold, representative_video_id, n_videos, total_views, avg_views) "
                        "VALUES ($1, $2::numeric, $3, $4, $5, $6) RETURNING id",
                        channel_id, th, g.RepVideoID, g.NVideos, g.TotalViews, g.AvgViews);
    auto group_id = ReadOne(ins, [](const Row& row) { return row.Int64(0); });
    if (!group_id) return Fail(group_id.error());
    if (g.Videos.empty()) continue;
    std::vector<Statement> members;
    members.reserve(g.Videos.size());
    for (const auto& m : g.Videos) {
      members.push_back(Stmt(
          "INSERT INTO script_group_videos (group_id, video_id) VALUES ($1, $2) ON CONFLICT DO NOTHING",
          *group_id, m.ID));
    }
    auto done = tx->Batch(ctx, members);
    if (!done) return Fail(done.error());
    for (const auto& r : *done) {
      if (!r) return Fail(r.error());
    }
  }
  // Leaving without Commit rolls everything back (Tx's destructor).
  return tx->Commit(ctx);
}

Result<std::vector<model::ScriptGroup>> DB::ListScriptGroups(const Context& ctx, int64_t channel_id) {
  auto rows = pool_->Exec(ctx,
                          "SELECT g.id, g.channel_id, g.threshold::float8, g.representative_video_id, "
                          "COALESCE(t.text, ''), COALESCE(t.words, 0), g.n_videos, g.total_views, g.avg_views, "
                          "g.created_at "
                          "FROM script_groups g LEFT JOIN transcripts t ON t.video_id = g.representative_video_id "
                          "WHERE g.channel_id = $1 ORDER BY g.threshold DESC, g.total_views DESC, g.id",
                          channel_id);
  std::unordered_map<int64_t, size_t> index;
  auto groups = ReadAll(rows, [](const Row& row) {
    model::ScriptGroup g;
    g.ID = row.Int64(0);
    g.ChannelID = row.Int64(1);
    g.Threshold = row.Double(2);
    g.RepVideoID = row.Int64(3);
    g.Text = row.Text(4);
    g.Words = row.Int32(5);
    g.Opening = Opening(g.Text, kOpeningWords);
    g.NVideos = row.Int32(6);
    g.TotalViews = row.Int64(7);
    g.AvgViews = row.Int64(8);
    g.CreatedAt = row.Time(9);
    return g;
  });
  if (!groups) return Fail(groups.error());
  std::vector<model::ScriptGroup>& out = *groups;
  if (out.empty()) return out;
  for (size_t i = 0; i < out.size(); ++i) index.emplace(out[i].ID, i);

  auto members = pool_->Exec(ctx,
                             "SELECT m.group_id, v.id, v.tiktok_id, v.caption, v.url, v.thumb_url, v.views, "
                             "v.posted_at, COALESCE(t.words, 0), COALESCE(t.source, '') "
                             "FROM script_group_videos m "
                             "JOIN script_groups g ON g.id = m.group_id "
                             "JOIN videos v ON v.id = m.video_id "
                             "LEFT JOIN transcripts t ON t.video_id = v.id "
                             "WHERE g.channel_id = $1 ORDER BY v.views DESC, v.id",
                             channel_id);
  auto read = ForEachRow(members, [&](const Row& row) {
    // A group replaced between the two reads is not in the first list.
    auto it = index.find(row.Int64(0));
    if (it == index.end()) return;
    out[it->second].Videos.push_back(model::GroupVideo{.ID = row.Int64(1),
                                                       .TikTokID = row.Text(2),
                                                       .Caption = row.Text(3),
                                                       .URL = row.Text(4),
                                                       .ThumbURL = row.Text(5),
                                                       .Views = row.Int64(6),
                                                       .PostedAt = row.Time(7),
                                                       .Words = row.Int32(8),
                                                       .Source = row.Text(9)});
  });
  if (!read) return Fail(read.error());
  return out;
}

Result<void> DB::SaveAnalysisRun(const Context& ctx, const model::AnalysisRun& r) {
  auto done = pool_->Exec(
      ctx,
      "INSERT INTO analysis_runs "
      "(channel_id, top_n, months, total, ok, music, fail, groups_95, groups_80, finished_at) "
      "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, now()) "
      "ON CONFLICT (channel_id) DO UPDATE SET top_n = EXCLUDED.top_n, months = EXCLUDED.months, "
      "total = EXCLUDED.total, ok = EXCLUDED.ok, music = EXCLUDED.music, fail = EXCLUDED.fail, "
      "groups_95 = EXCLUDED.groups_95, groups_80 = EXCLUDED.groups_80, finished_at = EXCLUDED.finished_at",
      r.ChannelID, r.TopN, r.Months, r.Total, r.OK, r.Music, r.Fail, r.Groups95, r.Groups80);
  if (!done) return Fail(done.error());
  return {};
}

Result<std::optional<model::AnalysisRun>> DB::GetAnalysisRun(const Context& ctx, int64_t channel_id) {
  auto rows = pool_->Exec(ctx,
                          "SELECT channel_id, top_n, months, total, ok, music, fail, groups_95, groups_80, "
                          "finished_at FROM analysis_runs WHERE channel_id = $1",
                          channel_id);
  return ReadFirst(rows, [](const Row& row) {
    return model::AnalysisRun{.ChannelID = row.Int64(0),
                              .TopN = row.Int32(1),
                              .Months = row.Int32(2),
                              .Total = row.Int32(3),
                              .OK = row.Int32(4),
                              .Music = row.Int32(5),
                              .Fail = row.Int32(6),
                              .Groups95 = row.Int32(7),
                              .Groups80 = row.Int32(8),
                              .FinishedAt = row.OptTime(9)};
  });
}

}  // namespace velmora::db
