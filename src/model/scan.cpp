#include "model/scan.h"

#include <nlohmann/json.hpp>

#include "model/json_util.h"

namespace velmora::model {

void to_json(nlohmann::json& j, const ScanStatus& s) {
  j = nlohmann::json{{"running", s.Running},
                     {"current_handle", s.CurrentHandle},
                     {"done", s.Done},
                     {"total", s.Total},
                     {"next_at", TimeJSON(s.NextAt)},
                     {"last_run_at", TimeJSON(s.LastRunAt)},
                     {"interval_min", s.IntervalMin},
                     {"deep_limit", s.DeepLimit},
                     {"notice", s.Notice}};
}

void from_json(const nlohmann::json& j, ScanStatus& s) {
  Read(j, "running", s.Running);
  Read(j, "current_handle", s.CurrentHandle);
  Read(j, "done", s.Done);
  Read(j, "total", s.Total);
  Read(j, "next_at", s.NextAt);
  Read(j, "last_run_at", s.LastRunAt);
  Read(j, "interval_min", s.IntervalMin);
  Read(j, "deep_limit", s.DeepLimit);
  Read(j, "notice", s.Notice);
}

void to_json(nlohmann::json& j, const AddChannelsResult& r) {
  j = nlohmann::json{{"added", r.Added}, {"existed", r.Existed}, {"invalid", r.Invalid}};
}

void from_json(const nlohmann::json& j, AddChannelsResult& r) {
  Read(j, "added", r.Added);
  Read(j, "existed", r.Existed);
  Read(j, "invalid", r.Invalid);
}

namespace {

nlohmann::json QuickVideoJSON(const QuickVideo& v) {
  return nlohmann::json{{"tiktok_id", v.TikTokID}, {"url", v.URL},           {"caption", v.Caption},
                        {"posted_at", TimeJSON(v.PostedAt)},                {"duration", v.Duration},
                        {"thumb_url", v.ThumbURL}, {"views", OptJSON(v.Views)}, {"likes", OptJSON(v.Likes)},
                        {"comments", OptJSON(v.Comments)}, {"shares", OptJSON(v.Shares)},
                        {"saves", OptJSON(v.Saves)}};
}

QuickVideo QuickVideoFrom(const nlohmann::json& j) {
  QuickVideo v;
  Read(j, "tiktok_id", v.TikTokID);
  Read(j, "url", v.URL);
  Read(j, "caption", v.Caption);
  Read(j, "posted_at", v.PostedAt);
  Read(j, "duration", v.Duration);
  Read(j, "thumb_url", v.ThumbURL);
  Read(j, "views", v.Views);
  Read(j, "likes", v.Likes);
  Read(j, "comments", v.Comments);
  Read(j, "shares", v.Shares);
  Read(j, "saves", v.Saves);
  return v;
}

}  // namespace

void to_json(nlohmann::json& j, const QuickLookup& q) {
  nlohmann::json videos = nlohmann::json::array();
  for (const auto& v : q.Videos) videos.push_back(QuickVideoJSON(v));
  j = nlohmann::json{{"handle", q.Handle}, {"name", q.Name},       {"tracked", q.Tracked},
                     {"channel_id", q.ChannelID}, {"limit", q.Limit}, {"seconds", q.Seconds},
                     {"videos", std::move(videos)}};
}

void from_json(const nlohmann::json& j, QuickLookup& q) {
  Read(j, "handle", q.Handle);
  Read(j, "name", q.Name);
  Read(j, "tracked", q.Tracked);
  Read(j, "channel_id", q.ChannelID);
  Read(j, "limit", q.Limit);
  Read(j, "seconds", q.Seconds);
  q.Videos.clear();
  if (auto it = j.find("videos"); it != j.end() && it->is_array())
    for (const auto& v : *it) q.Videos.push_back(QuickVideoFrom(v));
}

}  // namespace velmora::model
