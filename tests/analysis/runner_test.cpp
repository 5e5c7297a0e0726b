// The channel analysis runner on the suite's real database, with a fake
// transcriber in place of subtitles and speech to text.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analysis/runner.h"
#include "support/database_test.h"

namespace velmora::analysis {
namespace {

using namespace std::chrono_literals;

// One call of the runner's event callback, with the JSON payload already turned back into a
// status.
struct Event {
  std::string name;
  model::AnalysisStatus status;
};

// Scripted transcription results by address; records the calls and can
// hold a call until the test lets it go or the analysis is cancelled.
class FakeTranscriber {
 public:
  void Set(const std::string& url, hook::Result r) {
    std::lock_guard lock(mu_);
    results_[url] = std::move(r);
  }
  // The `n`-th call (1-based) waits until Release() or its context ends.
  void HoldCall(int n) {
    // The count runs over the fake's whole life, not per analysis. The initial 0 holds nothing,
    // since the first call already counts as 1.
    std::lock_guard lock(mu_);
    hold_ = n;
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  // Waits until the held call has started.
  bool WaitHeld() {
    std::unique_lock lock(mu_);
    // holding_ is never reset, so this also returns at once when the held call began earlier. It
    // gives false after 30 seconds without one.
    return cv_.wait_for(lock, 30s, [&] { return holding_; });
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

  // The returned function keeps a pointer to this fake, so the fake must outlive every runner that
  // was given it.
  Transcriber Fn() {
    return [this](const Context& ctx, const std::string& url, const tiktok::Tools&) {
      std::unique_lock lock(mu_);
      // Recorded before any waiting, so a call that is cancelled while held still appears in
      // Calls().
      calls_.push_back(url);
      if (static_cast<int>(calls_.size()) == hold_) {
        holding_ = true;
        cv_.notify_all();
        // The wait gives up the mutex, so the test can go on using the fake meanwhile. It ends on
        // release, on a stop request through the context or after 30 seconds, and in each case the
        // call goes on to return an ordinary result. Discarding the result of a cancelled call is
        // therefore left to the runner.
        cv_.wait_for(lock, ctx.token(), 30s, [&] { return released_; });
      }
      auto it = results_.find(url);
      // Addresses without a scripted result succeed, all with the same text.
      return it != results_.end() ? it->second : hook::Result{.Status = "ok", .Text = "mặc định", .Source = "asr"};
    };
  }

 private:
  std::mutex mu_;
  // The _any variant is needed because only it has waits that take a stop token.
  std::condition_variable_any cv_;
  std::map<std::string, hook::Result> results_;
  std::vector<std::string> calls_;
  int hold_ = 0;
  bool holding_ = false;
  bool released_ = false;
};

class RunnerTest : public velmora::testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be checked
    // here before the database is used.
    if (HasFatalFailure()) return;
    auto conn = db::DB::Connect(ctx(), database_url());
    ASSERT_TRUE(conn) << conn.error().message;
    store_ = std::shared_ptr<db::DB>(std::move(*conn));
    runner_ = MakeRunner(store_);
  }
  void TearDown() override {
    // The runner goes before the rest of the fixture. Its callback uses ev_mu_, ev_cv_ and
    // events_, which are declared after runner_ and would otherwise be destroyed ahead of it.
    runner_.reset();
    DatabaseTest::TearDown();
  }

  // Wires a runner to default settings, the fake transcriber and a callback that stores each event
  // and wakes WaitDone.
  std::unique_ptr<Runner> MakeRunner(std::shared_ptr<db::DB> store) {
    return std::make_unique<Runner>(
        std::move(store), [] { return Result<model::Settings>(model::Settings{}); },
        [this](std::string_view name, const nlohmann::json& payload) {
          std::lock_guard lock(ev_mu_);
          events_.push_back(Event{std::string(name), payload.get<model::AnalysisStatus>()});
          ev_cv_.notify_all();
        },
        fake_.Fn());
  }

  // A channel with one video per entry of `views` (most viewed first in
  // the analysis), captions "cap <i>" and addresses "https://t/<handle>/<i>".
  model::Channel MakeChannel(const std::string& handle, const std::vector<int64_t>& views) {
    auto added = db().AddChannel(ctx(), handle, "");
    EXPECT_TRUE(added) << added.error().message;
    std::vector<model::VideoIn> in;
    const auto now = std::chrono::system_clock::now();
    // Each video is posted one hour before the previous one, starting a day ago. Its index appears
    // in the ID, address and caption, so a test can tell which video it is looking at.
    for (size_t i = 0; i < views.size(); ++i) {
      in.push_back(model::VideoIn{.TikTokID = handle + "-" + std::to_string(i),
                                  .URL = Url(handle, i),
                                  .Caption = "cap " + std::to_string(i),
                                  .PostedAt = now - std::chrono::hours(24 + i),
                                  .Views = views[i]});
    }
    if (!in.empty()) {
      auto up = db().UpsertVideos(ctx(), added->id, in, now);
      EXPECT_TRUE(up) << up.error().message;
    }
    auto ch = db().GetChannel(ctx(), added->id);
    EXPECT_TRUE(ch) << ch.error().message;
    // ASSERT macros cannot be used in a function that returns a value, so a failed read is
    // reported above and an empty channel is returned instead of dereferencing the error.
    return ch ? *ch : model::Channel{};
  }
  static std::string Url(const std::string& handle, size_t i) {
    return "https://t/" + handle + "/" + std::to_string(i);
  }
  // The channel's videos in analysis order.
  std::vector<model::Video> Videos(int64_t channel) {
    auto v = db().TopVideosForAnalysis(ctx(), channel, 500, 0);
    EXPECT_TRUE(v) << v.error().message;
    return v ? *v : std::vector<model::Video>{};
  }

  // Waits for "analysis:done" and returns its status.
  model::AnalysisStatus WaitDone() {
    std::unique_lock lock(ev_mu_);
    // The predicate searches all stored events, so an "analysis:done" that arrived before this
    // call is not missed.
    const bool ended = ev_cv_.wait_for(lock, 60s, [&] {
      for (const auto& e : events_) {
        if (e.name == "analysis:done") return true;
      }
      return false;
    });
    EXPECT_TRUE(ended) << "no analysis:done";
    for (const auto& e : events_) {
      // The first match wins. A test that starts a second analysis must call ClearEvents() before
      // it, or it gets the status of the first one.
      if (e.name == "analysis:done") return e.status;
    }
    return {};
  }
  std::vector<Event> Events() {
    std::lock_guard lock(ev_mu_);
    return events_;
  }
  void ClearEvents() {
    std::lock_guard lock(ev_mu_);
    events_.clear();
  }

  // (threshold, member video ids) of the channel's stored groups.
  std::vector<std::pair<double, std::vector<int64_t>>> StoredGroups(int64_t channel) {
    auto groups = db().ListScriptGroups(ctx(), channel);
    EXPECT_TRUE(groups) << groups.error().message;
    std::vector<std::pair<double, std::vector<int64_t>>> out;
    if (!groups) return out;
    for (const auto& g : *groups) {
      std::vector<int64_t> ids;
      for (const auto& v : g.Videos) ids.push_back(v.ID);
      // Sorting makes comparisons independent of the order of members within a group; the order of
      // the groups themselves is kept as listed.
      std::sort(ids.begin(), ids.end());
      out.emplace_back(g.Threshold, ids);
    }
    return out;
  }

  FakeTranscriber fake_;
  std::shared_ptr<db::DB> store_;
  std::unique_ptr<Runner> runner_;
  std::mutex ev_mu_;
  std::condition_variable ev_cv_;
  std::vector<Event> events_;
};

// Three hundred distinct words, and the same with every tenth one changed
// (0.90: one script rewritten, same at 0.80 but not at 0.95).
std::string Script(const std::string& change_tag = "") {
  std::string s;
  for (int i = 0; i < 300; ++i) {
    // The number makes every word distinct. With a tag, words 0, 10, 20 and so on change, 30 of
    // 300, which leaves 2 * 270 / 600 = 0.90.
    s += (i ? " " : "") + ((!change_tag.empty() && i % 10 == 0) ? change_tag : std::string("từ")) +
         std::to_string(i);
  }
  return s;
}

TEST_F(RunnerTest, IdleBeforeAnyAnalysis) {
  const auto st = runner_->Status();
  EXPECT_FALSE(st.Running);
  EXPECT_EQ(st.Phase, "idle");
  // Both calls must return without an analysis to act on and leave the phase as it was.
  runner_->Cancel();  // nothing to cancel
  runner_->Stop();
  EXPECT_EQ(runner_->Status().Phase, "idle");
}

TEST_F(RunnerTest, TranscribesGroupsAndStores) {
  const auto ch = MakeChannel("full", {500, 400, 300, 200, 100});
  const auto v = Videos(ch.ID);
  ASSERT_EQ(v.size(), 5u);
  fake_.Set(v[0].URL, {.Status = "ok", .Text = Script(), .Source = "asr"});
  // The white space around the script must not keep this video out of the 0.95 group of the first
  // one.
  fake_.Set(v[1].URL, {.Status = "ok", .Text = "  " + Script() + "\n", .Source = "whisper"});
  fake_.Set(v[2].URL, {.Status = "ok", .Text = Script("đổi"), .Source = "asr"});
  fake_.Set(v[3].URL, {.Status = "music"});
  fake_.Set(v[4].URL, {.Status = "fail", .Error = "không tải được âm thanh"});

  // Start only reports whether the analysis was accepted; its outcome arrives through the events.
  ASSERT_TRUE(runner_->Start(ctx(), ch, 5, 0));
  const auto st = WaitDone();
  EXPECT_FALSE(st.Running);
  EXPECT_EQ(st.Phase, "done");
  EXPECT_EQ(st.Error, "");
  EXPECT_EQ(st.ChannelID, ch.ID);
  EXPECT_EQ(st.ChannelHandle, "full");
  EXPECT_EQ(st.TopN, 5);
  EXPECT_EQ(st.Total, 5);
  // Done counts every video dealt with, whatever came of it: 3 ok, 1 music and 1 failed.
  EXPECT_EQ(st.Done, 5);
  EXPECT_EQ(st.OK, 3);
  EXPECT_EQ(st.Music, 1);
  EXPECT_EQ(st.Fail, 1);
  EXPECT_EQ(st.Cached, 0);
  EXPECT_EQ(st.Current, "");
  EXPECT_EQ(st.Groups95, 2);  // {0, 1} and {2}
  EXPECT_EQ(st.Groups80, 1);  // {0, 1, 2}
  ASSERT_TRUE(st.StartedAt && st.FinishedAt);
  EXPECT_LE(*st.StartedAt, *st.FinishedAt);
  EXPECT_EQ(nlohmann::json(runner_->Status()), nlohmann::json(st));  // times travel in microseconds
  EXPECT_EQ(fake_.Calls().size(), 5u);

  // Every change went out as progress; the phases in order; captions shown.
  const auto events = Events();
  // The checks below index from the end of the list, so it must not be too short.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.back().name, "analysis:done");
  // The last event before "analysis:done" must already carry the final status.
  EXPECT_EQ(events[events.size() - 2].status, st);
  std::vector<std::string> phases;
  bool saw_caption = false;
  for (const auto& e : events) {
    if (e.name != "analysis:progress") continue;
    // Only changes of phase are kept, so many progress events in a row count once, while a return
    // to an earlier phase would add an entry and fail the comparison.
    if (phases.empty() || phases.back() != e.status.Phase) phases.push_back(e.status.Phase);
    saw_caption = saw_caption || e.status.Current == "cap 3";
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"transcribe", "group", "done"}));
  EXPECT_TRUE(saw_caption);

  // Transcripts: the fail reason is kept as text; words only for "ok".
  auto tr = db().GetTranscripts(ctx(), {v[0].ID, v[1].ID, v[3].ID, v[4].ID});
  ASSERT_TRUE(tr);
  EXPECT_EQ(tr->at(v[0].ID).Words, 300);
  EXPECT_EQ(tr->at(v[1].ID).Source, "whisper");
  EXPECT_EQ(tr->at(v[3].ID).Status, "music");
  EXPECT_EQ(tr->at(v[3].ID).Words, 0);
  EXPECT_EQ(tr->at(v[4].ID).Status, "fail");
  EXPECT_EQ(tr->at(v[4].ID).Text, "không tải được âm thanh");

  using G = std::pair<double, std::vector<int64_t>>;
  // The 0.95 groups come first, the one with more total views (900 against 300) leading, then the
  // single 0.80 group.
  EXPECT_EQ(StoredGroups(ch.ID),
            (std::vector<G>{{0.95, {v[0].ID, v[1].ID}}, {0.95, {v[2].ID}}, {0.80, {v[0].ID, v[1].ID, v[2].ID}}}));
  auto groups = db().ListScriptGroups(ctx(), ch.ID);
  ASSERT_TRUE(groups);
  EXPECT_EQ((*groups)[0].RepVideoID, v[0].ID);  // equally long: the first in list order
  // The two members have 500 and 400 views, giving a total of 900 and an average of 450.
  EXPECT_EQ((*groups)[0].TotalViews, 900);
  EXPECT_EQ((*groups)[0].AvgViews, 450);

  auto run = db().GetAnalysisRun(ctx(), ch.ID);
  // The first test is for the query having worked, the second for a run having been found.
  ASSERT_TRUE(run && *run);
  EXPECT_EQ((*run)->Total, 5);
  EXPECT_EQ((*run)->OK, 3);
  EXPECT_EQ((*run)->Music, 1);
  EXPECT_EQ((*run)->Fail, 1);
  EXPECT_EQ((*run)->Groups95, 2);
  EXPECT_EQ((*run)->Groups80, 1);
  EXPECT_EQ((*run)->TopN, 5);
}

TEST_F(RunnerTest, ReusesStoredTranscriptsAndRetriesFailedOnes) {
  const auto ch = MakeChannel("cached", {30, 20, 10});
  const auto v = Videos(ch.ID);
  ASSERT_EQ(v.size(), 3u);
  ASSERT_TRUE(db().UpsertTranscript(ctx(), v[0].ID, Script(), "asr", "ok", 300));
  ASSERT_TRUE(db().UpsertTranscript(ctx(), v[1].ID, "", "whisper", "music", 0));
  ASSERT_TRUE(db().UpsertTranscript(ctx(), v[2].ID, "hết giờ", "", "fail", 0));
  fake_.Set(v[2].URL, {.Status = "ok", .Text = Script(), .Source = "asr"});

  ASSERT_TRUE(runner_->Start(ctx(), ch, 10, 0));
  auto st = WaitDone();
  EXPECT_EQ(st.Phase, "done");
  // Stored "ok" and "music" results are final; only the failed video is transcribed again.
  EXPECT_EQ(fake_.Calls(), std::vector<std::string>{v[2].URL});
  EXPECT_EQ(st.Cached, 2);
  // The counts include reused transcripts: one "ok" was stored and one is new, while Cached covers
  // the stored "ok" and "music".
  EXPECT_EQ(st.OK, 2);
  EXPECT_EQ(st.Music, 1);
  EXPECT_EQ(st.Fail, 0);
  EXPECT_EQ(st.Groups95, 1);

  // A second run has everything stored: no transcription at all.
  ClearEvents();
  ASSERT_TRUE(runner_->Start(ctx(), ch, 10, 0));
  st = WaitDone();
  EXPECT_EQ(st.Phase, "done");
  // The fake still holds the one call of the first run, so an unchanged count means the second run
  // made none.
  EXPECT_EQ(fake_.Calls().size(), 1u);
  EXPECT_EQ(st.Cached, st.Total);
  EXPECT_EQ(st.Done, 3);
}

TEST_F(RunnerTest, CancelDiscardsTheVideoInFlight) {
  const auto ch = MakeChannel("cancel", {600, 500, 400, 300, 200, 100});
  const auto v = Videos(ch.ID);
  ASSERT_EQ(v.size(), 6u);
  // Groups stored by an earlier analysis stay untouched.
  model::ScriptGroup old{.RepVideoID = v[0].ID, .NVideos = 1, .Videos = {model::GroupVideo{.ID = v[0].ID}}};
  ASSERT_TRUE(db().ReplaceScriptGroups(ctx(), ch.ID, {old}, 0.95));
  // Calls count from 1 and captions from 0, so the fifth call is for v[4], "cap 4".
  fake_.HoldCall(5);

  ASSERT_TRUE(runner_->Start(ctx(), ch, 6, 0));
  // Waiting here makes sure the runner is inside the fifth call; otherwise Current and the number
  // of finished videos would depend on timing.
  ASSERT_TRUE(fake_.WaitHeld());
  EXPECT_EQ(runner_->Status().Current, "cap 4");
  runner_->Cancel();
  const auto st = WaitDone();
  EXPECT_EQ(st.Phase, "cancelled");
  EXPECT_FALSE(st.Running);
  // The held call does return an "ok" result once cancelled, yet it must not be counted: 4, not 5.
  EXPECT_EQ(st.Done, 4);
  EXPECT_EQ(st.OK, 4);
  EXPECT_EQ(fake_.Calls().size(), 5u);

  auto tr = db().GetTranscripts(ctx(), {v[0].ID, v[3].ID, v[4].ID, v[5].ID});
  ASSERT_TRUE(tr);
  EXPECT_TRUE(tr->contains(v[0].ID));
  EXPECT_TRUE(tr->contains(v[3].ID));
  EXPECT_FALSE(tr->contains(v[4].ID));  // the result of the cancelled call
  EXPECT_FALSE(tr->contains(v[5].ID));
  EXPECT_EQ(StoredGroups(ch.ID).size(), 1u);
  auto run = db().GetAnalysisRun(ctx(), ch.ID);
  ASSERT_TRUE(run);
  // A cancelled analysis leaves no run on record.
  EXPECT_FALSE(*run);

  // Starting again resumes: the four stored transcripts are reused.
  ClearEvents();
  ASSERT_TRUE(runner_->Start(ctx(), ch, 6, 0));
  const auto again = WaitDone();
  EXPECT_EQ(again.Phase, "done");
  EXPECT_EQ(again.Cached, 4);
  // The five calls so far plus one each for v[4] and v[5]. The hold applied to the fifth call
  // only, so neither of these waits.
  EXPECT_EQ(fake_.Calls().size(), 7u);
}

TEST_F(RunnerTest, RefusesASecondAnalysisAndStopWaits) {
  const auto ch = MakeChannel("busy", {10, 5});
  const auto other = MakeChannel("other", {1});
  fake_.HoldCall(1);
  ASSERT_TRUE(runner_->Start(ctx(), ch, 2, 3));
  // Read before waiting for the held call, so Start itself must have set the running state and the
  // phase by the time it returns.
  const auto st = runner_->Status();
  EXPECT_TRUE(st.Running);
  EXPECT_EQ(st.Phase, "transcribe");
  EXPECT_EQ(st.Months, 3);
  ASSERT_TRUE(fake_.WaitHeld());

  auto second = runner_->Start(ctx(), other, 2, 0);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "đang phân tích kênh @busy — đợi xong hoặc bấm Dừng");

  runner_->Stop();  // returns only once the analysis has ended
  // No WaitDone here: both the status and the final event must be in place as soon as Stop
  // returns.
  const auto stopped = runner_->Status();
  EXPECT_FALSE(stopped.Running);
  EXPECT_EQ(stopped.Phase, "cancelled");
  EXPECT_EQ(Events().back().name, "analysis:done");
}

TEST_F(RunnerTest, EndsInErrorWithoutVideos) {
  const auto ch = MakeChannel("empty", {});
  ASSERT_TRUE(runner_->Start(ctx(), ch, 20, 0));
  const auto st = WaitDone();
  EXPECT_EQ(st.Phase, "error");
  EXPECT_EQ(st.Error, "kênh chưa có video nào trong khoảng thời gian này — quét kênh trước");
  EXPECT_TRUE(fake_.Calls().empty());
}

TEST_F(RunnerTest, ListingFailureIsReported) {
  auto conn = db::DB::Connect(ctx(), database_url());
  ASSERT_TRUE(conn);
  std::shared_ptr<db::DB> closed(std::move(*conn));
  // The connection is closed before the runner gets it, so Start still succeeds and the failure
  // only appears when the videos are listed.
  closed->Close();
  runner_ = MakeRunner(closed);
  ASSERT_TRUE(runner_->Start(ctx(), model::Channel{.ID = 1, .Handle = "x"}, 20, 0));
  const auto st = WaitDone();
  EXPECT_EQ(st.Phase, "error");
  EXPECT_TRUE(st.Error.starts_with("lấy danh sách video: ")) << st.Error;
  // A cause must follow the prefix, not just the prefix alone.
  EXPECT_GT(st.Error.size(), std::string("lấy danh sách video: ").size());
}

TEST_F(RunnerTest, NoUsableTranscriptRemovesOldGroups) {
  const auto ch = MakeChannel("silent", {3, 2});
  const auto v = Videos(ch.ID);
  ASSERT_EQ(v.size(), 2u);
  // Old groups are stored at both thresholds, since the analysis has to clear each of them.
  for (double t : {0.95, 0.80}) {
    model::ScriptGroup old{.RepVideoID = v[0].ID, .NVideos = 1, .Videos = {model::GroupVideo{.ID = v[0].ID}}};
    ASSERT_TRUE(db().ReplaceScriptGroups(ctx(), ch.ID, {old}, t));
  }
  fake_.Set(v[0].URL, {.Status = "music"});
  // An "ok" status alone is not enough: text made only of white space has no words and forms no
  // group.
  fake_.Set(v[1].URL, {.Status = "ok", .Text = " \n\t ", .Source = "asr"});  // blank
  ASSERT_TRUE(runner_->Start(ctx(), ch, 2, 0));
  const auto st = WaitDone();
  EXPECT_EQ(st.Phase, "done");
  EXPECT_EQ(st.Groups95, 0);
  EXPECT_EQ(st.Groups80, 0);
  EXPECT_TRUE(StoredGroups(ch.ID).empty());
}

TEST(AnalysisStatusTest, JSONKeys) {
  model::AnalysisStatus st{.Running = true, .Phase = "group", .ChannelID = 7, .Cached = 2};
  nlohmann::json j = st;
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> want = {"running", "phase", "channel_id", "channel_handle", "top_n", "months",
                                   "total",   "done",  "ok",         "music",          "fail",  "cached",
                                   "current", "groups_95", "groups_80", "error", "started_at", "finished_at"};
  // Both lists are sorted, so order does not matter, but a key that is missing or added fails the
  // test.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(keys, want);
  // A time that is not set is sent as null rather than left out.
  EXPECT_TRUE(j["started_at"].is_null());
  EXPECT_EQ(j.get<model::AnalysisStatus>(), st);
}

}  // namespace
}  // namespace velmora::analysis
