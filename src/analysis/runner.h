#pragma once
// Channel analysis in the background: the channel's most viewed videos of
// a period get full transcripts (stored ones reused, the rest transcribed),
// the transcripts are clustered at 0.95 and 0.80, and the groups and a
// summary are stored. One analysis at a time; progress goes out as
// "analysis:progress" after every change and "analysis:done" at the end.
//
//   analysis::Runner r(db, settings, emit);
//   r.Start(app_ctx, channel, 50, 3);   // returns at once
//   r.Cancel();                          // the video in flight is discarded
//   r.Stop();                            // cancel and wait (shutdown)
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/service_thread.h"
#include "db/db.h"
#include "hook/extract.h"
#include "model/analysis.h"
#include "model/settings.h"
#include "model/video.h"
#include "tiktok/tools.h"

namespace velmora::analysis {

using Emitter = std::function<void(std::string_view, const nlohmann::json&)>;
using SettingsReader = std::function<Result<model::Settings>()>;
// The whole transcript of the video at `url` (hook::ExtractFull).
using Transcriber = std::function<hook::Result(const Context&, const std::string& url, const tiktok::Tools&)>;

inline constexpr double kThresholds[] = {0.95, 0.80};

class Runner {
 public:
  Runner(std::shared_ptr<db::DB> db, SettingsReader get_settings, Emitter emit,
         Transcriber transcribe = hook::ExtractFull);
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Starts analysing `channel` (its ID and Handle) in the background, under
  // a child of `ctx`; refused while another analysis runs.
  Result<void> Start(const Context& ctx, const model::Channel& channel, int top_n, int months);
  // Asks the running analysis to stop; returns at once.
  void Cancel();
  // Cancels and waits for the analysis to end.
  void Stop();
  model::AnalysisStatus Status() const;

 private:
  struct Counts {
    int total = 0, ok = 0, music = 0, fail = 0;
  };

  void run(const Context& ctx, model::Channel channel, int top_n, int months);
  Result<std::pair<int, int>> group(const Context& ctx, int64_t channel_id, const std::vector<model::Video>& videos);
  void set(const std::function<void(model::AnalysisStatus&)>& change);
  void finish(const std::string& phase, const std::string& error);

  std::shared_ptr<db::DB> db_;
  SettingsReader get_settings_;
  Emitter emit_;
  Transcriber transcribe_;

  mutable std::mutex mu_;  // status_
  model::AnalysisStatus status_;

  std::mutex life_mu_;     // Start and Stop, one at a time
  ServiceThread service_;  // last: stopped before the rest goes
};

}  // namespace velmora::analysis
