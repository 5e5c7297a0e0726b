// Alert dispatch: desktop notifications for a batch of new alerts, instant
// Telegram messages for strong ones, the ranked digest of everything else,
// the resend of single alerts and the connection test.
#include <cstring>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "alerts/clock.h"
#include "alerts/notifier.h"
#include "alerts/text.h"
#include "base/path.h"
#include "base/strings.h"
#include "db/markers.h"
#include "notify/format.h"
#include "platform/platform.h"
#include "tiktok/ytdlp.h"
#include "base/cause.h"

namespace velmora::alerts {

using namespace std::chrono_literals;

namespace {

// Stored as the note beside the status "skipped" when no Telegram target is set.
constexpr const char* kNotConfigured = "chưa cấu hình Telegram";

std::vector<int64_t> IDsOf(const std::vector<model::Alert>& alerts) {
  std::vector<int64_t> ids;
  ids.reserve(alerts.size());
  for (const auto& a : alerts) ids.push_back(a.ID);
  return ids;
}

// A fresh folder "vlmr-vid-XXXXXX" in the system's temporary folder.
Result<std::string> MakeVideoDir() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  // Without a usable system setting /tmp serves as the base. The caller owns the folder and has to
  // delete it.
  if (ec) base = "/tmp";
  std::string templ = PathText(base / "vlmr-vid-XXXXXX");
  if (!platform::MakeTempDir(templ)) return Fail("không tạo được thư mục tạm: " + ExplainErrno(errno));
  return templ;
}

}  // namespace

// Marks alerts as being sent for as long as the object lives. The destructor takes the mark off,
// so every way out of a sending function, early returns included, clears it.
class Notifier::SendingMark {
 public:
  SendingMark(Notifier& n, std::vector<int64_t> ids) : n_(n), ids_(std::move(ids)) { n_.markSending(ids_, true); }
  ~SendingMark() { n_.markSending(ids_, false); }
  SendingMark(const SendingMark&) = delete;
  SendingMark& operator=(const SendingMark&) = delete;

 private:
  Notifier& n_;
  std::vector<int64_t> ids_;
};

// Adds or removes marks under the lock, then publishes the complete list of ids still in flight
// rather than just the change. An empty batch publishes nothing.
void Notifier::markSending(const std::vector<int64_t>& ids, bool on) {
  if (ids.empty()) return;
  std::vector<int64_t> now;
  {
    std::lock_guard lock(sending_mu_);
    for (int64_t id : ids) {
      if (on) {
        sending_.insert(id);
      } else if (auto it = sending_.find(id); it != sending_.end()) {
        // Erasing through the iterator drops one entry, so where two sends hold the same id, the
        // other's mark stays.
        sending_.erase(it);
      }
    }
    std::set<int64_t> unique(sending_.begin(), sending_.end());
    now.assign(unique.begin(), unique.end());
  }
  // Emitted from a copy after the lock is released, so a listener may call Sending() without a
  // deadlock.
  emit("alerts:sending", now);
}

std::set<int64_t> Notifier::Sending() const {
  std::lock_guard lock(sending_mu_);
  return {sending_.begin(), sending_.end()};
}

Result<void> SendTestMessage(const Context& ctx, std::string_view token, std::string_view chat_id,
                             const notify::TelegramOptions& opts) {
  notify::Telegram tg = notify::NewTelegram(token, chat_id, opts);
  return tg.Send(ctx.WithTimeout(30s),
                 "✅ <b>Velmora - Ostrind Group</b> đã kết nối Telegram thành công.\n"
                 "Cảnh báo video trending sẽ được gửi vào đây.");
}

void Notifier::toastAlerts(const std::vector<model::Alert>& alerts) {
  if (!opts_.toast) return;
  size_t shown = 0;
  for (const model::Alert& a : alerts) {
    // At most three toasts per batch: the fourth alert finds shown at 3 and ends the loop.
    if (shown++ == 3) break;
    std::string gain;
    // The gain is left out when either the views gained or the hours are below 1. From 1,000,000
    // views on it is written as a lower bound, "≥ +", instead of "+".
    if (a.ViewGain >= 1 && a.ViewGainHours >= 1)
      gain = fmt::format(" · ▲ {}{} view/{}h", a.Views < 1000000 ? "+" : "≥ +", FmtInt(a.ViewGain), a.ViewGainHours);
    std::string line1 = fmt::format("▶ {} view · đăng {} trước{}", FmtInt(a.Views), notify::AgeText(a.AgeHours), gain);
    std::string line2;
    // The hook text is used only when its status is "ok" and it is not empty; otherwise the
    // caption fills the second line.
    if (a.Video.HookStatus == "ok" && !a.Video.HookText.empty()) {
      line2 = "\n» “" + FirstRunes(TrimSpace(bmpOnly(notify::TidyHook(a.Video.HookText))), 110, "…") + "”";
    } else {
      line2 = "\n" + FirstRunes(TrimSpace(bmpOnly(a.Video.Caption)), 90, "…");
    }
    // The fire count is part of the id, so an alert that fires again gets a new one: alert 7 gives
    // "alert-7-1", then "alert-7-2".
    std::string id = fmt::format("alert-{}-{}", a.ID, a.FireCount);
    std::string title = bmpOnly("★ Trending @" + a.Video.ChannelHandle + " — " + a.RuleName);
    if (auto r = opts_.toast(id, title, TrimSpace(line1 + line2)); !r) log_.Errorf("toast: {}", r.error().message);
  }
}

// Queues every alert for the next digest before anything can return early, so a disabled instant
// message, a missing Telegram setup or a failed gain query still leaves them queued. Alerts with a
// strong enough gain are also sent at once; they stay in the digest and are only flagged there.
void Notifier::queueTelegram(const Context& ctx, const std::vector<model::Alert>& alerts,
                             const model::Settings& settings) {
  std::vector<int64_t> ids = IDsOf(alerts);
  {
    std::lock_guard lock(digest_mu_);
    digest_ids_.insert(digest_ids_.end(), ids.begin(), ids.end());
  }
  notify::Telegram tg = newTelegram(settings.TelegramToken, settings.TelegramChatID);
  if (settings.InstantGain <= 0 || !tg.Enabled()) return;
  auto gains = db_->AlertGain24(ctx, ids);
  if (!gains) {
    log_.Errorf("tính view tăng 24h: {}", gains.error().message);
    return;
  }
  std::optional<tiktok::Tools> tools;
  for (const model::Alert& a : alerts) {
    auto it = gains->find(a.ID);
    // An alert without a gain entry counts as 0 and is still put to the threshold.
    int64_t gain = it == gains->end() ? 0 : it->second;
    if (!notify::InstantQualifies(gain, settings.InstantGain)) continue;
    // Resolved at the first alert that qualifies and reused after that, so a batch without one
    // skips the lookup.
    if (!tools) tools = tiktok::ResolveTools(settings);
    std::string text = notify::FormatInstant(gain, a);
    SendingMark mark(*this, {a.ID});
    Sent sent = sendWithMedia(ctx, tg, *tools, a, text, true);
    if (sent.error) {
      log_.Errorf("telegram báo ngay: {}", sent.error->message);
      emit("telegram:error", sent.error->message);
      // A failed instant send is not added to digest_instant_, so the digest treats the alert as
      // an ordinary one and sets its status.
      continue;
    }
    (void)db_->SetAlertTelegram(ctx, {a.ID}, "sent", "báo ngay (" + sent.way + "): +" + FmtInt(gain) + " view/24h");
    // Taken only now, so digest_mu_ is not held during the slow send above.
    std::lock_guard lock(digest_mu_);
    digest_instant_.insert(a.ID);
  }
  emit("alerts:changed");
}

// Sends the ranked report of all alerts waiting for one. False means there was nothing to report
// or the alerts could not be loaded; true means there was something, even if Telegram is not
// configured or the sending failed, so it is no proof of delivery.
bool Notifier::flushDigestReport(const Context& ctx) {
  // Two flushes at once (the report clock and a rules run by hand) would
  // report the same pending alerts twice.
  std::lock_guard flushing(flush_mu_);
  std::vector<int64_t> ids;
  std::set<int64_t> instant;
  {
    std::lock_guard lock(digest_mu_);
    // Swapping empties the shared lists in one short lock; alerts queued from here on belong to
    // the next report.
    ids.swap(digest_ids_);
    instant.swap(digest_instant_);
  }
  // The queue lives in memory only, so alerts the database still holds as pending are added. The
  // two sources can overlap, hence uniqueIDs.
  if (auto pending = db_->PendingAlertIDs(ctx)) ids.insert(ids.end(), pending->begin(), pending->end());
  ids = uniqueIDs(ids);
  if (ids.empty()) return false;

  auto settings = get_settings_();
  if (!settings) return true;
  notify::Telegram tg = newTelegram(settings->TelegramToken, settings->TelegramChatID);
  if (!tg.Enabled()) {
    (void)db_->SetAlertTelegram(ctx, ids, "skipped", kNotConfigured);
    emit("alerts:changed");
    return true;
  }
  auto alerts = db_->GetAlerts(ctx, ids);
  if (!alerts || alerts->empty()) return false;
  auto gains = db_->AlertGain24(ctx, ids);
  std::vector<notify::DigestEntry> entries;
  entries.reserve(alerts->size());
  for (model::Alert& a : *alerts) {
    notify::DigestEntry e;
    if (gains) {
      if (auto it = gains->find(a.ID); it != gains->end()) e.Gain24 = it->second;
    }
    // Reads a.ID before the next line moves the alert away.
    e.Instant = instant.contains(a.ID);
    e.Alert = std::move(a);
    entries.push_back(std::move(e));
  }
  notify::SortDigest(entries);

  // A DigestTopN below 1 falls back to 20. With 35 alerts 20 are shown, with 7 all 7.
  int top_n = settings->DigestTopN < 1 ? 20 : settings->DigestTopN;
  int total = static_cast<int>(entries.size());
  int shown = std::min(top_n, total);
  // The current time stands in when the scan marker is missing, empty or not RFC 3339.
  auto scan_time = now();
  if (auto raw = db_->GetRaw(ctx, db::kLastFullScanAt); raw && !raw->empty()) {
    if (auto t = ParseRFC3339(*raw)) scan_time = *t;
  }

  SendingMark mark(*this, ids);
  std::optional<Error> failure;
  // A failed header ends the sending, so no entries arrive without it.
  if (auto r = tg.Send(ctx, notify::DigestHeader(shown, total, scan_time)); !r) failure = r.error();
  if (!failure) {
    tiktok::Tools tools = tiktok::ResolveTools(*settings);
    for (int i = 0; i < shown; ++i) {
      // When the pause is cut short the report ends here, with no statuses written and the
      // last-report marker unchanged.
      if (i > 0 && !ctx.SleepFor(opts_.digest_pause)) return true;
      Sent sent = sendWithMedia(ctx, tg, tools, entries[i].Alert, notify::FormatDigestEntry(i + 1, entries[i]), false);
      if (sent.error) {
        failure = sent.error;
        break;
      }
    }
  }

  std::vector<int64_t> top;
  std::vector<int64_t> beyond;
  for (int i = 0; i < total; ++i) {
    // Alerts already sent at once keep the status and note queueTelegram wrote. They still take up
    // a rank: with top_n 20, an instant alert at rank 3 leaves 19 ids in top, and rank 21 is the
    // first in beyond.
    if (entries[i].Instant) continue;
    (i < top_n ? top : beyond).push_back(entries[i].Alert.ID);
  }
  if (failure) {
    if (!top.empty()) (void)db_->SetAlertTelegram(ctx, top, "failed", failure->message);
    emit("telegram:error", failure->message);
  } else if (!top.empty()) {
    (void)db_->SetAlertTelegram(ctx, top, "sent", fmt::format("trong bảng xếp hạng top {}", top_n));
  }
  if (!beyond.empty())
    (void)db_->SetAlertTelegram(ctx, beyond, "skipped",
                                fmt::format("ngoài top {} của bảng xếp hạng — xem trong app", top_n));
  emit("alerts:changed");
  // The last-report marker moves only after header and entries went out without an error.
  if (failure) return true;
  (void)db_->SetRaw(ctx, db::kLastReportAt, LocalRFC3339(now()));
  log_.Infof("đã gửi báo cáo: {}/{} video", shown, total);
  return true;
}

// Tries video, then cover image, then plain text. A failure of the first two is only logged and
// leads to the next step; the error is set only when the text fails too. The way returned names
// the form that was used and ends up in the alert's status note.
Notifier::Sent Notifier::sendWithMedia(const Context& ctx, const notify::Telegram& tg, const tiktok::Tools& tools,
                                       const model::Alert& alert, const std::string& text, bool with_video) {
  const model::Video& v = alert.Video;
  if (with_video && !tools.YtDlp.empty()) {
    if (auto dir = MakeVideoDir()) {
      // The download has its own limit of 150 seconds, so a stuck one still leaves the cover image
      // to try.
      auto file = tiktok::DownloadVideo(ctx.WithTimeout(150s), v.URL, *dir, 49, tools);
      if (!file) {
        std::error_code ec;
        std::filesystem::remove_all(ToPath(*dir), ec);
        log_.Infof("không lấy được video có hình {} ({}) → gửi ảnh bìa", v.TikTokID, file.error().message);
      } else {
        auto sent = tg.SendVideo(ctx, text, *file);
        std::error_code ec;
        // The folder is removed only after SendVideo has returned, since the file is read from it,
        // and whether or not the send worked.
        std::filesystem::remove_all(ToPath(*dir), ec);
        if (sent) return {"video", std::nullopt};
        log_.Errorf("telegram gửi video {}: {} → thử ảnh bìa", v.TikTokID, sent.error().message);
      }
    }
  }
  if (!v.ThumbURL.empty()) {
    auto image = notify::FetchThumb(ctx, v.ThumbURL);
    // A failed fetch is wrapped as a failed send, so both take the same path to the text message.
    Result<void> sent = image ? tg.SendPhoto(ctx, text, std::move(*image)) : Result<void>(Fail(image.error()));
    if (sent) return {"ảnh", std::nullopt};
    log_.Errorf("ảnh bìa {}: {} → gửi chữ", v.TikTokID, sent.error().message);
  }
  auto sent = tg.Send(ctx, text);
  if (!sent) return {"chữ", sent.error()};
  return {"chữ", std::nullopt};
}

// Sends the given alerts now, outside the digest, and records one status for all of them. Without
// a Telegram setup they are marked "skipped" and the call still succeeds.
Result<void> Notifier::sendTelegram(const Context& ctx, const std::vector<model::Alert>& alerts,
                                    const model::Settings& settings) {
  std::vector<int64_t> ids = IDsOf(alerts);
  notify::Telegram tg = newTelegram(settings.TelegramToken, settings.TelegramChatID);
  if (!tg.Enabled()) {
    (void)db_->SetAlertTelegram(ctx, ids, "skipped", kNotConfigured);
    emit("alerts:changed");
    return {};
  }
  SendingMark mark(*this, ids);
  std::optional<Error> failure;
  std::string note;
  if (alerts.size() == 1) {
    Sent sent = sendWithMedia(ctx, tg, tiktok::ResolveTools(settings), alerts[0], notify::FormatAlert(alerts[0]),
                              false);
    failure = sent.error;
    note = "gửi lại kèm " + sent.way;
  } else {
    for (const std::string& msg : notify::BuildMessages(alerts)) {
      // A failed message does not stop the ones after it; the first error is the one kept and
      // reported.
      if (auto r = tg.Send(ctx, msg); !r && !failure) failure = r.error();
    }
  }
  if (failure) {
    (void)db_->SetAlertTelegram(ctx, ids, "failed", failure->message);
    emit("telegram:error", failure->message);
    emit("alerts:changed");
    return Fail(*failure);
  }
  (void)db_->SetAlertTelegram(ctx, ids, "sent", note);
  emit("alerts:changed");
  return {};
}

Result<void> Notifier::Resend(const Context& ctx, int64_t alert_id) {
  auto alerts = db_->GetAlerts(ctx, {alert_id});
  if (!alerts) return Fail(alerts.error());
  if (alerts->empty()) return Fail("không thấy cảnh báo");
  auto settings = get_settings_();
  if (!settings) return Fail(settings.error());
  // Checked here because sendTelegram would mark the alert "skipped" and return success, while
  // someone resending needs to see the error. Values of blanks only count as missing.
  if (Trim(settings->TelegramToken).empty() || Trim(settings->TelegramChatID).empty())
    return Fail("chưa cấu hình Bot Token / Chat ID trong Cài đặt");
  return sendTelegram(ctx, *alerts, *settings);
}

}  // namespace velmora::alerts
