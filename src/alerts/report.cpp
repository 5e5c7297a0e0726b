// The daily report clock: when the Telegram digest goes out, and the short
// report for a day without alerts.
#include <fmt/format.h>

#include "alerts/clock.h"
#include "alerts/notifier.h"
#include "base/strings.h"
#include "base/timefmt.h"
#include "db/markers.h"
#include "notify/display_zone.h"

namespace velmora::alerts {

void Notifier::reportClock(const Context& ctx) {
  // In memory only: a restart plans afresh, and a missed slot is caught by
  // the late rule after the next scan run.
  bool has_plan = false;
  TimePoint planned{};
  while (ctx.SleepFor(opts_.report_tick)) {
    auto settings = get_settings_();
    model::Settings::Clock clock;
    if (settings) clock = settings->Daily();
    if (!clock.ok) {
      has_plan = false;
      continue;
    }
    TimePoint t = now();
    TimePoint next = NextLocalClock(t, clock.hour, clock.minute);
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
    if (scanning()) {
      log_.Infof("báo cáo {:02d}:{:02d}: lượt quét chưa xong → gửi khi quét xong", clock.hour, clock.minute);
      continue;
    }
    std::lock_guard lock(report_mu_);
    sendReport(ctx);
  }
}

void Notifier::afterRunReport(const Context& ctx) {
  auto settings = get_settings_();
  if (!settings) return;
  auto clock = settings->Daily();
  if (!clock.ok) {
    (void)flushDigestReport(ctx);
    return;
  }
  // Checked and sent under the lock, so a report the clock is sending right
  // now is seen before deciding.
  std::lock_guard lock(report_mu_);
  auto last = db_->GetRaw(ctx, db::kLastReportAt);
  // An unreadable marker would read as "never reported": better to wait
  // for the next run than to report twice.
  if (!last) return;
  if (lateReportDue(now(), clock.hour, clock.minute, *last)) sendReport(ctx);
}

bool lateReportDue(TimePoint now, int hour, int minute, const std::string& last_report) {
  TimePoint slot = LocalSlotOf(now, hour, minute);
  if (now < slot) return false;
  auto last = ParseRFC3339(last_report);
  return !last || *last < slot;
}

void Notifier::sendReport(const Context& ctx) {
  if (flushDigestReport(ctx)) return;
  auto settings = get_settings_();
  if (!settings) return;
  auto tg = newTelegram(settings->TelegramToken, settings->TelegramChatID);
  if (!tg.Enabled()) return;

  std::string scan_text = "chưa có lượt quét";
  if (auto raw = db_->GetRaw(ctx, db::kLastFullScanAt); raw) {
    if (auto t = ParseRFC3339(Trim(*raw))) scan_text = "lượt quét " + notify::DisplayTime(*t);
  }
  std::string text = fmt::format(
      "📊 <b>Báo cáo Velmora</b> — {}\nKhông có video nào trúng luật trending kể từ báo cáo trước. "
      "Velmora vẫn đang theo dõi.",
      scan_text);
  if (auto sent = tg.Send(ctx, text); !sent) {
    log_.Errorf("gửi báo cáo trống: {}", sent.error().message);
    return;
  }
  if (auto r = db_->SetRaw(ctx, db::kLastReportAt, LocalRFC3339(now())); !r)
    log_.Errorf("lưu thời điểm báo cáo: {}", r.error().message);
  log_.Infof("đã gửi báo cáo: không có video trúng luật");
}

}  // namespace velmora::alerts
