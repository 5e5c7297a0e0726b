#pragma once
// The application object: owns the configuration, the database connection
// and the background services, and answers every bridge call. The transport
// (server/) and the desktop shell only see this surface.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "alerts/notifier.h"
#include "analysis/runner.h"
#include "applog/applog.h"
#include "base/context.h"
#include "base/error.h"
#include "base/service_thread.h"
#include "config/config.h"
#include "db/db.h"
#include "hook/worker.h"
#include "model/analysis.h"
#include "model/dashboard.h"
#include "model/hooks.h"
#include "model/import.h"
#include "model/rule.h"
#include "model/scan.h"
#include "model/settings.h"
#include "model/status.h"
#include "model/tools.h"
#include "model/video.h"
#include "notify/telegram.h"
#include "pgserver/pgserver.h"
#include "scheduler/scheduler.h"
#include "tiktok/tools.h"

namespace velmora::app {

inline constexpr std::string_view kVersion = "2.2.0";

// Delivers an event to the front end: name and one payload value (null for
// none).
using EventSink = std::function<void(std::string_view, const nlohmann::json&)>;

// What a save-file dialog shows: title, starting folder, proposed name and
// one file-type filter.
struct SaveDialog {
  std::string title;
  std::string folder;
  std::string name;
  std::string filter_name;
  std::string filter_pattern;
};

struct Options {
  applog::Logger* log = nullptr;  // required
  // The command line after the program path.
  std::vector<std::string> args;
  // Asks the shell (or the head-less main loop) to quit; called at most
  // once per request, from any thread.
  std::function<void()> quit;
  // Un-minimises and shows the window; empty without a window.
  std::function<void()> show_window;
  // Pause before reconnect attempt n (default: 15 s × n, at most 120 s).
  std::function<std::chrono::milliseconds(int)> reconnect_delay;
  // Opens folders and links (default: the platform's file manager/browser).
  std::function<Result<void>(const std::string&)> open_folder;
  std::function<Result<void>(const std::string&)> open_link;
  // What the scan scheduler takes from the outside world (clock, pauses,
  // network probe); empty members are the real ones.
  scheduler::Deps scheduler_deps;
  // The free-space probe of the data folder's disk, checked before scans
  // and backups; empty: the platform's.
  std::function<Result<uint64_t>(const std::string& path)> free_space;
  // The desktop shell's save dialog: the chosen path, "" when cancelled.
  // Empty without a window: exports then go straight to XUAT_FILE.
  std::function<Result<std::string>(const SaveDialog&)> save_file;
  // The desktop shell's folder dialog (title, starting folder): the chosen
  // folder, "" when cancelled. Empty without a window.
  std::function<Result<std::string>(const std::string&, const std::string&)> pick_directory;
  // Hook extraction and whole transcripts (default: the real ones through
  // yt-dlp and whisper-cli).
  hook::Extractor hook_extract;
  analysis::Transcriber transcribe;
  // Shows a desktop notification (id, title, subtitle, body); empty: the
  // platform's notifications.
  std::function<Result<void>(const std::string& id, const std::string& title, const std::string& subtitle,
                             const std::string& body)>
      notify;
  // Clocks of the notifications service; tests shorten them. `now` is the
  // wall clock of the report and health rules (default: the system clock).
  std::function<std::chrono::system_clock::time_point()> now;
  std::chrono::milliseconds report_tick{std::chrono::seconds(30)};
  std::chrono::milliseconds health_first{std::chrono::seconds(180)};
  std::chrono::milliseconds health_every{std::chrono::seconds(1800)};
  std::chrono::milliseconds digest_pause{1100};
  // The Telegram client's wait between attempts (empty: real sleeping).
  notify::WaitFunc telegram_wait;
};

class App {
  // Tests reach the private server's lock through it.
  friend class AppTestPeer;

 public:
  explicit App(Options opts);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Where events go; set before startup.
  void SetEventSink(EventSink sink);

  // Lifecycle, called by the shell (or main when head-less).
  void startup();
  void shutdown();
  void onSecondInstance(const std::vector<std::string>& args);
  bool quitting() const { return quitting_.load(); }

  // Offers the event to the log, then to the front end.
  void emit(std::string_view name, const nlohmann::json& payload = nullptr);

  // ---- Bridge methods ----
  model::Status GetStatus();
  std::string GetDSN();
  Result<void> SaveDSN(const std::string& dsn);
  void RetryDB();
  Result<std::string> TestDB(const std::string& dsn);
  Result<model::Settings> GetSettings();
  Result<void> SaveSettings(const model::Settings& s);
  Result<void> OpenDataDir(const std::string& name);
  void OpenURL(const std::string& url);
  Result<std::string> PickDirectory(const std::string& title, const std::string& start);
  void QuitApp();
  // Writes or removes the start-with-the-system entry; a development build
  // leaves it alone.
  Result<void> syncAutostart(bool on);

  // Channels, videos, scan log.
  Result<std::vector<model::Channel>> GetChannels();
  Result<void> SetChannelEnabled(int64_t id, bool enabled);
  Result<void> DeleteChannel(int64_t id);
  Result<model::VideoPage> GetVideos(const model::VideoFilter& filter);
  // One video's counters over time for its growth chart.
  Result<model::VideoSeries> GetVideoSeries(int64_t video_id);
  // Every video of the filter (all pages, at most kVideoExportLimit) as a
  // CSV file: the saved path, "" when the save dialog was cancelled.
  Result<std::string> ExportVideos(const model::VideoFilter& filter);
  Result<std::vector<model::ScanLog>> GetScanLogs(int limit);
  // Rules and alerts.
  Result<std::vector<model::Rule>> GetRules();
  Result<model::Rule> SaveRule(const model::Rule& rule);
  Result<void> DeleteRule(int64_t id);
  Result<int64_t> CountRuleAlerts(int64_t rule_id);
  Result<std::vector<model::Video>> DryRunRule(const model::Rule& rule);
  Result<std::vector<model::Alert>> GetAlerts(const model::AlertFilter& filter);
  Result<void> MarkAlertSeen(int64_t id, bool seen);
  Result<void> MarkAllAlertsSeen();
  Result<int64_t> CountUnseenAlerts();
  // Dashboards and the import of older data.
  Result<model::Overview> GetOverview();
  Result<model::WarRoom> GetWarRoom(int window_hours, int hot_limit);
  Result<std::vector<model::ChannelStats>> GetChannelStats(int days);
  Result<model::ImportResult> ImportLegacy(const std::string& folder);

  // Scanning and channels.
  Result<model::AddChannelsResult> AddChannels(const std::string& text);
  Result<model::QuickLookup> QuickLookup(const std::string& text, int videos);
  Result<void> ScanNow(int64_t channel_id);
  Result<void> DeepScanChannel(int64_t channel_id, int videos);
  model::ScanStatus GetScanStatus();
  Result<std::vector<tiktok::ToolCheck>> CheckTools();
  // Rules run by hand, Telegram.
  Result<int64_t> RunRulesNow();
  Result<void> ResendTelegram(int64_t alert_id);
  Result<void> TestTelegram(const std::string& token, const std::string& chat_id);
  // Hooks.
  Result<void> RequestHook(int64_t video_id);
  Result<std::vector<model::Video>> GetHooks(const model::HookFilter& filter);
  Result<std::vector<model::HookStat>> GetHookStats();
  Result<std::string> ExportHooks(const std::string& format, const model::HookFilter& filter);
  // Channel analysis.
  Result<void> StartChannelAnalysis(int64_t channel_id, int top_n, int months);
  Result<void> CancelChannelAnalysis();
  model::AnalysisStatus GetAnalysisStatus();
  Result<model::AnalysisRun> GetAnalysisRun(int64_t channel_id);
  Result<std::vector<model::ScriptGroup>> GetScriptGroups(int64_t channel_id);
  Result<std::vector<model::ABPair>> GetABPairs(int64_t channel_id);
  Result<model::Transcript> GetTranscript(int64_t video_id);
  // Tool installer and database backups.
  std::vector<model::ToolStatus> GetToolItems();
  Result<void> InstallTools(const std::vector<std::string>& names);
  void CancelInstallTools();
  Result<std::string> UpdateYtDlp();
  Result<std::string> BackupNow();
  std::vector<model::BackupInfo> GetBackups();
  // Replaces the database's contents with the listed backup `name` (a name
  // from GetBackups, never a path). A fresh backup of the current data is
  // made first and its name returned; the services stop for the restore and
  // come back on the restored data, brought up to the current schema.
  Result<std::string> RestoreBackup(const std::string& name);

  // The live database, or getDB's message.
  Result<std::shared_ptr<db::DB>> getDB();
  // Runs one connection attempt now (start-up, SaveDSN and RetryDB run it
  // in the background).
  Result<void> connectOnce();

 private:
  // The background services built on one connection.
  struct Services;

  void logEvent(std::string_view name, const nlohmann::json& payload);
  void connectDB();
  void scheduleReconnect();
  struct Resolved {
    std::string dsn;
    std::string mode;
    std::optional<Error> error;
  };
  Resolved resolveDSN();
  std::string currentDSN();
  // Takes the services out of the object; the caller holds mu_ for writing
  // and stops them after releasing it, since their callbacks take mu_.
  std::unique_ptr<Services> stopServices();
  // Builds and starts the services on `db`; the caller holds mu_ for writing.
  void startServices(const std::shared_ptr<db::DB>& db);
  // Runs `fn` on a background thread that ends with the program.
  void startBackground(std::function<void()> fn);

  // Secrets travel to the front end masked (GetSettings, GetDSN); what
  // comes back is the stored value when it is that mask unchanged, else
  // what the user typed. A token that still carries the mask but is not
  // the stored one's is refused: it could never reach Telegram.
  Result<std::string> unmaskToken(const std::string& sent);
  std::string unmaskDSN(const std::string& sent);

  // The live scheduler, or "bộ quét chưa sẵn sàng …".
  Result<std::shared_ptr<scheduler::Scheduler>> getSched();
  // The live notifications service, or getDB's message.
  Result<std::shared_ptr<alerts::Notifier>> getNotifier();
  // After each channel scanned successfully, on the scheduler's thread:
  // fires the rules and hands the alerts to `notifier`.
  void handleScanned(const Context& ctx, const std::shared_ptr<db::DB>& d, alerts::Notifier& notifier,
                     const model::Channel& ch);
  // The notices, hooks and Telegram messages of alerts that just fired.
  void notifyFired(const Context& ctx, const std::shared_ptr<db::DB>& d, alerts::Notifier& notifier,
                   const std::vector<int64_t>& ids);
  // Extracts the hooks of freshly alerted videos and writes them into
  // `alerts` in place; what fails is queued for the hook worker.
  void attachHooks(const Context& ctx, const std::shared_ptr<db::DB>& d, std::vector<model::Alert>& alerts,
                   const model::Settings& settings);
  std::shared_ptr<hook::Worker> getHookWorker();

  // ---- Exports ----
  // Where an export goes: the save dialog's choice ("" when cancelled), the
  // name offered being one no file of the export folder has; or, without a
  // window, a new empty file made in the export folder under that name, so
  // that an export never replaces another.
  Result<std::string> chooseExportPath(const SaveDialog& dialog);
  // After a failed write: removes the empty file chooseExportPath made for
  // it (a file the user chose in the dialog is left as it was).
  void abandonExportPath(const std::string& path);

  // The notifications service's options from the program's.
  alerts::Options notifierOptions();
  std::shared_ptr<analysis::Runner> getRunner();
  // tools_ready: yt-dlp resolves with the stored settings and is
  // not older than the first release that knows --impersonate.
  void refreshToolsReady();
  // The day's first backup, after a scan run; tried again after every run
  // until one of the day succeeded.
  void dailyBackup(const Context& ctx);
  // Empty when the data folder's disk keeps the settings' floor of free
  // space; otherwise why a backup must wait ("ổ đĩa còn … — cần ít nhất …").
  std::string lowDiskForBackup();
  // The scheduler's dependencies: the options' own, with the data folder
  // and the free-space probe filled in.
  scheduler::Deps schedulerDeps() const;

  Result<std::shared_ptr<pgserver::Server>> ensurePG(const std::string& bundle);
  int pgPort();
  void watchPG(std::shared_ptr<pgserver::Server> server);
  void stopPG();
  bool isDevBuild() const;

  template <class... A>
  void logInfo(fmt::format_string<A...> f, A&&... a) { log_.Infof(f, std::forward<A>(a)...); }
  template <class... A>
  void logWarning(fmt::format_string<A...> f, A&&... a) { log_.Warningf(f, std::forward<A>(a)...); }
  template <class... A>
  void logError(fmt::format_string<A...> f, A&&... a) { log_.Errorf(f, std::forward<A>(a)...); }

  Options opts_;
  applog::Logger& log_;
  hook::Extractor extract_;
  std::mutex sink_mu_;
  EventSink sink_;

  // Ends when the program stops; every background task runs under it.
  std::stop_source stop_;
  Context ctx_;

  std::mutex cfg_mu_;
  config::Config cfg_;

  std::shared_mutex mu_;  // guards the fields down to db_mode_
  std::shared_ptr<db::DB> db_;
  std::string db_err_;
  std::unique_ptr<Services> services_;
  std::string active_dsn_;
  std::string db_mode_;
  uint64_t swap_gen_ = 0;  // counts swaps, so a slow attempt never installs over a newer one

  std::mutex pg_mu_;  // guards pg_; always taken after mu_
  std::shared_ptr<pgserver::Server> pg_;
  // The private server's port, 0 while none runs; read without pg_mu_,
  // which a whole server start holds.
  std::atomic<int> pg_port_{0};

  std::mutex quick_mu_;  // one quick lookup at a time

  std::atomic<bool> tools_ok_{false};
  std::atomic<bool> tools_busy_{false};  // one tool installation at a time
  std::mutex tools_cancel_mu_;  // the cancel function is set and fired from different threads
  std::function<void()> tools_cancel_;
  bool cfg_loaded_ = false;  // guarded by cfg_mu_; set by startup
  std::atomic<bool> quitting_{false};
  std::atomic<bool> reconnecting_{false};
  // One restore at a time; while it runs no other attempt connects.
  std::atomic<bool> restoring_{false};

  std::mutex tasks_mu_;
  std::vector<std::unique_ptr<ServiceThread>> tasks_;
};

}  // namespace velmora::app
