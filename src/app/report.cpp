// The daily report clock: when the Telegram digest goes out, and the short
// report for a day without alerts.
#include <mutex>

#include <fmt/format.h>

#include "app/app.h"
#include "app/notify_time.h"
#include "base/strings.h"
#include "db/markers.h"
#include "notify/display_zone.h"
#include "notify/telegram.h"

namespace velmora::app {
std::function<void()> App::startReportClock(const std::shared_ptr<db::DB>& d) {
  return StartTask(ctx_, [this, d](const Context& ctx) {
    // In memory only: a restart plans afresh, and a missed slot is caught
    // by the late rule after the next scan run.
    bool has_plan = false;
    SysTime planned{};
    while (ctx.SleepFor(opts_.report_tick)) {
      auto settings = d->GetSettings(ctx);
      model::Settings::Clock clock;
      if (settings) clock = settings->Daily();
      if (!clock.ok) {
        has_plan = false;
        continue;
      }
      SysTime t = now();
      SysTime next = NextLocalClock(t, clock.hour, clock.minute);
      if (!has_plan) {
        planned = next;
        has_plan = true;
        continue;
      }
      if (t < planned) {
        // The user moved report_at.
        if (next != planned) planned = next;
        continue;
      }
      planned = next;
      bool scanning = false;
      if (auto sched = getSched()) scanning = (*sched)->Status().Running;
      if (scanning) {
        logInfo("báo cáo {:02d}:{:02d}: lượt quét chưa xong → gửi khi quét xong", clock.hour, clock.minute);
        continue;
      }
      std::lock_guard lock(report_mu_);
      sendReport(ctx, d);
    }
  });
}

void App::afterRunReport(const Context& ctx, const std::shared_ptr<db::DB>& d) {
  auto settings = d->GetSettings(ctx);
  if (!settings) return;
  auto clock = settings->Daily();
  if (!clock.ok) {
    (void)flushDigestReport(ctx, d);
    return;
  }
  // Checked and sent under the lock, so a report the clock is sending right
  // now is seen before deciding.
  std::lock_guard lock(report_mu_);
  auto last = d->GetRaw(ctx, db::kLastReportAt);
  // An unreadable marker would read as "never reported": better to wait
  // for the next run than to report twice.
  if (!last) return;
  if (lateReportDue(now(), clock.hour, clock.minute, *last)) sendReport(ctx, d);
}

bool App::lateReportDue(std::chrono::system_clock::time_point now, int hour, int minute,
                        const std::string& last_report) {
  SysTime slot = LocalSlotOf(now, hour, minute);
  if (now < slot) return false;
  auto last = ParseRFC3339(last_report);
  return !last || *last < slot;
}

void App::sendReport(const Context& ctx, const std::shared_ptr<db::DB>& d) {
  if (flushDigestReport(ctx, d)) return;
  auto settings = d->GetSettings(ctx);
  if (!settings) return;
  auto tg = newTelegram(settings->TelegramToken, settings->TelegramChatID);
  if (!tg.Enabled()) return;

  std::string scan_text = "chưa có lượt quét";
  if (auto raw = d->GetRaw(ctx, db::kLastFullScanAt); raw) {
    if (auto t = ParseRFC3339(Trim(*raw))) scan_text = "lượt quét " + notify::DisplayTime(*t);
  }
  std::string text = fmt::format(
      "📊 <b>Báo cáo Velmora</b> — {}\nKhông có video nào trúng luật trending kể từ báo cáo trước. "
      "Velmora vẫn đang theo dõi.",
      scan_text);
  if (auto sent = tg.Send(ctx, text); !sent) {
    logError("gửi báo cáo trống: {}", sent.error().message);
    return;
  }
  if (auto r = d->SetRaw(ctx, db::kLastReportAt, LocalRFC3339(now())); !r)
    logError("lưu thời điểm báo cáo: {}", r.error().message);
  logInfo("đã gửi báo cáo: không có video trúng luật");
}

}  // namespace velmora::app
