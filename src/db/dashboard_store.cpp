// The dashboards' summaries. Read-only: built from one counting statement
// (overview) or from the alert, settings and channel reads (war room).
#include <algorithm>
#include <chrono>
#include <future>
#include <unordered_map>

#include <fmt/format.h>

#include "db/db.h"
#include "db/rule_sql.h"

namespace velmora::db {
namespace {

constexpr int kDefaultWindowHours = 36;
constexpr int kMaxWindowHours = 720;
constexpr int kDefaultHotLimit = 12;
constexpr int kMaxHotLimit = 60;
// Alerts read for the war room at most; a busier window shows its newest.
constexpr int kWarRoomAlertCap = 1000;
constexpr int kDefaultStatsDays = 7;
constexpr int kMaxStatsDays = 365;

}  // namespace

Result<model::Overview> DB::Overview(const Context& ctx) {
  auto rows = pool_->Exec(ctx,
                          "SELECT (SELECT count(*) FROM channels)::int, "
                          "(SELECT count(*) FROM channels WHERE enabled)::int, "
                          "(SELECT count(*) FROM videos)::int, "
                          "(SELECT count(*) FROM videos WHERE posted_at >= now() - interval '24 hours')::int, "
                          "(SELECT count(*) FROM alerts WHERE triggered_at >= now() - interval '24 hours')::int, "
                          "(SELECT max(last_scan_at) FROM channels)");
  return ReadOne(rows, [](const Row& row) {
    return model::Overview{.Channels = row.Int32(0),
                           .ChannelsEnabled = row.Int32(1),
                           .Videos = row.Int32(2),
                           .VideosToday = row.Int32(3),
                           .AlertsToday = row.Int32(4),
                           .LastScanAt = row.OptTime(5)};
  });
}

Result<std::vector<model::ChannelStats>> DB::ListChannelStats(const Context& ctx, int days) {
  if (days < 1 || days > kMaxStatsDays) days = kDefaultStatsDays;
  // The gain is the war room's per video, summed; a channel without videos
  // or alerts reads 0 everywhere.
  static const std::string sql = fmt::format(
      "SELECT c.id, "
      "(SELECT count(*) FROM alerts a JOIN videos v ON v.id = a.video_id "
      " WHERE v.channel_id = c.id AND a.triggered_at >= now() - $1::int * interval '1 day')::int, "
      "COALESCE((SELECT round(avg(v.views)) FROM videos v WHERE v.channel_id = c.id), 0)::bigint, "
      "COALESCE((SELECT sum({}) FROM videos v WHERE v.channel_id = c.id), 0)::bigint "
      "FROM channels c ORDER BY c.id",
      rule_sql::Expand(rule_sql::ViewGain(), rule_sql::Gain24()));
  return ReadAll(pool_->Exec(ctx, sql, days), [](const Row& row) {
    return model::ChannelStats{
        .ChannelID = row.Int64(0), .Hits = row.Int32(1), .AvgViews = row.Int64(2), .Gain24 = row.Int64(3)};
  });
}

Result<model::WarRoom> DB::GetWarRoom(const Context& ctx, int window_hours, int hot_limit) {
  model::WarRoom room;
  if (window_hours < 1 || window_hours > kMaxWindowHours) window_hours = kDefaultWindowHours;
  if (hot_limit < 1 || hot_limit > kMaxHotLimit) hot_limit = kDefaultHotLimit;
  room.WindowHours = window_hours;
  const auto window_start = std::chrono::system_clock::now() - std::chrono::hours(window_hours);

  // The channel list does not depend on the alerts: it is read meanwhile on
  // a second connection, so the call takes the longer of the two paths
  // instead of their sum. Its error still counts only after those of the
  // alert reads, as if it had been read last. Leaving early waits for it.
  auto channels_read = std::async(std::launch::async, [this, ctx] { return ListChannels(ctx); });

  // Whole days covering the window, then the exact cut: a re-fire moves
  // triggered_at, so an old alert fired again inside the window counts.
  auto alerts = ListAlerts(ctx, model::AlertFilter{.UnseenOnly = false,
                                                   .Days = window_hours / 24 + 1,
                                                   .Limit = kWarRoomAlertCap});
  if (!alerts) return Fail(alerts.error());
  std::vector<model::Alert>& kept = *alerts;
  std::erase_if(kept, [&](const model::Alert& a) { return a.TriggeredAt < window_start; });

  std::vector<int64_t> ids;
  ids.reserve(kept.size());
  for (const auto& a : kept) ids.push_back(a.ID);
  auto gain_of = AlertGain24(ctx, ids);
  if (!gain_of) return Fail(gain_of.error());
  auto settings = GetSettings(ctx);
  if (!settings) return Fail(settings.error());
  const int64_t instant_gain = settings->InstantGain;

  // Newest first, so a strictly greater gain is needed to take the top
  // spot: among equal gains the newest names the channel, and a gain of 0
  // names none.
  std::unordered_map<int64_t, int> per_channel;
  std::vector<int64_t> gains(kept.size(), 0);
  for (size_t i = 0; i < kept.size(); ++i) {
    const model::Alert& a = kept[i];
    if (auto it = gain_of->find(a.ID); it != gain_of->end()) gains[i] = it->second;
    ++per_channel[a.Video.ChannelID];
    if (gains[i] > room.TopGain) {
      room.TopGain = gains[i];
      room.TopGainHandle = a.Video.ChannelHandle;
    }
  }
  room.ViralCount = static_cast<int>(kept.size());

  // Alerts are large records: rank their positions and move only the ones
  // that make the list.
  std::vector<size_t> rank(kept.size());
  for (size_t i = 0; i < rank.size(); ++i) rank[i] = i;
  std::stable_sort(rank.begin(), rank.end(), [&](size_t x, size_t y) {
    if (gains[x] != gains[y]) return gains[x] > gains[y];
    return kept[x].Views > kept[y].Views;
  });
  rank.resize(std::min(rank.size(), static_cast<size_t>(hot_limit)));
  room.Hot.reserve(rank.size());
  for (size_t i : rank) {
    bool instant = instant_gain > 0 && gains[i] >= instant_gain;
    room.Hot.push_back(model::HotVideo{.Alert = std::move(kept[i]), .Gain24 = gains[i], .Instant = instant});
  }

  auto channels = channels_read.get();
  if (!channels) return Fail(channels.error());
  room.Channels.reserve(channels->size());
  for (auto& c : *channels) {
    auto it = per_channel.find(c.ID);
    int count = it == per_channel.end() ? 0 : it->second;
    room.TotalVideos += c.VideoCount;
    if (count > room.HotCount) {
      room.HotCount = count;
      room.HotHandle = c.Handle;
    }
    room.Channels.push_back(model::WarChannel{.ID = c.ID,
                                              .Handle = std::move(c.Handle),
                                              .Name = std::move(c.Name),
                                              .Enabled = c.Enabled,
                                              .VideoCount = c.VideoCount,
                                              .LastScanAt = c.LastScanAt,
                                              .LastError = std::move(c.LastError),
                                              .ViralCount = count});
  }
  std::stable_sort(room.Channels.begin(), room.Channels.end(),
                   [](const model::WarChannel& x, const model::WarChannel& y) {
                     if (x.ViralCount != y.ViralCount) return x.ViralCount > y.ViralCount;
                     return x.VideoCount > y.VideoCount;
                   });
  return room;
}

}  // namespace velmora::db
