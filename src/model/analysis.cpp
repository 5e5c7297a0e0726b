/*
 * Converts the analysis status and the A/B pairs to and from JSON objects. The nlohmann library
 * finds these functions by argument type, so a pair's two sides pass through the ABSide
 * converters. Each key is spelled once for writing and once for reading, and the two spellings
 * must stay equal.
 */
#include "model/analysis.h"

#include <nlohmann/json.hpp>

#include "model/json_util.h"

namespace velmora::model {

// Each entry must stay a two-element list that starts with a string; with any other entry the
// library would build an array instead of an object.
void to_json(nlohmann::json& j, const AnalysisStatus& s) {
  j = nlohmann::json{{"running", s.Running},
                     {"phase", s.Phase},
                     {"channel_id", s.ChannelID},
                     {"channel_handle", s.ChannelHandle},
                     {"top_n", s.TopN},
                     {"months", s.Months},
                     {"total", s.Total},
                     {"done", s.Done},
                     {"ok", s.OK},
                     {"music", s.Music},
                     {"fail", s.Fail},
                     {"cached", s.Cached},
                     {"current", s.Current},
                     {"groups_95", s.Groups95},
                     {"groups_80", s.Groups80},
                     {"error", s.Error},
                     {"started_at", TimeJSON(s.StartedAt)},
                     {"finished_at", TimeJSON(s.FinishedAt)}};
}

// Fills s field by field. A field added to the struct needs a line here and in to_json, or its
// value is lost on the way through JSON.
void from_json(const nlohmann::json& j, AnalysisStatus& s) {
  Read(j, "running", s.Running);
  Read(j, "phase", s.Phase);
  Read(j, "channel_id", s.ChannelID);
  Read(j, "channel_handle", s.ChannelHandle);
  Read(j, "top_n", s.TopN);
  Read(j, "months", s.Months);
  Read(j, "total", s.Total);
  Read(j, "done", s.Done);
  Read(j, "ok", s.OK);
  Read(j, "music", s.Music);
  Read(j, "fail", s.Fail);
  Read(j, "cached", s.Cached);
  Read(j, "current", s.Current);
  Read(j, "groups_95", s.Groups95);
  Read(j, "groups_80", s.Groups80);
  Read(j, "error", s.Error);
  Read(j, "started_at", s.StartedAt);
  Read(j, "finished_at", s.FinishedAt);
}

void to_json(nlohmann::json& j, const ABSide& s) {
  j = nlohmann::json{{"group_id", s.GroupID}, {"video_id", s.VideoID}, {"caption", s.Caption},
                     {"url", s.URL},          {"hook", s.Hook},        {"label", s.Label},
                     {"n_videos", s.NVideos}, {"avg_views", s.AvgViews}};
}

void from_json(const nlohmann::json& j, ABSide& s) {
  Read(j, "group_id", s.GroupID);
  Read(j, "video_id", s.VideoID);
  Read(j, "caption", s.Caption);
  Read(j, "url", s.URL);
  Read(j, "hook", s.Hook);
  Read(j, "label", s.Label);
  Read(j, "n_videos", s.NVideos);
  Read(j, "avg_views", s.AvgViews);
}

// The ratio is written as stored, not worked out again from the averages of the two sides.
void to_json(nlohmann::json& j, const ABPair& p) {
  j = nlohmann::json{
      {"body_sim", p.BodySim}, {"hook_sim", p.HookSim}, {"ratio", p.Ratio}, {"win", p.Win}, {"lose", p.Lose}};
}

void from_json(const nlohmann::json& j, ABPair& p) {
  Read(j, "body_sim", p.BodySim);
  Read(j, "hook_sim", p.HookSim);
  Read(j, "ratio", p.Ratio);
  const nlohmann::json* win = json_detail::Member(j, "win");
  // A missing side is reset to an empty ABSide, so a reused pair does not keep the side it held
  // before.
  p.Win = win ? win->get<ABSide>() : ABSide{};
  const nlohmann::json* lose = json_detail::Member(j, "lose");
  p.Lose = lose ? lose->get<ABSide>() : ABSide{};
}

}  // namespace velmora::model
