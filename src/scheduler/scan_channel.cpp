// One channel attempt: list it, store what was listed, keep the channel's
// bookkeeping and finish its scan-log row.
#include <fmt/format.h>

#include <algorithm>

#include "scheduler/scheduler.h"

namespace velmora::scheduler {
namespace {

using namespace std::chrono_literals;

// TikTok sometimes answers with a short page; a listing under 80 % of what
// is known to exist is asked for once more after this pause.
constexpr auto kRelistPause = 30s;
constexpr auto kLogWriteTimeout = 5s;

bool Incomplete(size_t listed, int expected) {
  return expected > 0 && static_cast<int64_t>(listed) * 10 < static_cast<int64_t>(expected) * 8;
}

}  // namespace

Scheduler::Attempt Scheduler::scanChannel(const Context& ctx, const tiktok::Tools& tools,
                                          const model::Settings& settings, const model::Channel& ch, int deep,
                                          bool retry) {
  const Depth depth = ScanDepth(settings.VideosPerScan, ch, deep);
  const std::string prefix = MessagePrefix(depth, retry);

  auto log = db_->StartScanLog(ctx, ch.ID, ch.Handle);
  if (!log) return {0, 0, log.error()};
  // A stop cuts the listing short; the row is still closed (briefly, on a
  // context of its own) so it does not stay "running" forever.
  auto finish = [&](int found, int fresh, const char* status, const std::string& message) {
    Context write_ctx = ctx.Cancelled() ? Context().WithTimeout(kLogWriteTimeout) : ctx;
    (void)db_->FinishScanLog(write_ctx, *log, found, fresh, status, message);
  };

  tiktok::ScanResult res = deps_.list(ctx.WithTimeout(depth.deadline), ch.Handle, ch.SecUID, depth.limit, tools);

  std::string note;
  if (!res.error) {
    const int expected = depth.limit > 0 ? std::min(ch.VideoCount, depth.limit) : ch.VideoCount;
    if (Incomplete(res.listing.videos.size(), expected)) {
      if (deps_.sleep(ctx, kRelistPause)) {
        tiktok::ScanResult again =
            deps_.list(ctx.WithTimeout(depth.deadline), ch.Handle, ch.SecUID, depth.limit, tools);
        if (!again.error && again.listing.videos.size() > res.listing.videos.size()) res = std::move(again);
      }
      if (Incomplete(res.listing.videos.size(), expected)) {
        note = fmt::format(" (TikTok trả thiếu: {}/{} đã biết, đã thử lại)", res.listing.videos.size(), expected);
      }
    }
  }

  if (res.error) {
    const Error& err = *res.error;
    // A failure caused by our own stop says nothing about the channel.
    if (!retry && !ctx.Cancelled()) {
      auto n = db_->ChannelScanFailed(ctx, ch.ID, err.message);
      if (deep == 0) skips_[ch.ID] = BackoffRuns(n ? *n : 0);
    }
    finish(0, 0, "error", prefix + err.message);
    return {0, 0, err};
  }

  if (res.listing.repaired > 0) {
    note += fmt::format(" ({} video có ký tự lỗi mã hoá, đã thay bằng �)", res.listing.repaired);
  }
  if (res.listing.unknown > 0) {
    note += fmt::format(" ({} video thiếu số liệu, giữ số đã biết)", res.listing.unknown);
  }
  if (res.listing.invalid > 0) {
    note += fmt::format(" ({} video có giá trị không hợp lệ, đã bỏ qua giá trị đó)", res.listing.invalid);
  }
  skips_.erase(ch.ID);
  const std::vector<model::VideoIn>& videos = res.listing.videos;
  const int found = static_cast<int>(videos.size());
  auto fresh = db_->UpsertVideos(ctx, ch.ID, videos, deps_.now());
  if (!fresh) {
    finish(found, 0, "error", prefix + "ghi DB: " + fresh.error().message);
    return {found, 0, fresh.error()};
  }
  if (!videos.empty()) {
    // Only the window the listing covered can tell what went missing.
    std::vector<std::string> ids;
    ids.reserve(videos.size());
    TimePoint since = videos.front().PostedAt;
    for (const auto& v : videos) {
      ids.push_back(v.TikTokID);
      since = std::min(since, v.PostedAt);
    }
    (void)db_->MarkMissingVideos(ctx, ch.ID, ids, since);
  }
  if (auto ok = db_->ChannelScanned(ctx, ch.ID, res.listing.sec_uid, res.listing.name, true); !ok) {
    finish(found, *fresh, "error", prefix + "ghi DB: " + ok.error().message);
    return {found, *fresh, ok.error()};
  }
  finish(found, *fresh, "ok", fmt::format("{}{} video, {} mới{}", prefix, found, *fresh, note));

  if (after_) {
    model::Channel scanned = ch;
    // The store keeps its sec_uid when the listing brought none.
    if (!res.listing.sec_uid.empty()) scanned.SecUID = res.listing.sec_uid;
    after_(ctx, scanned, *fresh);
  }
  return {found, *fresh, std::nullopt};
}

}  // namespace velmora::scheduler
