// One run: the selected channels in order, a retry pass for the ones that
// failed, then the after-run work and the bookkeeping of a full run.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/disk_floor.h"
#include "db/markers.h"
#include "scheduler/scheduler.h"

namespace velmora::scheduler {
namespace {

using namespace std::chrono_literals;

constexpr auto kNetworkWait = 180s;
constexpr auto kProbeTimeout = 5s;
constexpr int kPruneDays = 62;
constexpr const char* kWaitingForNetwork = "(chờ mạng…)";
constexpr const char* kRetrySuffix = " (thử lại)";

}  // namespace

void Scheduler::run(const Context& ctx, int64_t channel_id, int deep, bool by_user) {
  std::unique_lock run_lock(run_mu_, std::try_to_lock);
  if (!run_lock) return;

  auto settings = get_settings_();
  if (!settings) {
    emit("scan:error", settings.error().message);
    return;
  }
  tiktok::Tools tools = deps_.resolve_tools(*settings);
  auto channels = db_->ListChannels(ctx);
  if (!channels) {
    emit("scan:error", channels.error().message);
    return;
  }
  const bool full = channel_id == 0;
  std::vector<model::Channel> selected;
  for (const auto& ch : *channels) {
    if (full ? ch.Enabled : ch.ID == channel_id) selected.push_back(ch);
  }
  const int total = static_cast<int>(selected.size());
  if (!enoughDisk(ctx, *settings, selected, full)) return;

  setStatus([&](model::ScanStatus& st) {
    st.Running = true;
    st.Done = 0;
    st.Total = total;
    st.CurrentHandle.clear();
    st.DeepLimit = deep;
  });
  // The run goes on even without network: its channels then fail and get
  // their retry after the pause.
  waitNetwork(ctx, kNetworkWait);

  int64_t found = 0;
  int64_t fresh = 0;
  int errors = 0;
  std::vector<model::Channel> failed;
  for (int i = 0; i < total; ++i) {
    if (ctx.Done()) break;
    const model::Channel& ch = selected[i];
    // A run the user asked for scans everything and leaves the count of
    // runs to sit out as it is; only the schedule's runs use it up.
    if (full && !by_user) {
      if (auto it = skips_.find(ch.ID); it != skips_.end() && it->second > 0) {
        --it->second;
        skipChannel(ctx, ch, it->second);
        setStatus([&](model::ScanStatus& st) { st.Done = i + 1; });
        continue;
      }
    }
    setStatus([&](model::ScanStatus& st) { st.CurrentHandle = ch.Handle; });
    Attempt a = scanChannel(ctx, tools, *settings, ch, deep, false);
    if (a.error) {
      failed.push_back(ch);
      ++errors;
    }
    emitProgress(ch, a, i + 1, total, deep, false);
    setStatus([&](model::ScanStatus& st) { st.Done = i + 1; });
    found += a.found;
    fresh += a.new_videos;
    // Requests spaced at random look less like a robot to TikTok.
    if (i + 1 < total) deps_.sleep(ctx, std::chrono::milliseconds(3000 + deps_.random(5000)));
  }

  if (!failed.empty() && !ctx.Done() && deps_.sleep(ctx, deps_.retry_in)) {
    waitNetwork(ctx, kNetworkWait);
    for (const auto& ch : failed) {
      if (ctx.Done()) break;
      setStatus([&](model::ScanStatus& st) { st.CurrentHandle = ch.Handle + kRetrySuffix; });
      Attempt a = scanChannel(ctx, tools, *settings, ch, deep, true);
      emitProgress(ch, a, total, total, deep, true);
      if (!a.error) --errors;
      found += a.found;
      fresh += a.new_videos;
    }
  }

  if (after_run_ && !ctx.Done()) after_run_(ctx);

  TimePoint now = deps_.now();
  if (full && !ctx.Done()) {
    // Store errors here are not fatal: the run itself is done, and the next
    // plan simply starts from the older value.
    (void)db_->SetRaw(ctx, db::kLastFullScanAt, FormatLocal(now, deps_.utc_offset(now)));
    if (auto pruned = db_->PruneSnapshots(ctx, kPruneDays); pruned && *pruned > 0) emit("scan:prune", *pruned);
    (void)db_->PruneScanLogs(ctx, kPruneDays);
  }
  setStatus([&](model::ScanStatus& st) {
    st.Running = false;
    st.CurrentHandle.clear();
    st.DeepLimit = 0;
    st.LastRunAt = now;
  });
  emit("scan:done",
       nlohmann::json{{"channels", total}, {"found", found}, {"new", fresh}, {"errors", errors}, {"deep", deep}});
}

bool Scheduler::enoughDisk(const Context& ctx, const model::Settings& settings,
                           const std::vector<model::Channel>& selected, bool full) {
  auto enough = [&] {
    if (disk_low_) setStatus([](model::ScanStatus& st) { st.Notice.clear(); });
    disk_low_ = false;
    return true;
  };
  if (deps_.data_dir.empty() || settings.MinFreeDiskMB <= 0) return enough();
  auto free = deps_.free_space(deps_.data_dir);
  // A disk that cannot be measured is no reason to stop scanning.
  std::string low = free ? LowDiskSpace(*free, settings.MinFreeDiskMB) : std::string();
  if (low.empty()) return enough();
  std::string text = fmt::format("bỏ qua lượt quét: {} trống (thư mục dữ liệu {}); giải phóng bớt dung lượng, "
                                 "bộ quét tự chạy lại khi đủ chỗ",
                                 low, deps_.data_dir);
  const bool tell = !disk_low_ || !full;
  disk_low_ = true;
  setStatus([&](model::ScanStatus& st) { st.Notice = text; });
  if (tell) {
    for (const model::Channel& ch : selected) {
      auto log = db_->StartScanLog(ctx, ch.ID, ch.Handle);
      if (log) (void)db_->FinishScanLog(ctx, *log, 0, 0, "skipped", text);
    }
    emit("scan:error", text);
  }
  return false;
}

void Scheduler::skipChannel(const Context& ctx, const model::Channel& ch, int left) {
  auto log = db_->StartScanLog(ctx, ch.ID, ch.Handle);
  if (!log) return;
  (void)db_->FinishScanLog(ctx, *log, 0, 0, "skipped",
                           fmt::format("bỏ qua (backoff, còn {} lượt): {}", left, ch.LastError));
}

void Scheduler::emitProgress(const model::Channel& ch, const Attempt& a, int done, int total, int deep, bool retry) {
  nlohmann::json p{{"handle", ch.Handle}, {"found", a.found},
                   {"new", a.new_videos}, {"error", a.error ? a.error->message : std::string()},
                   {"done", done},        {"total", total},
                   {"deep", deep}};
  if (retry) p["retry"] = true;
  emit("scan:progress", p);
}

bool Scheduler::waitNetwork(const Context& ctx, std::chrono::seconds max_wait) {
  const TimePoint deadline = deps_.now() + max_wait;
  for (;;) {
    if (deps_.lookup(ctx.WithTimeout(kProbeTimeout), std::string(tiktok::kTikTokHost))) return true;
    if (ctx.Done() || deps_.now() >= deadline) return false;
    setStatus([](model::ScanStatus& st) { st.CurrentHandle = kWaitingForNetwork; });
    if (!deps_.sleep(ctx, deps_.net_poll)) return false;
  }
}

}  // namespace velmora::scheduler
