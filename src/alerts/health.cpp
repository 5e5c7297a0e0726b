// The health monitor: tells the admin chat when scanning has gone quiet
// although runs are attempted, when it works again, and when a channel
// fails two runs in a row. What was reported is kept in settings rows, so
// a restart neither repeats nor forgets a message.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "alerts/clock.h"
#include "alerts/notifier.h"
#include "base/strings.h"
#include "db/markers.h"
#include "notify/display_zone.h"
#include "notify/format.h"

namespace velmora::alerts {
namespace {

constexpr size_t kErrorChars = 160;

double HoursBetween(TimePoint from, TimePoint to) {
  return std::chrono::duration<double, std::ratio<3600>>(to - from).count();
}

}  // namespace

void Notifier::healthLoop(const Context& ctx) {
  if (!ctx.SleepFor(opts_.health_first)) return;
  do {
    checkSignal(ctx);
  } while (ctx.SleepFor(opts_.health_every));
}

bool signalLost(TimePoint last_ok, TimePoint now, int interval_min) {
  auto allowed = std::chrono::minutes(std::max(interval_min, 5) + 60);
  return now - last_ok > allowed;
}

bool attemptedSince(const std::string& text, TimePoint t) {
  auto at = ParseRFC3339(text);
  return at && *at > t;
}

void Notifier::checkSignal(const Context& ctx) {
  auto settings = get_settings_();
  if (!settings || !settings->HealthAlerts) return;
  auto last_ok = db_->LastOKScanAt(ctx);
  if (!last_ok || !*last_ok) return;
  const TimePoint last = **last_ok;
  const TimePoint t = now();
  if (!signalLost(last, t, settings->EffectiveIntervalMin())) return;
  // A run under way may still succeed; judge it when it is over.
  if (scanning()) return;
  // No full run since the last success (the program was closed, say):
  // silence is then no fault.
  auto full = db_->GetRaw(ctx, db::kLastFullScanAt);
  if (!full || !attemptedSince(*full, last)) return;
  const std::string key = UTCKey(last);
  auto alerted = db_->GetRaw(ctx, db::kHealthSignalAlerted);
  if (!alerted || *alerted == key) return;

  const double hours = HoursBetween(last, t);
  const std::string when = notify::DisplayTime(last);
  log_.Warningf("giám sát: mất tín hiệu — lần quét kênh thành công gần nhất {} ({:.1f} giờ trước)", when, hours);
  std::string text = fmt::format(
      "📡 <b>Velmora mất tín hiệu</b>\nLần quét kênh thành công gần nhất: {} (đã {}).\n"
      "Thường do mất mạng, TikTok chặn tạm hoặc yt-dlp lỗi — app vẫn tự thử lại theo lịch.\n"
      "Xem trang <b>Nhật ký</b> trong app hoặc thư mục DU_LIEU\\NHAT_KY.",
      when, notify::AgeText(hours));
  // Undelivered: nothing is stored, so the next check tries again.
  if (sendHealth(ctx, text, *settings)) (void)db_->SetRaw(ctx, db::kHealthSignalAlerted, key);
}

void Notifier::afterRunHealth(const Context& ctx) {
  auto settings = get_settings_();
  if (!settings || !settings->HealthAlerts) return;

  if (auto alerted = db_->GetRaw(ctx, db::kHealthSignalAlerted); alerted && !alerted->empty()) {
    auto last_ok = db_->LastOKScanAt(ctx);
    if (last_ok && *last_ok && UTCKey(**last_ok) != *alerted) {
      std::string text = fmt::format("✅ <b>Velmora quét lại bình thường</b> — lần quét thành công lúc {}.",
                                     notify::DisplayTime(**last_ok));
      if (sendHealth(ctx, text, *settings)) (void)db_->SetRaw(ctx, db::kHealthSignalAlerted, "");
    }
  }

  auto channels = db_->ListChannels(ctx);
  if (!channels) return;
  struct Reported {
    int64_t id;
    std::string key;
  };
  std::vector<Reported> reported;
  std::vector<std::string> lines;
  for (const auto& ch : *channels) {
    // Exactly two: the second error of a streak is reported, the third is
    // not, and a success resets the count for the next streak.
    if (!ch.Enabled || ch.ConsecutiveErrors != 2 || !ch.LastScanAt) continue;
    std::string key = UTCKey(*ch.LastScanAt);
    auto stored = db_->GetRaw(ctx, db::HealthChannelKey(ch.ID));
    // Unreadable marker: skip rather than risk repeating the message.
    if (!stored || *stored == key) continue;
    lines.push_back("• @" + notify::esc(ch.Handle) + ": <i>" +
                    notify::esc(FirstRunes(TrimSpace(ch.LastError), kErrorChars, "…")) + "</i>");
    reported.push_back({ch.ID, std::move(key)});
  }
  if (reported.empty()) return;

  log_.Warningf("giám sát: {} kênh lỗi 2 lượt liền", reported.size());
  std::string text = "⚠ <b>Kênh lỗi 2 lượt liền</b>\n";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += "\n";
    text += lines[i];
  }
  text += "\nApp vẫn tự thử lại các lượt sau. Kênh đổi tên, bị xóa hoặc để riêng tư thì vào trang "
          "<b>Kênh</b> kiểm tra.";
  if (!sendHealth(ctx, text, *settings)) return;
  for (const auto& r : reported) (void)db_->SetRaw(ctx, db::HealthChannelKey(r.id), r.key);
}

bool Notifier::sendHealth(const Context& ctx, const std::string& text, const model::Settings& settings) {
  auto tg = newTelegram(settings.TelegramToken, settings.AdminChat());
  if (!tg.Enabled()) return false;
  if (auto sent = tg.Send(ctx, text); !sent) {
    log_.Errorf("giám sát: gửi Telegram lỗi: {}", sent.error().message);
    return false;
  }
  return true;
}

}  // namespace velmora::alerts
