#include "model/hooks.h"

#include <nlohmann/json.hpp>

#include "model/json_util.h"

namespace velmora::model {

void to_json(nlohmann::json& j, const HookFilter& f) {
  j = nlohmann::json{{"channel_id", f.ChannelID},
                     {"label", f.Label},
                     {"days", f.Days},
                     {"only_trending", f.OnlyTrending},
                     {"limit", f.Limit}};
}

void from_json(const nlohmann::json& j, HookFilter& f) {
  Read(j, "channel_id", f.ChannelID);
  Read(j, "label", f.Label);
  Read(j, "days", f.Days);
  Read(j, "only_trending", f.OnlyTrending);
  Read(j, "limit", f.Limit);
}

void to_json(nlohmann::json& j, const HookStat& s) {
  j = nlohmann::json{{"label", s.Label},           {"count", s.Count},
                     {"avg_views", s.AvgViews},     {"avg_likes", s.AvgLikes},
                     {"trending_count", s.TrendingCount}, {"example", s.Example}};
}

void from_json(const nlohmann::json& j, HookStat& s) {
  Read(j, "label", s.Label);
  Read(j, "count", s.Count);
  Read(j, "avg_views", s.AvgViews);
  Read(j, "avg_likes", s.AvgLikes);
  Read(j, "trending_count", s.TrendingCount);
  Read(j, "example", s.Example);
}

void to_json(nlohmann::json& j, const Transcript& t) {
  j = nlohmann::json{{"video_id", t.VideoID}, {"text", t.Text},   {"source", t.Source},
                     {"status", t.Status},    {"words", t.Words}, {"created_at", TimeJSON(t.CreatedAt)}};
}

void from_json(const nlohmann::json& j, Transcript& t) {
  Read(j, "video_id", t.VideoID);
  Read(j, "text", t.Text);
  Read(j, "source", t.Source);
  Read(j, "status", t.Status);
  Read(j, "words", t.Words);
  Read(j, "created_at", t.CreatedAt);
}

void to_json(nlohmann::json& j, const GroupVideo& v) {
  j = nlohmann::json{{"id", v.ID},
                     {"tiktok_id", v.TikTokID},
                     {"caption", v.Caption},
                     {"url", v.URL},
                     {"thumb_url", v.ThumbURL},
                     {"views", v.Views},
                     {"posted_at", TimeJSON(v.PostedAt)},
                     {"words", v.Words},
                     {"source", v.Source}};
}

void from_json(const nlohmann::json& j, GroupVideo& v) {
  Read(j, "id", v.ID);
  Read(j, "tiktok_id", v.TikTokID);
  Read(j, "caption", v.Caption);
  Read(j, "url", v.URL);
  Read(j, "thumb_url", v.ThumbURL);
  Read(j, "views", v.Views);
  Read(j, "posted_at", v.PostedAt);
  Read(j, "words", v.Words);
  Read(j, "source", v.Source);
}

void to_json(nlohmann::json& j, const ScriptGroup& g) {
  j = nlohmann::json{{"id", g.ID},
                     {"channel_id", g.ChannelID},
                     {"threshold", g.Threshold},
                     {"rep_video_id", g.RepVideoID},
                     {"opening", g.Opening},
                     {"words", g.Words},
                     {"text", g.Text},
                     {"label", g.Label},
                     {"n_videos", g.NVideos},
                     {"total_views", g.TotalViews},
                     {"avg_views", g.AvgViews},
                     {"videos", g.Videos},
                     {"created_at", TimeJSON(g.CreatedAt)}};
}

void from_json(const nlohmann::json& j, ScriptGroup& g) {
  Read(j, "id", g.ID);
  Read(j, "channel_id", g.ChannelID);
  Read(j, "threshold", g.Threshold);
  Read(j, "rep_video_id", g.RepVideoID);
  Read(j, "opening", g.Opening);
  Read(j, "words", g.Words);
  Read(j, "text", g.Text);
  Read(j, "label", g.Label);
  Read(j, "n_videos", g.NVideos);
  Read(j, "total_views", g.TotalViews);
  Read(j, "avg_views", g.AvgViews);
  g.Videos.clear();
  if (const nlohmann::json* v = json_detail::Member(j, "videos")) g.Videos = v->get<std::vector<GroupVideo>>();
  Read(j, "created_at", g.CreatedAt);
}

void to_json(nlohmann::json& j, const AnalysisRun& r) {
  j = nlohmann::json{{"channel_id", r.ChannelID}, {"top_n", r.TopN},         {"months", r.Months},
                     {"total", r.Total},          {"ok", r.OK},              {"music", r.Music},
                     {"fail", r.Fail},            {"groups_95", r.Groups95}, {"groups_80", r.Groups80},
                     {"finished_at", TimeJSON(r.FinishedAt)}};
}

void from_json(const nlohmann::json& j, AnalysisRun& r) {
  Read(j, "channel_id", r.ChannelID);
  Read(j, "top_n", r.TopN);
  Read(j, "months", r.Months);
  Read(j, "total", r.Total);
  Read(j, "ok", r.OK);
  Read(j, "music", r.Music);
  Read(j, "fail", r.Fail);
  Read(j, "groups_95", r.Groups95);
  Read(j, "groups_80", r.Groups80);
  Read(j, "finished_at", r.FinishedAt);
}

}  // namespace velmora::model
