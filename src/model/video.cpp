#include "model/video.h"

#include <nlohmann/json.hpp>

#include "model/json_util.h"

namespace velmora::model {

void to_json(nlohmann::json& j, const Channel& c) {
  j = nlohmann::json{{"id", c.ID},
                     {"handle", c.Handle},
                     {"name", c.Name},
                     {"sec_uid", c.SecUID},
                     {"enabled", c.Enabled},
                     {"scan_depth_first", c.ScanDepthFirst},
                     {"first_scan_done", c.FirstScanDone},
                     {"added_at", TimeJSON(c.AddedAt)},
                     {"last_scan_at", TimeJSON(c.LastScanAt)},
                     {"last_error", c.LastError},
                     {"consecutive_errors", c.ConsecutiveErrors},
                     {"video_count", c.VideoCount}};
}

void from_json(const nlohmann::json& j, Channel& c) {
  Read(j, "id", c.ID);
  Read(j, "handle", c.Handle);
  Read(j, "name", c.Name);
  Read(j, "sec_uid", c.SecUID);
  Read(j, "enabled", c.Enabled);
  Read(j, "scan_depth_first", c.ScanDepthFirst);
  Read(j, "first_scan_done", c.FirstScanDone);
  Read(j, "added_at", c.AddedAt);
  Read(j, "last_scan_at", c.LastScanAt);
  Read(j, "last_error", c.LastError);
  Read(j, "consecutive_errors", c.ConsecutiveErrors);
  Read(j, "video_count", c.VideoCount);
}

void to_json(nlohmann::json& j, const Video& v) {
  j = nlohmann::json{{"id", v.ID},
                     {"tiktok_id", v.TikTokID},
                     {"channel_id", v.ChannelID},
                     {"channel_handle", v.ChannelHandle},
                     {"url", v.URL},
                     {"caption", v.Caption},
                     {"posted_at", TimeJSON(v.PostedAt)},
                     {"duration", v.Duration},
                     {"thumb_url", v.ThumbURL},
                     {"first_seen_at", TimeJSON(v.FirstSeenAt)},
                     {"last_seen_at", TimeJSON(v.LastSeenAt)},
                     {"status", v.Status},
                     {"views", v.Views},
                     {"likes", v.Likes},
                     {"comments", v.Comments},
                     {"shares", v.Shares},
                     {"saves", v.Saves},
                     {"like_velocity", v.LikeVelocity},
                     {"velocity_kind", v.VelocityKind},
                     {"hook_text", v.HookText},
                     {"hook_source", v.HookSource},
                     {"hook_label", v.HookLabel},
                     {"hook_status", v.HookStatus},
                     {"hook_at", TimeJSON(v.HookAt)}};
}

void from_json(const nlohmann::json& j, Video& v) {
  Read(j, "id", v.ID);
  Read(j, "tiktok_id", v.TikTokID);
  Read(j, "channel_id", v.ChannelID);
  Read(j, "channel_handle", v.ChannelHandle);
  Read(j, "url", v.URL);
  Read(j, "caption", v.Caption);
  Read(j, "posted_at", v.PostedAt);
  Read(j, "duration", v.Duration);
  Read(j, "thumb_url", v.ThumbURL);
  Read(j, "first_seen_at", v.FirstSeenAt);
  Read(j, "last_seen_at", v.LastSeenAt);
  Read(j, "status", v.Status);
  Read(j, "views", v.Views);
  Read(j, "likes", v.Likes);
  Read(j, "comments", v.Comments);
  Read(j, "shares", v.Shares);
  Read(j, "saves", v.Saves);
  Read(j, "like_velocity", v.LikeVelocity);
  Read(j, "velocity_kind", v.VelocityKind);
  Read(j, "hook_text", v.HookText);
  Read(j, "hook_source", v.HookSource);
  Read(j, "hook_label", v.HookLabel);
  Read(j, "hook_status", v.HookStatus);
  Read(j, "hook_at", v.HookAt);
}

void to_json(nlohmann::json& j, const ScanLog& s) {
  j = nlohmann::json{{"id", s.ID},
                     {"started_at", TimeJSON(s.StartedAt)},
                     {"finished_at", TimeJSON(s.FinishedAt)},
                     {"channel_id", OptJSON(s.ChannelID)},
                     {"channel_handle", s.ChannelHandle},
                     {"found", s.Found},
                     {"new_videos", s.NewVideos},
                     {"status", s.Status},
                     {"message", s.Message}};
}

void to_json(nlohmann::json& j, const VideoFilter& f) {
  j = nlohmann::json{{"channel_id", f.ChannelID}, {"days", f.Days},         {"search", f.Search},
                     {"sort", f.Sort},            {"page", f.Page},         {"page_size", f.PageSize}};
}

void from_json(const nlohmann::json& j, VideoFilter& f) {
  Read(j, "channel_id", f.ChannelID);
  Read(j, "days", f.Days);
  Read(j, "search", f.Search);
  Read(j, "sort", f.Sort);
  Read(j, "page", f.Page);
  Read(j, "page_size", f.PageSize);
}

void to_json(nlohmann::json& j, const VideoPage& p) {
  j = nlohmann::json{{"items", p.Items}, {"total", p.Total}};
}

void to_json(nlohmann::json& j, const SeriesPoint& p) {
  j = nlohmann::json{
      {"at", TimeJSON(p.At)},           {"views", OptJSON(p.Views)},   {"likes", OptJSON(p.Likes)},
      {"comments", OptJSON(p.Comments)}, {"shares", OptJSON(p.Shares)}};
}

void from_json(const nlohmann::json& j, SeriesPoint& p) {
  Read(j, "at", p.At);
  Read(j, "views", p.Views);
  Read(j, "likes", p.Likes);
  Read(j, "comments", p.Comments);
  Read(j, "shares", p.Shares);
}

void to_json(nlohmann::json& j, const VideoSeries& s) {
  j = nlohmann::json{{"video", s.Video},
                     {"points", s.Points},
                     {"total", s.Total},
                     {"gain24", s.Gain24},
                     {"measured_at", TimeJSON(s.MeasuredAt)}};
}

void from_json(const nlohmann::json& j, VideoSeries& s) {
  s.Video = {};
  if (const nlohmann::json* v = json_detail::Member(j, "video")) s.Video = v->get<Video>();
  s.Points.clear();
  if (const nlohmann::json* v = json_detail::Member(j, "points")) s.Points = v->get<std::vector<SeriesPoint>>();
  Read(j, "total", s.Total);
  Read(j, "gain24", s.Gain24);
  Read(j, "measured_at", s.MeasuredAt);
}

}  // namespace velmora::model
