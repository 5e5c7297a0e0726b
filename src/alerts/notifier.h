#pragma once
// The notifications service: what becomes of alerts once they fired, and
// what the admin chat hears about the scanning itself.
//   - alert dispatch: desktop notifications for a batch of new alerts,
//     instant Telegram messages for strong ones, the ranked digest of the
//     rest, the resend of single alerts;
//   - the daily report clock: at report_at the digest, or a short report
//     for a day without alerts; a report missed during a scan run or while
//     the program was closed goes out after the next run;
//   - the health monitor: scanning gone quiet although runs are attempted,
//     scanning back, a channel failing two runs in a row.
// Two background threads (the report clock and the health checks), both
// started by Start and stopped by Stop; the rest runs on the caller's
// thread (the scheduler's after each channel and each run, or a bridge
// call).
//
//   alerts::Notifier n(db, settings, emit, {.log = &log, .scanning = ...});
//   n.Start(ctx);
//   n.queueTelegram(ctx, fired, settings);   // after a channel's alerts fired
//   n.afterRunReport(ctx);                   // at the end of a scan run
//   n.Stop();
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "applog/applog.h"
#include "base/context.h"
#include "base/error.h"
#include "base/service_thread.h"
#include "db/db.h"
#include "model/rule.h"
#include "model/settings.h"
#include "notify/telegram.h"
#include "tiktok/tools.h"

namespace velmora::alerts {

using TimePoint = std::chrono::system_clock::time_point;
using Emitter = std::function<void(std::string_view, const nlohmann::json&)>;
using SettingsReader = std::function<Result<model::Settings>()>;
// Shows one desktop notification (id, title, body).
using Toaster = std::function<Result<void>(const std::string& id, const std::string& title, const std::string& body)>;

struct Options {
  applog::Logger* log = nullptr;  // required
  // The wall clock of the report and health rules (empty: the system clock).
  std::function<TimePoint()> now;
  // True while a scan run is under way: a report or a health check due then
  // waits for the run's end (empty: never).
  std::function<bool()> scanning;
  // Shows a desktop notification (empty: none are shown).
  Toaster toast;
  // The Telegram client's base address and wait between attempts.
  notify::TelegramOptions telegram;
  // How often the report clock looks at the time, the health monitor's
  // first check and its period, and the pause between digest entries.
  std::chrono::milliseconds report_tick{std::chrono::seconds(30)};
  std::chrono::milliseconds health_first{std::chrono::seconds(180)};
  std::chrono::milliseconds health_every{std::chrono::seconds(1800)};
  std::chrono::milliseconds digest_pause{1100};
};

// ---- Rules of the clocks, on their own for the tests ----

// Today's hour:minute slot (local time) has passed and `last_report` is not
// a time at or after it.
bool lateReportDue(TimePoint now, int hour, int minute, const std::string& last_report);
// More than the scan interval (at least 5 minutes) plus an hour since the
// last successful scan.
bool signalLost(TimePoint last_ok, TimePoint now, int interval_min);
// `text` is an RFC 3339 time strictly after `t`.
bool attemptedSince(const std::string& text, TimePoint t);

// Sends the connection test message to `chat_id` with bot `token` (both
// trimmed by the caller).
Result<void> SendTestMessage(const Context& ctx, std::string_view token, std::string_view chat_id,
                             const notify::TelegramOptions& opts);

class Notifier {
 public:
  Notifier(std::shared_ptr<db::DB> db, SettingsReader get_settings, Emitter emit, Options opts);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Starts the report clock and the health monitor; they end on Stop() or
  // when `ctx` ends. A second Start while running does nothing.
  void Start(const Context& ctx);
  // Cancels both and waits for their threads. Safe to call repeatedly.
  void Stop();

  // ---- Alert dispatch ----
  // Desktop notifications for the first three alerts of a batch.
  void toastAlerts(const std::vector<model::Alert>& alerts);
  // Queues the batch for the digest; sends instant messages for strong ones.
  void queueTelegram(const Context& ctx, const std::vector<model::Alert>& alerts, const model::Settings& settings);
  // Sends the ranked digest; true when there was something to report (also
  // when sending failed). Overlapping flushes run one after the other.
  bool flushDigestReport(const Context& ctx);
  // Sends one stored alert again (the "Gửi lại" of the alerts page).
  Result<void> Resend(const Context& ctx, int64_t alert_id);
  // The alerts whose Telegram message is on its way right now (an instant
  // message, a digest, a resend). Every change of this set is announced
  // with "alerts:sending" and the ids, so that a pending alert shows as
  // being sent only while it is.
  std::set<int64_t> Sending() const;

  // ---- Daily report ----
  // At the end of every scan run: the digest in interval mode, a late
  // daily report in daily mode.
  void afterRunReport(const Context& ctx);
  // The digest, or the empty-day report when it had nothing.
  void sendReport(const Context& ctx);

  // ---- Health monitor ----
  // One periodic check: the lost-signal message when it is due.
  void checkSignal(const Context& ctx);
  // At the end of every scan run: the recovery message and the channels
  // that failed twice in a row.
  void afterRunHealth(const Context& ctx);

 private:
  struct Sent {
    std::string way;  // "video", "ảnh" or "chữ"
    std::optional<Error> error;
  };

  notify::Telegram newTelegram(std::string_view token, std::string_view chat_id) const;
  // Video, then cover photo, then text: the richest form that goes through.
  Sent sendWithMedia(const Context& ctx, const notify::Telegram& tg, const tiktok::Tools& tools,
                     const model::Alert& alert, const std::string& text, bool with_video);
  Result<void> sendTelegram(const Context& ctx, const std::vector<model::Alert>& alerts,
                            const model::Settings& settings);
  void reportClock(const Context& ctx);
  void healthLoop(const Context& ctx);
  bool sendHealth(const Context& ctx, const std::string& text, const model::Settings& settings);
  TimePoint now() const { return opts_.now(); }
  bool scanning() const { return opts_.scanning && opts_.scanning(); }
  void emit(std::string_view name, const nlohmann::json& payload);
  void emit(std::string_view name);
  // Marks `ids` as being sent until the returned object goes.
  class SendingMark;
  void markSending(const std::vector<int64_t>& ids, bool on);

  std::shared_ptr<db::DB> db_;
  SettingsReader get_settings_;
  Emitter emit_;
  Options opts_;
  applog::Logger& log_;

  std::mutex digest_mu_;  // digest_ids_ and digest_instant_; never held across I/O
  std::vector<int64_t> digest_ids_;
  std::set<int64_t> digest_instant_;
  mutable std::mutex sending_mu_;
  std::multiset<int64_t> sending_;  // an alert can be in two sends at once
  std::mutex flush_mu_;  // one digest at a time
  // The clock's report and the late report after a scan run can meet; one
  // at a time keeps them from both sending the empty-day report.
  std::mutex report_mu_;

  // Last: stopped before the rest goes.
  ServiceThread report_thread_;
  ServiceThread health_thread_;
};

}  // namespace velmora::alerts
