#pragma once
// The data-store handle: one pool of at most four PostgreSQL connections
// shared by every service and bridge call. Every operation takes a context
// first; store areas (settings, channels, ...) each live in their own file.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/embedded.h"
#include "base/error.h"
#include "db/pg.h"
#include "model/dashboard.h"
#include "model/hooks.h"
#include "model/rule.h"
#include "model/settings.h"
#include "model/video.h"

namespace velmora::db {

// Points of a growth chart: enough to draw a 62-day history (the snapshots
// kept) at scan intervals down to about three hours point for point, few
// enough to send and draw at once.
inline constexpr int kSeriesPoints = 500;

// What AddChannel did: the channel's id and whether this call created it.
struct AddedChannel {
  int64_t id = 0;
  bool inserted = false;
};

// What FireAlertsForChannel fired: the ids of new alerts, then those of
// re-fired ones (an alert new in this call and fired again at once is in
// both parts). When a step failed, `error` is set and `ids` holds what the
// earlier steps fired; those alerts stay stored.
struct FiredAlerts {
  std::vector<int64_t> ids;
  std::optional<Error> error;
};

class DB {
 public:
  // Parses the address ("DSN không hợp lệ: %w"), opens the pool, pings and
  // creates the database when the server reports it missing.
  static Result<std::unique_ptr<DB>> Connect(const Context& ctx, const std::string& dsn);
  ~DB();

  // Closes the pool; later calls fail. Safe to call more than once.
  void Close();
  // Applies the embedded migrations that are not yet recorded.
  Result<void> Migrate(const Context& ctx);
  // The same over another set of files (names "<version>_<what>.sql").
  Result<void> Migrate(const Context& ctx, const std::vector<EmbeddedFile>& files);

  // Settings (all keys at once) and single raw keys.
  Result<model::Settings> GetSettings(const Context& ctx);
  Result<void> SaveSettings(const Context& ctx, const model::Settings& s);
  Result<std::string> GetRaw(const Context& ctx, const std::string& key);
  Result<void> SetRaw(const Context& ctx, const std::string& key, const std::string& value);

  // Channels, videos and scan log
  // Adds a channel (handle already normalised) or, when the handle exists,
  // renames it unless `name` is empty.
  Result<AddedChannel> AddChannel(const Context& ctx, const std::string& handle, const std::string& name);
  // Newest first, each with its number of stored videos.
  Result<std::vector<model::Channel>> ListChannels(const Context& ctx);
  // "no rows" error for an unknown id.
  Result<model::Channel> GetChannel(const Context& ctx, int64_t id);
  Result<void> SetChannelEnabled(const Context& ctx, int64_t id, bool enabled);
  Result<void> DeleteChannel(const Context& ctx, int64_t id);
  // An empty sec_uid changes nothing; otherwise it also clears the error state.
  Result<void> SetChannelSecUID(const Context& ctx, int64_t id, const std::string& sec_uid);
  // Stores one listing seen at `scanned_at`; returns how many videos were new.
  Result<int> UpsertVideos(const Context& ctx, int64_t channel_id, const std::vector<model::VideoIn>& videos,
                           TimePoint scanned_at);
  // Counts a miss for the channel's active videos posted at or after `since`
  // that the listing did not contain; returns the rows changed.
  Result<int64_t> MarkMissingVideos(const Context& ctx, int64_t channel_id, const std::vector<std::string>& listed,
                                    TimePoint since);
  Result<model::VideoPage> ListVideos(const Context& ctx, const model::VideoFilter& filter);
  // "no rows" error for an unknown id.
  Result<model::Video> GetVideo(const Context& ctx, int64_t id);
  // The video with its snapshots oldest first, at most `max_points` of
  // them (below 2 reads as kSeriesPoints): when there are more, evenly
  // spaced ones by position, the first and the last always among them.
  // "no rows" error for an unknown id.
  Result<model::VideoSeries> GetVideoSeries(const Context& ctx, int64_t id, int max_points);
  // Every video of the filter (paging ignored), in its list order, at most
  // `limit`, handed to `sink` one at a time. The rows come through a
  // server-side cursor a batch at a time, so memory does not grow with the
  // list. Stops at the sink's first error and returns it; else the number
  // of videos sent.
  Result<int64_t> StreamVideos(const Context& ctx, const model::VideoFilter& filter, int64_t limit,
                               const std::function<Result<void>(const model::Video&)>& sink);
  Result<int64_t> CountVideos(const Context& ctx);
  // Deletes snapshots older than `days` days; returns how many.
  Result<int64_t> PruneSnapshots(const Context& ctx, int days);
  Result<int64_t> StartScanLog(const Context& ctx, int64_t channel_id, const std::string& handle);
  Result<void> FinishScanLog(const Context& ctx, int64_t id, int found, int new_videos, const std::string& status,
                             const std::string& message);
  Result<void> ChannelScanned(const Context& ctx, int64_t id, const std::string& sec_uid, const std::string& name,
                              bool first_scan_done);
  // Returns the number of failed scans in a row after this one ("no rows"
  // error for an unknown id).
  Result<int> ChannelScanFailed(const Context& ctx, int64_t id, const std::string& error_text);
  // Newest first; a limit outside 1..1000 reads as 200.
  // Closes rows a killed program or server left "running" as errors with a
  // note saying the scan was interrupted; the count closed.
  Result<int64_t> CloseInterruptedScanLogs(const Context& ctx);
  // Deletes scan-log rows started more than `days` days ago, except the
  // newest rows the scan-log page shows and the newest successful scan.
  Result<int64_t> PruneScanLogs(const Context& ctx, int days);
  Result<std::vector<model::ScanLog>> ListScanLogs(const Context& ctx, int limit);
  // The end of the latest successful scan; nullopt when there is none.
  Result<std::optional<TimePoint>> LastOKScanAt(const Context& ctx);

  // Rules and alerts
  // All rules, by id.
  Result<std::vector<model::Rule>> ListRules(const Context& ctx);
  // Validates and normalises, then inserts (ID 0) or updates the rule;
  // returns the stored row ("no rows" error for an unknown id).
  Result<model::Rule> SaveRule(const Context& ctx, const model::Rule& rule);
  // Deletes the rule and, with it, its alerts.
  Result<void> DeleteRule(const Context& ctx, int64_t id);
  // The active videos seen in the last 7 days that the rule would match,
  // most liked first; a limit outside 1..200 reads as 50.
  Result<std::vector<model::Video>> DryRunRule(const Context& ctx, const model::Rule& rule, int limit);
  // Judges the channel's videos against the enabled rules: new alerts (one
  // per video, lowest rule id), then re-fires of alerts whose counter
  // doubled again.
  FiredAlerts FireAlertsForChannel(const Context& ctx, int64_t channel_id);
  // Newest fire first; a limit outside 1..1000 reads as 200.
  Result<std::vector<model::Alert>> ListAlerts(const Context& ctx, const model::AlertFilter& filter);
  // Each listed alert once, most liked (at its last fire) first.
  Result<std::vector<model::Alert>> GetAlerts(const Context& ctx, const std::vector<int64_t>& ids);
  Result<void> MarkAlertSeen(const Context& ctx, int64_t id, bool seen);
  Result<void> MarkAllAlertsSeen(const Context& ctx);
  Result<int64_t> CountUnseenAlerts(const Context& ctx);
  // The alerts a rule raised (deleting the rule deletes them).
  Result<int64_t> CountRuleAlerts(const Context& ctx, int64_t rule_id);
  // Records a Telegram outcome; the note is cut to 500 bytes.
  Result<void> SetAlertTelegram(const Context& ctx, const std::vector<int64_t>& ids, const std::string& status,
                                const std::string& note);
  // Alert id → its video's view gain over the last 24 hours.
  Result<std::map<int64_t, int64_t>> AlertGain24(const Context& ctx, const std::vector<int64_t>& ids);
  // Alerts still waiting for Telegram, ascending.
  Result<std::vector<int64_t>> PendingAlertIDs(const Context& ctx);
  Result<std::vector<int64_t>> AlertIDsForVideo(const Context& ctx, int64_t video_id,
                                                const std::string& telegram_status);

  // Hooks, transcripts and analysis
  // Queues the video's hook. Forced (the user asked): whatever its state,
  // with the try count reset. Automatic: only from "none" or "fail" and
  // fewer than two stored results, so a video is tried at most twice.
  Result<void> EnqueueHook(const Context& ctx, int64_t video_id, bool force);
  // Claims the next queued video (alerted ones first, newest first) and
  // marks it "running"; nullopt when nothing is queued. Rows locked by
  // another consumer are skipped.
  Result<std::optional<model::Video>> NextPendingHook(const Context& ctx);
  Result<void> SetHookStatus(const Context& ctx, int64_t video_id, const std::string& status);
  // Stores one extraction result and counts it as a try.
  Result<void> SetHookResult(const Context& ctx, int64_t video_id, const std::string& status,
                             const std::string& text, const std::string& source, const std::string& label);
  // Puts work cut short by a stop or a crash back in the queue.
  Result<void> ResetRunningHooks(const Context& ctx);
  // Videos with a hook result ("ok", "music", "fail"), latest result first;
  // a limit outside 1..5000 reads as 300.
  Result<std::vector<model::Video>> ListHooks(const Context& ctx, const model::HookFilter& filter);
  // One row per label of the found hooks, most used first.
  Result<std::vector<model::HookStat>> HookStats(const Context& ctx);
  // Inserts or replaces the video's transcript (created_at = now).
  Result<void> UpsertTranscript(const Context& ctx, int64_t video_id, const std::string& text,
                                const std::string& source, const std::string& status, int words);
  // nullopt when the video has no transcript.
  Result<std::optional<model::Transcript>> GetTranscript(const Context& ctx, int64_t video_id);
  // Video id → transcript; videos without one are absent.
  Result<std::map<int64_t, model::Transcript>> GetTranscripts(const Context& ctx, const std::vector<int64_t>& ids);
  // The channel's active videos posted within the last `months` calendar
  // months (0 = any age), most viewed first; top_n outside 1..500 reads as 20.
  Result<std::vector<model::Video>> TopVideosForAnalysis(const Context& ctx, int64_t channel_id, int top_n,
                                                         int months);
  // Replaces the channel's groups of this threshold (rounded to two
  // decimals) in one transaction; the other threshold's groups stay. Reads
  // RepVideoID, NVideos, TotalViews, AvgViews and the members' IDs only.
  Result<void> ReplaceScriptGroups(const Context& ctx, int64_t channel_id,
                                   const std::vector<model::ScriptGroup>& groups, double threshold);
  // Both thresholds (0.95 first), biggest audience first, each with its
  // representative's transcript and its members (most viewed first).
  Result<std::vector<model::ScriptGroup>> ListScriptGroups(const Context& ctx, int64_t channel_id);
  // Inserts or replaces the channel's summary (finished_at = now).
  Result<void> SaveAnalysisRun(const Context& ctx, const model::AnalysisRun& run);
  // nullopt when the channel was never analysed.
  Result<std::optional<model::AnalysisRun>> GetAnalysisRun(const Context& ctx, int64_t channel_id);

  // Dashboards
  // The overview counters, in one statement.
  Result<model::Overview> Overview(const Context& ctx);
  // Alerts (re-)fired in the last `window_hours` hours (outside 1..720: 36)
  // ranked by 24-hour view gain, the first `hot_limit` of them (outside
  // 1..60: 12), and every channel ranked by its number of such alerts.
  Result<model::WarRoom> GetWarRoom(const Context& ctx, int window_hours, int hot_limit);
  // Every channel's alerts (re-)fired in the last `days` days (outside
  // 1..365: 7), average views and summed 24-hour view gain, by channel id.
  Result<std::vector<model::ChannelStats>> ListChannelStats(const Context& ctx, int days);

  // The server's version line (SELECT version()): the connection test of
  // the settings page.
  Result<std::string> ServerVersion(const Context& ctx);

  // The pool itself, for tests that prepare rows with their own SQL. The
  // pool stays (closed) after Close(), so late callers get its error.
  Pool& pool() { return *pool_; }

 private:
  explicit DB(std::unique_ptr<Pool> pool);
  // The caption fold table a listing applies, read from the server on the
  // first listing.
  Result<std::shared_ptr<const class CaptionFold>> Fold(const Context& ctx);

  std::unique_ptr<Pool> pool_;
  std::mutex fold_mu_;
  std::shared_ptr<const CaptionFold> fold_;
};

}  // namespace velmora::db
