/*
 * Analyses one channel at a time on a background thread: it picks the videos, transcribes those
 * without a usable stored transcript, groups the texts at two thresholds and stores the groups and
 * a summary. Start fills in status_ and hands run to service_; run reports its steps through set
 * and ends through finish, which clears Running so that Start accepts the next channel. mu_ guards
 * status_, while life_mu_ keeps Start and Stop from overlapping. Cancelling works through the
 * context, which run checks before and after each transcription.
 */
#include "analysis/runner.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "analysis/cluster.h"
#include "analysis/similarity.h"
#include "analysis/words.h"

namespace velmora::analysis {
namespace {

// The busy pair encloses the channel's handle; kListPrefix and kGroupPrefix go before a database
// error's message.
constexpr const char* kBusyPrefix = "đang phân tích kênh @";
constexpr const char* kBusySuffix = " — đợi xong hoặc bấm Dừng";
constexpr const char* kListPrefix = "lấy danh sách video: ";
constexpr const char* kNoVideos = "kênh chưa có video nào trong khoảng thời gian này — quét kênh trước";
constexpr const char* kGroupPrefix = "gộp kịch bản: ";

// A stored failure does not count, so such a video is transcribed again on the next run; music is
// kept, though it never enters the grouping.
bool Reusable(const model::Transcript& t) { return t.Status == "ok" || t.Status == "music"; }

}  // namespace

Runner::Runner(std::shared_ptr<db::DB> db, SettingsReader get_settings, Emitter emit, Transcriber transcribe)
    : db_(std::move(db)),
      get_settings_(std::move(get_settings)),
      emit_(std::move(emit)),
      transcribe_(transcribe ? std::move(transcribe) : Transcriber(hook::ExtractFull)) {
  status_.Phase = "idle";
}

Runner::~Runner() { Stop(); }

Result<void> Runner::Start(const Context& ctx, const model::Channel& channel, int top_n, int months) {
  std::lock_guard life(life_mu_);
  {
    // Released before the Join below: the ending thread may still need mu_, for instance in a
    // handler that calls Status, and could not finish while it is held here.
    std::lock_guard lock(mu_);
    if (status_.Running) return Fail(kBusyPrefix + status_.ChannelHandle + kBusySuffix);
  }
  // The previous analysis has finished its work; its thread may still be
  // on its way out (or be the caller, from its last event).
  service_.Join();

  // Held across service_.Start, so the new thread's first status change waits until the fresh
  // status is in place and the start is complete.
  std::lock_guard lock(mu_);
  status_ = model::AnalysisStatus{.Running = true,
                                  .Phase = "transcribe",
                                  .ChannelID = channel.ID,
                                  .ChannelHandle = channel.Handle,
                                  .TopN = top_n,
                                  .Months = months,
                                  .StartedAt = std::chrono::system_clock::now()};
  service_.Start(ctx, [this, channel, top_n, months](const Context& child) { run(child, channel, top_n, months); });
  return {};
}

void Runner::Cancel() {
  // Takes mu_ but not life_mu_, so it need not queue behind a Stop that is waiting for the thread.
  std::lock_guard lock(mu_);
  service_.Cancel();
}

void Runner::Stop() {
  std::lock_guard life(life_mu_);
  // Cancels and waits; an event handler on the analysis thread cannot wait
  // for itself and only cancels.
  service_.Stop();
}

model::AnalysisStatus Runner::Status() const {
  std::lock_guard lock(mu_);
  return status_;
}

void Runner::set(const std::function<void(model::AnalysisStatus&)>& change) {
  model::AnalysisStatus copy;
  {
    // The lock covers only the change and the copy. The event goes out after it, so a handler may
    // call Status or Cancel, which take mu_ themselves.
    std::lock_guard lock(mu_);
    change(status_);
    copy = status_;
  }
  if (emit_) emit_("analysis:progress", copy);
}

void Runner::finish(const std::string& phase, const std::string& error) {
  model::AnalysisStatus final_status;
  set([&](model::AnalysisStatus& st) {
    st.Running = false;
    st.Phase = phase;
    st.Error = error;
    st.Current.clear();
    st.FinishedAt = std::chrono::system_clock::now();
    // Copied under the lock: a handler of the progress event may already start another analysis,
    // and the done event must still describe this one.
    final_status = st;
  });
  if (emit_) emit_("analysis:done", final_status);
}

void Runner::run(const Context& ctx, model::Channel channel, int top_n, int months) {
  auto videos = db_->TopVideosForAnalysis(ctx, channel.ID, top_n, months);
  if (!videos) return finish("error", kListPrefix + videos.error().message);
  if (videos->empty()) return finish("error", kNoVideos);
  const int total = static_cast<int>(videos->size());
  set([&](model::AnalysisStatus& st) { st.Total = total; });

  model::Settings settings;
  if (get_settings_) {
    auto s = get_settings_();
    // When the settings cannot be read, the defaults are used.
    if (s) settings = std::move(*s);
  }
  const tiktok::Tools tools = tiktok::ResolveTools(settings);

  Counts counts{.total = total};
  for (const model::Video& v : *videos) {
    if (ctx.Done()) break;
    set([&](model::AnalysisStatus& st) { st.Current = v.Caption; });

    auto stored = db_->GetTranscript(ctx, v.ID);
    // A failed lookup is treated like a missing transcript: the video is transcribed.
    if (stored && *stored && Reusable(**stored)) {
      const bool music = (*stored)->Status == "music";
      ++(music ? counts.music : counts.ok);
      set([&](model::AnalysisStatus& st) {
        ++st.Done;
        ++st.Cached;
        ++(music ? st.Music : st.OK);
      });
      continue;
    }

    const hook::Result r = transcribe_(ctx, v.URL, tools);
    // Cut short: whatever came back for this video is not trusted.
    if (ctx.Done()) break;
    const bool ok = r.Status == "ok";
    const bool music = r.Status == "music";
    const int words = ok ? CountWords(r.Text) : 0;
    // For a failure the error message is stored in place of the text; group reads only transcripts
    // with status "ok", so it is never compared as a script.
    const std::string& text = r.Status == "fail" ? r.Error : r.Text;
    // A transcript that cannot be stored is transcribed again next time.
    (void)db_->UpsertTranscript(ctx, v.ID, text, r.Source, r.Status, words);
    ++(ok ? counts.ok : music ? counts.music : counts.fail);
    set([&](model::AnalysisStatus& st) {
      ++st.Done;
      ++(ok ? st.OK : music ? st.Music : st.Fail);
    });
  }
  // Checked before grouping, so a cancelled run leaves the stored groups as they were. Transcripts
  // saved so far stay and count as cached next time.
  if (ctx.Done()) return finish("cancelled", "");

  set([](model::AnalysisStatus& st) {
    st.Phase = "group";
    st.Current.clear();
  });
  auto groups = group(ctx, channel.ID, *videos);
  if (!groups) return finish("error", kGroupPrefix + groups.error().message);
  set([&](model::AnalysisStatus& st) {
    st.Groups95 = groups->first;
    st.Groups80 = groups->second;
  });
  // The groups are stored; a summary that cannot be saved is only missed
  // on the summary card.
  (void)db_->SaveAnalysisRun(ctx, model::AnalysisRun{.ChannelID = channel.ID,
                                                     .TopN = top_n,
                                                     .Months = months,
                                                     .Total = counts.total,
                                                     .OK = counts.ok,
                                                     .Music = counts.music,
                                                     .Fail = counts.fail,
                                                     .Groups95 = groups->first,
                                                     .Groups80 = groups->second});
  finish("done", "");
}

Result<std::pair<int, int>> Runner::group(const Context& ctx, int64_t channel_id,
                                          const std::vector<model::Video>& videos) {
  std::vector<int64_t> ids;
  ids.reserve(videos.size());
  for (const auto& v : videos) ids.push_back(v.ID);
  auto transcripts = db_->GetTranscripts(ctx, ids);
  if (!transcripts) return Fail(transcripts.error());

  std::vector<Doc> docs;
  // Follows the order of videos, which decides the representative among equally long texts and the
  // order of groups with equal views. Of 10 videos with 7 "ok" texts, one of them blank, 6 become
  // docs.
  for (const auto& v : videos) {
    auto it = transcripts->find(v.ID);
    if (it == transcripts->end() || it->second.Status != "ok") continue;
    std::vector<std::string> tokens = Tokens(it->second.Text);
    if (tokens.empty()) continue;  // a blank text
    docs.push_back(Doc{.VideoID = v.ID, .Views = v.Views, .Tokens = std::move(tokens)});
  }

  int counts[2] = {0, 0};
  for (int n = 0; n < 2; ++n) {
    const double t = kThresholds[n];
    std::vector<model::ScriptGroup> stored;
    for (const Group& g : BuildGroups(docs, t)) {
      // Rep and Members are positions in docs, not in videos, which may hold more entries; the ids
      // must therefore come from docs.
      model::ScriptGroup sg{.ChannelID = channel_id,
                            .Threshold = t,
                            .RepVideoID = docs[g.Rep].VideoID,
                            .NVideos = static_cast<int>(g.Members.size()),
                            .TotalViews = g.TotalViews,
                            .AvgViews = g.AvgViews};
      for (int m : g.Members) sg.Videos.push_back(model::GroupVideo{.ID = docs[m].VideoID});
      stored.push_back(std::move(sg));
    }
    // Called even when no group was found: with no usable text, stored is empty and the run still
    // ends as "done", with 0 groups.
    if (auto r = db_->ReplaceScriptGroups(ctx, channel_id, stored, t); !r) return Fail(r.error());
    counts[n] = static_cast<int>(stored.size());
  }
  // The caller takes the first as Groups95 and the second as Groups80, so the order of kThresholds
  // matters.
  return std::pair{counts[0], counts[1]};
}

}  // namespace velmora::analysis
