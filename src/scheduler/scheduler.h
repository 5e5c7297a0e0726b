#pragma once
// Decides when channels are scanned and scans them, one channel at a time,
// on one background thread: full runs on a period or once a day, on-demand
// runs (everything, one channel, one channel to a depth), a wait for the
// network after the machine wakes, random spacing between requests to
// TikTok, back-off for channels that keep failing, and one scan-log row per
// channel attempt.
//
//   scheduler::Scheduler s(db, emit, settings, after_channel, after_run);
//   s.Start(ctx);
//   s.ScanNow(0);      // a full run as soon as the current one ends
//   s.Stop();          // cuts a scan in progress short
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/service_thread.h"
#include "db/db.h"
#include "model/scan.h"
#include "model/settings.h"
#include "model/video.h"
#include "scheduler/plan.h"
#include "tiktok/tools.h"
#include "tiktok/ytdlp.h"

namespace velmora::scheduler {

using TimePoint = std::chrono::system_clock::time_point;
using Emitter = std::function<void(std::string_view, const nlohmann::json&)>;
using SettingsReader = std::function<Result<model::Settings>()>;
// Called after each channel scanned successfully, with the channel (its
// sec_uid as the listing returned it) and how many of its videos were new.
using AfterChannelScanned = std::function<void(const Context&, const model::Channel&, int new_videos)>;
// Called after each run that was not stopped.
using AfterRun = std::function<void(const Context&)>;
// Lists a channel's newest videos: handle, stored sec_uid, how many (0 =
// all), tools. The shape of tiktok::ScanChannel.
using Lister = std::function<tiktok::ScanResult(const Context&, const std::string& handle, const std::string& sec_uid,
                                                int limit, const tiktok::Tools&)>;

// What the scheduler takes from the outside world. Every member left empty
// is filled with the real thing, so tests replace only what they need.
struct Deps {
  // Wall-clock time: plans, the stored end of the last full run, scan times.
  std::function<TimePoint()> now;
  // Pauses; returns false when the context ended first.
  std::function<bool(const Context&, std::chrono::milliseconds)> sleep;
  // The network probe: resolves a host name through the system resolver.
  std::function<Result<void>(const Context&, const std::string& host)> lookup;
  // A uniform random integer in [0, n).
  std::function<int(int n)> random;
  Lister list;
  std::function<tiktok::Tools(const model::Settings&)> resolve_tools;
  // The local zone's offset from UTC at a point in time.
  OffsetFn utc_offset;
  // Between network probes, before the retry pass, and the longest the
  // planning timer sleeps before it looks at the clock again.
  std::chrono::milliseconds net_poll = std::chrono::seconds(10);
  std::chrono::milliseconds retry_in = std::chrono::seconds(60);
  std::chrono::milliseconds timer_cap = std::chrono::seconds(60);
  // The folder whose disk must keep the settings' floor of free space
  // before a run (the data folder); empty: no check. The probe answers the
  // bytes still free there.
  std::string data_dir;
  std::function<Result<uint64_t>(const std::string& path)> free_space;
  // After a full run skipped for lack of space, the next look at the disk.
  std::chrono::milliseconds disk_retry = std::chrono::minutes(10);
};

// The real dependencies, for whatever `d` leaves empty.
Deps WithDefaults(Deps d);

class Scheduler {
 public:
  Scheduler(std::shared_ptr<db::DB> db, Emitter emit, SettingsReader get_settings, AfterChannelScanned after = nullptr,
            AfterRun after_run = nullptr, Deps deps = {});
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Starts the background thread; it ends on Stop() or when `ctx` ends.
  // A second Start while running does nothing.
  void Start(const Context& ctx);
  // Cancels and waits for the background thread. Safe to call repeatedly.
  // From a callback (on the scheduler's own thread) it only asks for the
  // stop; the loop ends when the callback returns.
  void Stop();

  // Queues a run of one channel (id 0: a full run) without waiting. A run
  // the user asked for (`by_user`) also scans the channels that sit out
  // runs after failing; their back-off itself goes on for the runs the
  // schedule starts.
  Result<void> ScanNow(int64_t channel_id, bool by_user = false);
  // Queues a scan of one channel to `limit` videos without waiting.
  Result<void> DeepScan(int64_t channel_id, int limit);
  // Asks for the next full run to be planned again (settings changed).
  void Replan();
  model::ScanStatus Status() const;

 private:
  struct ScanReq {
    int64_t ID = 0;
    int Limit = 0;
    bool ByUser = false;
  };
  // One channel attempt.
  struct Attempt {
    int found = 0;
    int new_videos = 0;
    std::optional<Error> error;
  };

  // Wakes the loop when something is posted to either queue.
  class Bell {
   public:
    void Ring();
    void Wait(const Context& ctx, std::chrono::milliseconds timeout);

   private:
    std::mutex mu_;
    std::condition_variable_any cv_;
    bool rung_ = false;
  };

  void loop(const Context& ctx);
  Plan plan(const Context& ctx);
  void publishPlan(const Plan& p);
  void run(const Context& ctx, int64_t channel_id, int deep, bool by_user = false);
  // Before a run: the disk's free space against the settings' floor. When
  // too low, the run is skipped with the reason in the status and, for the
  // first skip in a row or a requested run, in the scan log; false then.
  bool enoughDisk(const Context& ctx, const model::Settings& settings, const std::vector<model::Channel>& selected,
                  bool full);
  void skipChannel(const Context& ctx, const model::Channel& ch, int left);
  bool waitNetwork(const Context& ctx, std::chrono::seconds max_wait);
  Attempt scanChannel(const Context& ctx, const tiktok::Tools& tools, const model::Settings& settings,
                      const model::Channel& ch, int deep, bool retry);
  void emitProgress(const model::Channel& ch, const Attempt& a, int done, int total, int deep, bool retry);
  void setStatus(const std::function<void(model::ScanStatus&)>& change);
  void emit(std::string_view name, const nlohmann::json& payload);

  std::shared_ptr<db::DB> db_;
  Emitter emit_;
  SettingsReader get_settings_;
  AfterChannelScanned after_;
  AfterRun after_run_;
  Deps deps_;

  std::mutex run_mu_;
  Mailbox<ScanReq> trigger_;
  Mailbox<bool> replan_;
  Bell bell_;
  mutable std::shared_mutex st_mu_;
  model::ScanStatus status_;
  // Channel id → full runs it still sits out. Only the loop touches it.
  std::map<int64_t, int> skips_;
  // The last run was skipped for lack of disk space. Only the loop touches it.
  bool disk_low_ = false;

  ServiceThread service_;  // last: stopped before the rest goes
};

}  // namespace velmora::scheduler
