// The dashboards' summaries. Read-only: built from one counting statement
// (overview) or from the alert, settings and channel reads (war room).
#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "db/db.h"

namespace velmora::db {
namespace {

constexpr int kDefaultWindowHours = 36;
constexpr int kMaxWindowHours = 720;
constexpr int kDefaultHotLimit = 12;
constexpr int kMaxHotLimit = 60;
// Alerts read for the war room at most; a busier window shows its newest.
constexpr int kWarRoomAlertCap = 1000;

}  // namespace

Result<model::Overview> DB::Overview(const Context& ctx) {
  auto rows = pool_->Exec(ctx,
                          "SELECT (SELECT count(*) FROM channels)::int, "
                          "(SELECT count(*) FROM channels WHERE enabled)::int, "
                          "(SELECT count(*) FROM videos)::int, "
                          "(SELECT count(*) FROM videos WHERE posted_at >= now() - interval '24 hours')::int, "
                          "(SELECT count(*) FROM alerts WHERE triggered_at >= now() - interval '24 hours')::int, "
                          "(SELECT max(last_scan_at) FROM channels)");
  if (!rows) return Fail(rows.error());
  if (auto ok = rows->CheckOne(); !ok) return Fail(ok.error());
  Row row = rows->row(0);
  model::Overview o{.Channels = row.Int32(0),
                    .ChannelsEnabled = row.Int32(1),
                    .Videos = row.Int32(2),
                    .VideosToday = row.Int32(3),
                    .AlertsToday = row.Int32(4),
                    .LastScanAt = row.OptTime(5)};
  if (auto ok = rows->Check(); !ok) return Fail(ok.error());
  return o;
}

Result<model::WarRoom> DB::GetWarRoom(const Context& ctx, int window_hours, int hot_limit) {
  model::WarRoom room;
  if (window_hours < 1 || window_hours > kMaxWindowHours) window_hours = kDefaultWindowHours;
  if (hot_limit < 1 || hot_limit > kMaxHotLimit) hot_limit = kDefaultHotLimit;
  room.WindowHours = window_hours;
  const auto window_start = std::chrono::system_clock::now() - std::chrono::hours(window_hours);

  // Whole days covering the window, then the exact cut: a re-fire moves
  // triggered_at, so an old alert fired again inside the window counts.
  auto alerts = ListAlerts(ctx, model::AlertFilter{.UnseenOnly = false,
                                                   .Days = window_hours / 24 + 1,
                                                   .Limit = kWarRoomAlertCap});
  if (!alerts) return Fail(alerts.error());
  std::vector<model::Alert> kept;
  kept.reserve(alerts->size());
  for (auto& a : *alerts) {
    if (a.TriggeredAt >= window_start) kept.push_back(std::move(a));
  }

  std::vector<int64_t> ids;
  ids.reserve(kept.size());
  for (const auto& a : kept) ids.push_back(a.ID);
  auto gains = AlertGain24(ctx, ids);
  if (!gains) return Fail(gains.error());
  auto settings = GetSettings(ctx);
  if (!settings) return Fail(settings.error());
  const int64_t instant_gain = settings->InstantGain;

  // Newest first, so a strictly greater gain is needed to take the top
  // spot: among equal gains the newest names the channel, and a gain of 0
  // names none.
  std::unordered_map<int64_t, int> per_channel;
  room.Hot.reserve(kept.size());
  for (auto& a : kept) {
    auto it = gains->find(a.ID);
    int64_t gain = it == gains->end() ? 0 : it->second;
    ++per_channel[a.Video.ChannelID];
    if (gain > room.TopGain) {
      room.TopGain = gain;
      room.TopGainHandle = a.Video.ChannelHandle;
    }
    bool instant = instant_gain > 0 && gain >= instant_gain;
    room.Hot.push_back(model::HotVideo{.Alert = std::move(a), .Gain24 = gain, .Instant = instant});
  }
  room.ViralCount = static_cast<int>(kept.size());

  std::stable_sort(room.Hot.begin(), room.Hot.end(), [](const model::HotVideo& x, const model::HotVideo& y) {
    if (x.Gain24 != y.Gain24) return x.Gain24 > y.Gain24;
    return x.Alert.Views > y.Alert.Views;
  });
  if (room.Hot.size() > static_cast<size_t>(hot_limit)) room.Hot.resize(hot_limit);

  auto channels = ListChannels(ctx);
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
