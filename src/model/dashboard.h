#pragma once
// The dashboards' read-only summaries: the overview counters and the war
// room (recent alerts ranked by their 24-hour view gain, channels ranked by
// how many of those alerts they have).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "model/rule.h"

namespace velmora::model {

struct Overview {
  int Channels = 0;
  int ChannelsEnabled = 0;
  int Videos = 0;
  int VideosToday = 0;  // posted within the last 24 hours
  int AlertsToday = 0;  // (re-)fired within the last 24 hours
  std::optional<TimePoint> LastScanAt;
  bool operator==(const Overview&) const = default;
};

// A channel with its number of alerts in the war room's window.
struct WarChannel {
  int64_t ID = 0;
  std::string Handle;
  std::string Name;
  bool Enabled = false;
  int VideoCount = 0;
  std::optional<TimePoint> LastScanAt;
  std::string LastError;
  int ViralCount = 0;
  bool operator==(const WarChannel&) const = default;
};

struct HotVideo {
  ::velmora::model::Alert Alert;
  int64_t Gain24 = 0;    // the video's view gain over 24 hours
  bool Instant = false;  // the gain reaches the instant-report threshold
  bool operator==(const HotVideo&) const = default;
};

struct WarRoom {
  int WindowHours = 0;
  int ViralCount = 0;  // alerts (re-)fired within the window
  int64_t TopGain = 0;
  std::string TopGainHandle;
  std::string HotHandle;  // the channel with the most such alerts
  int HotCount = 0;
  int TotalVideos = 0;
  std::vector<WarChannel> Channels;
  std::vector<HotVideo> Hot;
  bool operator==(const WarRoom&) const = default;
};

// A channel's figures for the channel list: its alerts (re-)fired in the
// last days, the average views of its videos and their summed 24-hour view
// gain (the war room's gain of each video).
struct ChannelStats {
  int64_t ChannelID = 0;
  int Hits = 0;
  int64_t AvgViews = 0;
  int64_t Gain24 = 0;
  bool operator==(const ChannelStats&) const = default;
};

void to_json(nlohmann::json& j, const Overview& o);
void from_json(const nlohmann::json& j, Overview& o);
void to_json(nlohmann::json& j, const WarChannel& c);
void from_json(const nlohmann::json& j, WarChannel& c);
void to_json(nlohmann::json& j, const HotVideo& h);
void from_json(const nlohmann::json& j, HotVideo& h);
void to_json(nlohmann::json& j, const ChannelStats& s);
void from_json(const nlohmann::json& j, ChannelStats& s);
void to_json(nlohmann::json& j, const WarRoom& w);
void from_json(const nlohmann::json& j, WarRoom& w);

}  // namespace velmora::model
