#pragma once
// Channels, videos and the scan log as the store reads them and the bridge
// sends them.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace velmora::model {

using TimePoint = std::chrono::system_clock::time_point;

struct Channel {
  int64_t ID = 0;
  std::string Handle;
  std::string Name;
  std::string SecUID;
  bool Enabled = false;
  int ScanDepthFirst = 0;
  bool FirstScanDone = false;
  TimePoint AddedAt{};
  std::optional<TimePoint> LastScanAt;
  std::string LastError;
  int ConsecutiveErrors = 0;
  int VideoCount = 0;
  bool operator==(const Channel&) const = default;
};

struct Video {
  int64_t ID = 0;
  std::string TikTokID;
  int64_t ChannelID = 0;
  std::string ChannelHandle;
  std::string URL;
  std::string Caption;
  TimePoint PostedAt{};
  int Duration = 0;
  std::string ThumbURL;
  TimePoint FirstSeenAt{};
  TimePoint LastSeenAt{};
  std::string Status;
  int64_t Views = 0;
  int64_t Likes = 0;
  int64_t Comments = 0;
  int64_t Shares = 0;
  int64_t Saves = 0;
  double LikeVelocity = 0;
  std::string VelocityKind;
  std::string HookText;
  std::string HookSource;
  std::string HookLabel;
  std::string HookStatus;
  std::optional<TimePoint> HookAt;
  bool operator==(const Video&) const = default;
};

// One video as a scan (or an imported file) listed it. A counter the
// listing did not tell is unknown (nullopt), never 0: the store keeps the
// last known value and records no snapshot value for it.
struct VideoIn {
  std::string TikTokID;
  std::string URL;
  std::string Caption;
  TimePoint PostedAt{};
  int Duration = 0;
  std::string ThumbURL;
  std::optional<int64_t> Views;
  std::optional<int64_t> Likes;
  std::optional<int64_t> Comments;
  std::optional<int64_t> Shares;
  std::optional<int64_t> Saves;
  bool operator==(const VideoIn&) const = default;
};

struct ScanLog {
  int64_t ID = 0;
  TimePoint StartedAt{};
  std::optional<TimePoint> FinishedAt;
  std::optional<int64_t> ChannelID;
  std::string ChannelHandle;
  int Found = 0;
  int NewVideos = 0;
  std::string Status;
  std::string Message;
  bool operator==(const ScanLog&) const = default;
};

struct VideoFilter {
  int64_t ChannelID = 0;
  int Days = 0;
  std::string Search;
  std::string Sort;
  int Page = 0;
  int PageSize = 0;
};

struct VideoPage {
  std::vector<Video> Items;
  int Total = 0;
};

// One counter snapshot of a video; a counter its scan did not tell is
// unknown (null in JSON).
struct SeriesPoint {
  TimePoint At{};
  std::optional<int64_t> Views;
  std::optional<int64_t> Likes;
  std::optional<int64_t> Comments;
  std::optional<int64_t> Shares;
  bool operator==(const SeriesPoint&) const = default;
};

// A video's counters over time for its growth chart: the snapshots oldest
// first, thinned evenly (first and last kept) when there are more than the
// chart needs; Total counts them all. Gain24 is the video's view gain over
// 24 hours as the trend rules measure it, as of MeasuredAt.
struct VideoSeries {
  ::velmora::model::Video Video;
  std::vector<SeriesPoint> Points;
  int Total = 0;
  int64_t Gain24 = 0;
  TimePoint MeasuredAt{};
  bool operator==(const VideoSeries&) const = default;
};

void to_json(nlohmann::json& j, const Channel& c);
void from_json(const nlohmann::json& j, Channel& c);
void to_json(nlohmann::json& j, const Video& v);
void from_json(const nlohmann::json& j, Video& v);
void to_json(nlohmann::json& j, const ScanLog& s);
void to_json(nlohmann::json& j, const VideoFilter& f);
void from_json(const nlohmann::json& j, VideoFilter& f);
void to_json(nlohmann::json& j, const VideoPage& p);
void to_json(nlohmann::json& j, const SeriesPoint& p);
void from_json(const nlohmann::json& j, SeriesPoint& p);
void to_json(nlohmann::json& j, const VideoSeries& s);
void from_json(const nlohmann::json& j, VideoSeries& s);

}  // namespace velmora::model
