/*
 * Converts the dashboard's figures, channel rows, hot videos and war room to and from JSON
 * objects. Simple fields are read through Read, while lists go through ReadList and the nested
 * alert through its own converter. WarRoom is the outermost object: its two lists are converted
 * element by element by the converters of their element types.
 */
#include "model/dashboard.h"

#include <nlohmann/json.hpp>

#include "model/json_util.h"

namespace velmora::model {
namespace {

// Replaces the whole list. T is deduced from the field and must be default constructible with a
// from_json of its own, which the library calls for each element.
template <class T>
void ReadList(const nlohmann::json& j, const char* key, std::vector<T>& out) {
  // Cleared first, so a missing key gives an empty list and not the earlier content. The new list
  // is built completely before it is assigned; if an element throws, out stays empty.
  out.clear();
  if (const nlohmann::json* v = json_detail::Member(j, key)) out = v->get<std::vector<T>>();
}

}  // namespace

// The last scan time goes through TimeJSON, while the counts are written as plain numbers.
void to_json(nlohmann::json& j, const Overview& o) {
  j = nlohmann::json{{"channels", o.Channels},         {"channels_enabled", o.ChannelsEnabled},
                     {"videos", o.Videos},             {"videos_today", o.VideosToday},
                     {"alerts_today", o.AlertsToday}, {"last_scan_at", TimeJSON(o.LastScanAt)}};
}

void from_json(const nlohmann::json& j, Overview& o) {
  Read(j, "channels", o.Channels);
  Read(j, "channels_enabled", o.ChannelsEnabled);
  Read(j, "videos", o.Videos);
  Read(j, "videos_today", o.VideosToday);
  Read(j, "alerts_today", o.AlertsToday);
  Read(j, "last_scan_at", o.LastScanAt);
}

void to_json(nlohmann::json& j, const WarChannel& c) {
  j = nlohmann::json{{"id", c.ID},
                     {"handle", c.Handle},
                     {"name", c.Name},
                     {"enabled", c.Enabled},
                     {"video_count", c.VideoCount},
                     {"last_scan_at", TimeJSON(c.LastScanAt)},
                     {"last_error", c.LastError},
                     {"viral_count", c.ViralCount}};
}

// Reads the same eight keys that to_json writes; renaming one on one side only would break the
// round trip.
void from_json(const nlohmann::json& j, WarChannel& c) {
  Read(j, "id", c.ID);
  Read(j, "handle", c.Handle);
  Read(j, "name", c.Name);
  Read(j, "enabled", c.Enabled);
  Read(j, "video_count", c.VideoCount);
  Read(j, "last_scan_at", c.LastScanAt);
  Read(j, "last_error", c.LastError);
  Read(j, "viral_count", c.ViralCount);
}

// The alert stays a nested object, so its keys cannot collide with gain24 and instant.
void to_json(nlohmann::json& j, const HotVideo& h) {
  j = nlohmann::json{{"alert", h.Alert}, {"gain24", h.Gain24}, {"instant", h.Instant}};
}

void from_json(const nlohmann::json& j, HotVideo& h) {
  // Reset before the lookup, so without an alert key h does not keep the alert of an earlier read.
  h.Alert = {};
  if (const nlohmann::json* a = json_detail::Member(j, "alert")) h.Alert = a->get<Alert>();
  Read(j, "gain24", h.Gain24);
  Read(j, "instant", h.Instant);
}

// The channel's number is stored under channel_id here, whereas WarChannel writes its own as id.
void to_json(nlohmann::json& j, const ChannelStats& s) {
  j = nlohmann::json{{"channel_id", s.ChannelID}, {"hits", s.Hits}, {"avg_views", s.AvgViews}, {"gain24", s.Gain24}};
}

void from_json(const nlohmann::json& j, ChannelStats& s) {
  Read(j, "channel_id", s.ChannelID);
  Read(j, "hits", s.Hits);
  Read(j, "avg_views", s.AvgViews);
  Read(j, "gain24", s.Gain24);
}

// Lists become JSON arrays in their present order, and an empty one is written as [] and not as
// null.
void to_json(nlohmann::json& j, const WarRoom& w) {
  j = nlohmann::json{{"window_hours", w.WindowHours},
                     {"viral_count", w.ViralCount},
                     {"top_gain", w.TopGain},
                     {"top_gain_handle", w.TopGainHandle},
                     {"hot_handle", w.HotHandle},
                     {"hot_count", w.HotCount},
                     {"total_videos", w.TotalVideos},
                     {"channels", w.Channels},
                     {"hot", w.Hot}};
}

void from_json(const nlohmann::json& j, WarRoom& w) {
  Read(j, "window_hours", w.WindowHours);
  Read(j, "viral_count", w.ViralCount);
  Read(j, "top_gain", w.TopGain);
  Read(j, "top_gain_handle", w.TopGainHandle);
  Read(j, "hot_handle", w.HotHandle);
  Read(j, "hot_count", w.HotCount);
  Read(j, "total_videos", w.TotalVideos);
  // The lists need ReadList for its clearing step, which lets a reused WarRoom drop old rows when
  // a key is missing.
  ReadList(j, "channels", w.Channels);
  ReadList(j, "hot", w.Hot);
}

}  // namespace velmora::model
