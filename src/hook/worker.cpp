#include "hook/worker.h"

#include <nlohmann/json.hpp>

namespace velmora::hook {
namespace {

using namespace std::chrono_literals;

// Long enough for one statement on a healthy database; the stop that made
// it necessary must not wait on a dead one.
constexpr auto kRestoreTimeout = 10s;

}  // namespace

Worker::Worker(std::shared_ptr<db::DB> db, SettingsReader get_settings, Emitter emit, Extractor extract,
               std::chrono::milliseconds period)
    : db_(std::move(db)),
      get_settings_(std::move(get_settings)),
      emit_(std::move(emit)),
      extract_(extract ? std::move(extract) : Extractor(&Extract)),
      period_(period) {}

Worker::~Worker() { Stop(); }

void Worker::Start(const Context& ctx) {
  service_.Start(ctx, [this](const Context& child) { loop(child); });
}

// From the worker's own thread (an emit callback) it cannot wait for
// itself: the loop ends once the callback returns.
void Worker::Stop() { service_.Stop(); }

void Worker::Wake() { wake_.TryPost(true); }

void Worker::loop(const Context& ctx) {
  // Work cut short by the last stop (or a crash) is done again.
  (void)db_->ResetRunningHooks(ctx);
  while (!ctx.Done()) {
    drain(ctx);
    wake_.Wait(ctx, period_);
  }
}

void Worker::drain(const Context& ctx) {
  while (!ctx.Done()) {
    auto next = db_->NextPendingHook(ctx);
    // A database error ends this drain; the next wake or timer tries again.
    if (!next || !next->has_value()) return;
    const model::Video& video = **next;

    model::Settings settings;
    if (get_settings_) {
      if (auto s = get_settings_()) settings = std::move(*s);
    }
    tiktok::Tools tools = tiktok::ResolveTools(settings);
    Result r = extract_(ctx, video.URL, settings.HookSeconds, tools);

    if (ctx.Done()) {
      // Stopped mid-way: the video goes back to the queue, through a
      // context the stop has not ended.
      (void)db_->SetHookStatus(Context::Background().WithTimeout(kRestoreTimeout), video.ID, "pending");
      return;
    }
    // For a failure the reason takes the text's place, so the user sees why.
    const std::string& text = r.Status == "fail" ? r.Error : r.Text;
    // A failed save still reports the video as it now stands.
    (void)db_->SetHookResult(ctx, video.ID, r.Status, text, r.Source, r.Label);
    if (auto fresh = db_->GetVideo(ctx, video.ID); fresh && emit_) emit_("hook:done", nlohmann::json(*fresh));
  }
}

}  // namespace velmora::hook
