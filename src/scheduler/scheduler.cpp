#include "scheduler/scheduler.h"

#include <nlohmann/json.hpp>

#include "db/markers.h"

namespace velmora::scheduler {

namespace {
constexpr const char* kQueueFull = "đã có yêu cầu quét đang chờ, thử lại sau";
constexpr const char* kDeepNeedsChannel = "quét sâu cần chọn 1 kênh và số video > 0";
}  // namespace

Scheduler::Scheduler(std::shared_ptr<db::DB> db, Emitter emit, SettingsReader get_settings, AfterChannelScanned after,
                     AfterRun after_run, Deps deps)
    : db_(std::move(db)),
      emit_(std::move(emit)),
      get_settings_(std::move(get_settings)),
      after_(std::move(after)),
      after_run_(std::move(after_run)),
      deps_(WithDefaults(std::move(deps))) {}

Scheduler::~Scheduler() { Stop(); }

void Scheduler::Start(const Context& ctx) {
  service_.Start(ctx, [this](const Context& child) { loop(child); });
}

// A callback on the loop's own thread cannot wait for itself: the stop is
// requested and the loop ends once the callback returns.
void Scheduler::Stop() { service_.Stop(); }

Result<void> Scheduler::ScanNow(int64_t channel_id, bool by_user) {
  if (!trigger_.TryPost(ScanReq{channel_id, 0, by_user})) return Fail(kQueueFull);
  bell_.Ring();
  return {};
}

Result<void> Scheduler::DeepScan(int64_t channel_id, int limit) {
  if (channel_id == 0 || limit <= 0) return Fail(kDeepNeedsChannel);
  if (!trigger_.TryPost(ScanReq{channel_id, limit})) return Fail(kQueueFull);
  bell_.Ring();
  return {};
}

void Scheduler::Replan() {
  if (replan_.TryPost(true)) bell_.Ring();
}

model::ScanStatus Scheduler::Status() const {
  std::shared_lock lock(st_mu_);
  return status_;
}

void Scheduler::setStatus(const std::function<void(model::ScanStatus&)>& change) {
  model::ScanStatus copy;
  {
    std::unique_lock lock(st_mu_);
    change(status_);
    copy = status_;
  }
  emit("scan:status", copy);
}

void Scheduler::emit(std::string_view name, const nlohmann::json& payload) {
  if (emit_) emit_(name, payload);
}

void Scheduler::Bell::Ring() {
  {
    std::lock_guard lock(mu_);
    rung_ = true;
  }
  cv_.notify_all();
}

void Scheduler::Bell::Wait(const Context& ctx, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  WaitUntil(cv_, lock, ctx, Context::Clock::now() + timeout, [this] { return rung_; });
  rung_ = false;
}

Plan Scheduler::plan(const Context& ctx) {
  auto last = db_->GetRaw(ctx, db::kLastFullScanAt);
  return NextFor(deps_.now(), get_settings_(), last ? *last : std::string(), deps_.utc_offset);
}

void Scheduler::publishPlan(const Plan& p) {
  setStatus([&](model::ScanStatus& st) {
    st.NextAt = p.next;
    st.IntervalMin = p.interval_min;
  });
}

void Scheduler::loop(const Context& ctx) {
  Plan p = plan(ctx);
  publishPlan(p);
  bool timer_wake = false;  // the last wait ended without a request
  while (!ctx.Done()) {
    // Requests are looked at before the timer, so a request that arrives
    // while a run goes on is served right after it.
    if (auto req = trigger_.TryTake()) {
      timer_wake = false;
      run(ctx, req->ID, req->Limit, req->ByUser);
      if (ctx.Done()) break;
      if (req->ID == 0) p = plan(ctx);
      publishPlan(p);
      continue;
    }
    if (replan_.TryTake()) {
      timer_wake = false;
      p = plan(ctx);
      publishPlan(p);
      continue;
    }
    auto now = deps_.now();
    if (now >= p.next) {
      timer_wake = false;
      run(ctx, 0, 0);
      if (ctx.Done()) break;
      p = plan(ctx);
      // A run skipped for lack of disk space left the last full run where
      // it was: the disk is looked at again after a pause, not at once.
      if (disk_low_) p.next = deps_.now() + deps_.disk_retry;
      publishPlan(p);
      continue;
    }
    // The cap makes the loop look at the clock at least once a minute, so
    // a suspended machine or a changed clock is noticed soon; each such
    // wake publishes the plan again.
    if (timer_wake) publishPlan(p);
    bell_.Wait(ctx, TimerDelay(p.next, now, deps_.timer_cap));
    timer_wake = true;
  }
}

}  // namespace velmora::scheduler
