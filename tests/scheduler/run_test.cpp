// Runs end to end on a real database: what is stored, logged and emitted
// for successful, failing, backed-off, deep and incomplete channel scans.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "base/timefmt.h"
#include "scheduler/plan.h"
#include "scheduler/scheduler_fixture.h"

namespace velmora::scheduler::testing {
namespace {

using nlohmann::json;

class RunTest : public SchedulerTest {
 protected:
  std::string VideoStatus(const std::string& tiktok_id) {
    auto r = db().pool().Exec(ctx(), "SELECT status FROM videos WHERE tiktok_id = $1", tiktok_id);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r && !r->empty() ? r->Text(0, 0) : "";
  }
  int64_t Snapshots(int64_t channel) {
    return CountRows("SELECT count(*) FROM video_stats s JOIN videos v ON v.id = s.video_id WHERE v.channel_id = $1",
                     channel);
  }
  // Events other than "scan:status", by name.
  std::vector<std::string> Milestones() {
    std::vector<std::string> out;
    for (auto& n : EventNames()) {
      if (n != "scan:status") out.push_back(n);
    }
    return out;
  }
  std::vector<std::string> Handles(const std::vector<Event>& statuses) {
    std::vector<std::string> out;
    for (auto& e : statuses) {
      std::string h = e.payload["current_handle"];
      if (!h.empty() && (out.empty() || out.back() != h)) out.push_back(h);
    }
    return out;
  }
};

TEST_F(RunTest, FullRunStoresListsLogsAndReports) {
  int64_t alpha = AddChannel("alpha");
  int64_t beta = AddChannel("beta");
  int64_t gamma = AddChannel("gamma");
  int64_t off = AddChannel("off", false);
  SetListing("alpha", Listed(MakeVideos("alpha", 3), "SEC-A", "Alpha"));
  SetListing("beta", Listed(MakeVideos("beta", 2), "SEC-B", "Beta"));
  SetListing("gamma", Listed(MakeVideos("gamma", 1), "SEC-G", "Gamma"));
  SetListing("off", Listed(MakeVideos("off", 1)));

  ASSERT_TRUE(RunFull());

  // The store's order (newest channel first); the disabled one sits out.
  EXPECT_EQ(CalledHandles(), (std::vector<std::string>{"gamma", "beta", "alpha"}));
  for (const auto& c : Calls()) {
    SCOPED_TRACE(c.handle);
    EXPECT_EQ(c.limit, 300);  // first scans read the first-scan depth
    EXPECT_EQ(c.sec_uid, "");
    EXPECT_GT(c.seconds_left, 295);
    EXPECT_LE(c.seconds_left, 300);
  }
  auto progress = Events("scan:progress");
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_EQ(
      progress[0].payload,
      json({{"handle", "gamma"}, {"found", 1}, {"new", 1}, {"error", ""}, {"done", 1}, {"total", 3}, {"deep", 0}}));
  EXPECT_EQ(
      progress[1].payload,
      json({{"handle", "beta"}, {"found", 2}, {"new", 2}, {"error", ""}, {"done", 2}, {"total", 3}, {"deep", 0}}));
  EXPECT_EQ(
      progress[2].payload,
      json({{"handle", "alpha"}, {"found", 3}, {"new", 3}, {"error", ""}, {"done", 3}, {"total", 3}, {"deep", 0}}));
  EXPECT_EQ(Events("scan:done").at(0).payload,
            json({{"channels", 3}, {"found", 6}, {"new", 6}, {"errors", 0}, {"deep", 0}}));
  EXPECT_EQ(Milestones(), (std::vector<std::string>{"scan:progress", "scan:progress", "scan:progress", "scan:done"}));

  // The status followed the run.
  auto statuses = Events("scan:status");
  auto started = std::find_if(statuses.begin(), statuses.end(), [](auto& e) { return e.payload["running"] == true; });
  ASSERT_NE(started, statuses.end());
  EXPECT_EQ(started->payload["total"], 3);
  EXPECT_EQ(started->payload["done"], 0);
  EXPECT_EQ(Handles(statuses), (std::vector<std::string>{"gamma", "beta", "alpha"}));

  // 3 s plus the random part between channels, none after the last.
  EXPECT_EQ(Sleeps(), (std::vector<std::chrono::milliseconds>{7999ms, 7999ms}));

  struct Want {
    int64_t id;
    std::string sec_uid, name;
    int videos;
  };
  for (const Want& w :
       {Want{alpha, "SEC-A", "Alpha", 3}, Want{beta, "SEC-B", "Beta", 2}, Want{gamma, "SEC-G", "Gamma", 1}}) {
    SCOPED_TRACE(w.name);
    model::Channel ch = GetChannel(w.id);
    EXPECT_TRUE(ch.FirstScanDone);
    EXPECT_EQ(ch.SecUID, w.sec_uid);
    EXPECT_EQ(ch.Name, w.name);
    EXPECT_EQ(ch.VideoCount, w.videos);
    EXPECT_EQ(Snapshots(w.id), w.videos);
    auto logs = Logs(w.id);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].Status, "ok");
    EXPECT_EQ(logs[0].Found, w.videos);
    EXPECT_EQ(logs[0].NewVideos, w.videos);
    EXPECT_EQ(logs[0].Message,
              "quét sâu lần đầu: " + std::to_string(w.videos) + " video, " + std::to_string(w.videos) + " mới");
    EXPECT_TRUE(logs[0].FinishedAt.has_value());
  }
  EXPECT_TRUE(Logs(off).empty());

  auto after = AfterCalls();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].first.ID, gamma);
  EXPECT_EQ(after[0].first.SecUID, "SEC-G");
  EXPECT_EQ(after[0].second, 1);
  EXPECT_EQ(after[2].first.Handle, "alpha");
  EXPECT_EQ(after[2].second, 3);
  EXPECT_EQ(AfterRunCalls(), 1);

  // The end of the run, stored in local time, plans the next one.
  const TimePoint end = Now();
  EXPECT_EQ(LastFullScanAt(), FormatLocal(end, kOffset));
  model::ScanStatus st = sched().Status();
  EXPECT_FALSE(st.Running);
  EXPECT_EQ(st.Done, 3);
  EXPECT_EQ(st.Total, 3);
  EXPECT_EQ(st.CurrentHandle, "");
  EXPECT_EQ(st.DeepLimit, 0);
  EXPECT_EQ(st.LastRunAt, end);

  // Again with the same listings: nothing new, no new snapshots, and the
  // normal depth now that the first scans are done.
  ClearRecords();
  ASSERT_TRUE(RunFull());
  for (const auto& c : Calls()) EXPECT_EQ(c.limit, 50) << c.handle;
  EXPECT_EQ(Calls().at(0).sec_uid, "SEC-G");
  EXPECT_EQ(Events("scan:done").at(0).payload,
            json({{"channels", 3}, {"found", 6}, {"new", 0}, {"errors", 0}, {"deep", 0}}));
  EXPECT_EQ(Logs(alpha).back().Message, "3 video, 0 mới");
  EXPECT_EQ(Snapshots(alpha), 3);
  EXPECT_EQ(AfterCalls().at(2).second, 0);
}

TEST_F(RunTest, FailedChannelIsRetriedOnceAfterThePause) {
  int64_t steady = AddChannel("steady", true, true);
  int64_t flaky = AddChannel("flaky", true, true);
  SetListing("steady", Listed(MakeVideos("steady", 1)));
  Script("flaky", {Failed("TikTok từ chối (403) — chờ lượt sau"), Listed(MakeVideos("flaky", 2))});

  ASSERT_TRUE(RunFull());

  EXPECT_EQ(CalledHandles(), (std::vector<std::string>{"flaky", "steady", "flaky"}));
  auto progress = Events("scan:progress");
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_EQ(progress[0].payload, json({{"handle", "flaky"},
                                       {"found", 0},
                                       {"new", 0},
                                       {"error", "TikTok từ chối (403) — chờ lượt sau"},
                                       {"done", 1},
                                       {"total", 2},
                                       {"deep", 0}}));
  EXPECT_FALSE(progress[1].payload.contains("retry"));
  EXPECT_EQ(progress[2].payload, json({{"handle", "flaky"},
                                       {"found", 2},
                                       {"new", 2},
                                       {"error", ""},
                                       {"done", 2},
                                       {"total", 2},
                                       {"deep", 0},
                                       {"retry", true}}));
  EXPECT_EQ(Events("scan:done").at(0).payload,
            json({{"channels", 2}, {"found", 3}, {"new", 3}, {"errors", 0}, {"deep", 0}}));
  EXPECT_EQ(Handles(Events("scan:status")), (std::vector<std::string>{"flaky", "steady", "flaky (thử lại)"}));
  // The pause between channels, then the minute before the retry pass.
  EXPECT_EQ(Sleeps(), (std::vector<std::chrono::milliseconds>{7999ms, 60s}));
  EXPECT_EQ(LookupCalls(), 2);  // the network is checked again before the retry

  auto logs = Logs(flaky);
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].Status, "error");
  EXPECT_EQ(logs[0].Message, "TikTok từ chối (403) — chờ lượt sau");
  EXPECT_EQ(logs[1].Status, "ok");
  EXPECT_EQ(logs[1].Message, "thử lại sau lỗi: 2 video, 2 mới");
  model::Channel ch = GetChannel(flaky);
  EXPECT_EQ(ch.ConsecutiveErrors, 0);
  EXPECT_EQ(ch.LastError, "");
  EXPECT_EQ(Logs(steady).size(), 1u);

  // The retry's success cleared the back-off: the next full run scans it.
  ClearRecords();
  SetListing("flaky", Listed(MakeVideos("flaky", 2)));
  ASSERT_TRUE(RunFull());
  EXPECT_EQ(CalledHandles(), (std::vector<std::string>{"flaky", "steady"}));
}

TEST_F(RunTest, FailingTwiceCountsOneErrorAndOneFailure) {
  int64_t bad = AddChannel("bad", true, true);
  SetListing("bad", Failed("kênh ở chế độ riêng tư"));
  ASSERT_TRUE(RunFull());

  EXPECT_EQ(Events("scan:done").at(0).payload,
            json({{"channels", 1}, {"found", 0}, {"new", 0}, {"errors", 1}, {"deep", 0}}));
  auto logs = Logs(bad);
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[1].Status, "error");
  EXPECT_EQ(logs[1].Message, "thử lại sau lỗi: kênh ở chế độ riêng tư");
  model::Channel ch = GetChannel(bad);
  EXPECT_EQ(ch.ConsecutiveErrors, 1);  // a run counts once, retry or not
  EXPECT_EQ(ch.LastError, "kênh ở chế độ riêng tư");
  EXPECT_TRUE(AfterCalls().empty());
  EXPECT_EQ(AfterRunCalls(), 1);
}

TEST_F(RunTest, KeepsFailingChannelOutOfOneTwoFourThenEightFullRuns) {
  AddChannel("good", true, true);
  int64_t bad = AddChannel("bad", true, true);
  SetListing("good", Listed(MakeVideos("good", 1)));
  SetListing("bad", Failed("kênh ở chế độ riêng tư"));

  // Per full run: -1 when the channel is scanned (and fails), else the runs
  // it still sits out after this one.
  const int plan[] = {-1, 0, -1, 1, 0, -1, 3, 2, 1, 0, -1, 7, 6, 5, 4, 3, 2, 1, 0, -1};
  std::vector<std::pair<std::string, std::string>> want_logs;
  int run = 0;
  for (int left : plan) {
    SCOPED_TRACE("run " + std::to_string(++run));
    ClearRecords();
    ASSERT_TRUE(RunFull());
    if (left < 0) {
      EXPECT_EQ(CalledHandles(), (std::vector<std::string>{"bad", "good", "bad"}));
      want_logs.push_back({"error", "kênh ở chế độ riêng tư"});
      want_logs.push_back({"error", "thử lại sau lỗi: kênh ở chế độ riêng tư"});
      continue;
    }
    EXPECT_EQ(CalledHandles(), (std::vector<std::string>{"good"}));
    want_logs.push_back({"skipped", "bỏ qua (backoff, còn " + std::to_string(left) + " lượt): kênh ở chế độ riêng tư"});
    // A skipped channel counts as done but gets no progress event.
    auto progress = Events("scan:progress");
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].payload["handle"], "good");
    EXPECT_EQ(progress[0].payload["done"], 2);
    EXPECT_EQ(sched().Status().Done, 2);
    EXPECT_EQ(Events("scan:done").at(0).payload["errors"], 0);
  }
  std::vector<std::pair<std::string, std::string>> got;
  for (auto& l : Logs(bad)) {
    got.push_back({l.Status, l.Message});
    EXPECT_EQ(l.Found, 0);
    EXPECT_EQ(l.NewVideos, 0);
  }
  EXPECT_EQ(got, want_logs);
  EXPECT_EQ(GetChannel(bad).ConsecutiveErrors, 5);

  // A scan of just this channel still runs during the back-off; its success
  // ends the back-off for the next full run.
  ClearRecords();
  SetListing("bad", Listed(MakeVideos("bad", 1)));
  ASSERT_TRUE(RunChannel(bad));
  EXPECT_EQ(CalledHandles(), (std::vector<std::string>{"bad"}));
  ClearRecords();
  ASSERT_TRUE(RunFull());
  EXPECT_EQ(CalledHandles(), (std::vector<std::string>{"bad", "good"}));
  EXPECT_EQ(GetChannel(bad).ConsecutiveErrors, 0);
}

// "Quét tất cả" by hand scans a channel that sits out runs; the schedule's
// runs go on backing off, counted from its new failure.
TEST_F(RunTest, AFullRunTheUserAsksForScansChannelsInBackOff) {
  AddChannel("good", true, true);
  int64_t bad = AddChannel("bad", true, true);
  SetListing("good", Listed(MakeVideos("good", 1)));
  SetListing("bad", Failed("kênh ở chế độ riêng tư"));
  auto byUser = [&] {
    Start();
    size_t before = Events("scan:done").size();
    auto r = sched().ScanNow(0, true);
    EXPECT_TRUE(r) << r.error().message;
    return r && WaitForEvent("scan:done", before + 1);
  };
  const std::vector<std::string> scanned = {"bad", "good", "bad"};  // with the retry pass
  const std::vector<std::string> skipped = {"good"};
  struct Step {
    const char* what;
    bool by_user;
    std::vector<std::string> called;
    int errors;  // the channel's failures in a row afterwards
  };
  const Step steps[] = {
      {"scheduled: fails, sits out one run", false, scanned, 1},
      {"by the user during the back-off", true, scanned, 2},
      {"scheduled: sits out two runs now", false, skipped, 2},
      {"by the user again", true, scanned, 3},
      {"scheduled", false, skipped, 3},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ClearRecords();
    ASSERT_TRUE(step.by_user ? byUser() : RunFull());
    EXPECT_EQ(CalledHandles(), step.called);
    EXPECT_EQ(GetChannel(bad).ConsecutiveErrors, step.errors);
  }
}

TEST_F(RunTest, DeepScanListsToTheDepthAndNeverBacksOff) {
  int64_t deep = AddChannel("deep", true, true);
  AddChannel("other", false);
  const std::string last_full = LastFullScanAt();
  SetListing("deep", Listed(MakeVideos("deep", 4), "SEC-D"));

  ASSERT_TRUE(RunDeep(deep, 120));
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_EQ(Calls()[0].limit, 120);
  EXPECT_GT(Calls()[0].seconds_left, 73);  // 60 s + 6 s for each 50 videos
  EXPECT_LE(Calls()[0].seconds_left, 78);
  EXPECT_EQ(Logs(deep).at(0).Message, "quét sâu 120 video: 4 video, 4 mới");
  EXPECT_EQ(Events("scan:progress").at(0).payload["deep"], 120);
  EXPECT_EQ(Events("scan:done").at(0).payload,
            json({{"channels", 1}, {"found", 4}, {"new", 4}, {"errors", 0}, {"deep", 120}}));
  bool saw_depth = false;
  for (auto& e : Events("scan:status")) saw_depth |= e.payload["deep_limit"] == 120 && e.payload["running"] == true;
  EXPECT_TRUE(saw_depth);
  EXPECT_EQ(sched().Status().DeepLimit, 0);
  EXPECT_EQ(AfterRunCalls(), 1);
  // Only full runs move the plan.
  EXPECT_EQ(LastFullScanAt(), last_full);

  // A failing deep scan counts the failure but leaves full runs alone.
  ClearRecords();
  SetListing("deep", Failed("TikTok chặn tạm thời (challenge) — chờ lượt sau"));
  ASSERT_TRUE(RunDeep(deep, 500));
  EXPECT_EQ(Logs(deep).back().Message,
            "thử lại sau lỗi: quét sâu 500 video: TikTok chặn tạm thời (challenge) — chờ lượt sau");
  EXPECT_EQ(GetChannel(deep).ConsecutiveErrors, 1);
  ClearRecords();
  SetListing("deep", Listed(MakeVideos("deep", 4)));
  ASSERT_TRUE(RunFull());
  EXPECT_EQ(CalledHandles(), (std::vector<std::string>{"deep"}));
}

TEST_F(RunTest, ListsAgainWhenTikTokReturnsTooFew) {
  struct Case {
    const char* name;
    int per_scan;
    int first;
    std::optional<int> second;  // nullopt: the second listing fails
    int want_calls;
    int want_found;
    std::string want_note;
  };
  const Case cases[] = {
      {"24 of 30 is enough", 30, 24, 0, 1, 24, ""},
      {"20 of 30, then 25", 30, 20, 25, 2, 25, ""},
      {"20 of 30, then 22: still short", 30, 20, 22, 2, 22, " (TikTok trả thiếu: 22/30 đã biết, đã thử lại)"},
      {"20 of 30, then fewer: the first stays", 30, 20, 15, 2, 20, " (TikTok trả thiếu: 20/30 đã biết, đã thử lại)"},
      {"20 of 30, then an error", 30, 20, std::nullopt, 2, 20, " (TikTok trả thiếu: 20/30 đã biết, đã thử lại)"},
      {"whole channel: 80 of 100 is enough", 0, 80, 0, 1, 80, ""},
      {"whole channel: 79 of 100", 0, 79, 100, 2, 100, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string handle = "short" + std::to_string(n++);
    int64_t id = AddChannel(handle, true, true);
    auto known = MakeVideos(handle, 100);
    ASSERT_TRUE(db().UpsertVideos(ctx(), id, known, Now() - 1h));
    EditSettings([&](model::Settings& s) { s.VideosPerScan = c.per_scan; });
    auto first = std::vector<model::VideoIn>(known.begin(), known.begin() + c.first);
    auto second = c.second ? Listed(std::vector<model::VideoIn>(known.begin(), known.begin() + *c.second))
                           : Failed("không tải được trang (mạng hoặc TikTok chặn)");
    Script(handle, {Listed(first), second});
    ClearRecords();

    ASSERT_TRUE(RunChannel(id));
    EXPECT_EQ(Calls().size(), static_cast<size_t>(c.want_calls));
    auto sleeps = Sleeps();
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 30s), c.want_calls - 1);
    auto logs = Logs(id);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].Status, "ok");
    EXPECT_EQ(logs[0].Found, c.want_found);
    EXPECT_EQ(logs[0].Message, std::to_string(c.want_found) + " video, 0 mới" + c.want_note);
  }
}

// What the listing could not tell or had to refuse is said in the scan-log
// row, beside the repaired text, as a count of videos.
TEST_F(RunTest, ScanLogRowCountsUnknownAndRefusedValues) {
  struct Case {
    const char* name;
    int repaired, unknown, invalid;
    std::string note;
  } cases[] = {
      {"nothing to say", 0, 0, 0, ""},
      {"counters not told", 0, 2, 0, " (2 video thiếu số liệu, giữ số đã biết)"},
      {"values refused", 0, 0, 3, " (3 video có giá trị không hợp lệ, đã bỏ qua giá trị đó)"},
      {"all three", 1, 2, 3,
       " (1 video có ký tự lỗi mã hoá, đã thay bằng �) (2 video thiếu số liệu, giữ số đã biết)"
       " (3 video có giá trị không hợp lệ, đã bỏ qua giá trị đó)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string handle = "told" + std::to_string(n++);
    int64_t id = AddChannel(handle, true, true);
    tiktok::ScanResult r = Listed(MakeVideos(handle, 2));
    r.listing.repaired = c.repaired;
    r.listing.unknown = c.unknown;
    r.listing.invalid = c.invalid;
    SetListing(handle, r);
    ASSERT_TRUE(RunChannel(id));
    auto logs = Logs(id);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].Status, "ok");
    EXPECT_EQ(logs[0].Message, "2 video, 2 mới" + c.note);
  }
}

TEST_F(RunTest, CountsMissingVideosOnlyInsideTheListedWindow) {
  int64_t id = AddChannel("window", true, true);
  auto stored = MakeVideos("window", 5);  // window-0 newest .. window-4 oldest
  ASSERT_TRUE(db().UpsertVideos(ctx(), id, stored, Now() - 1h));
  // window-1 is missing inside the listed window; 3 and 4 are older than it.
  SetListing("window", Listed({stored[0], stored[2]}));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(RunChannel(id));
  EXPECT_EQ(VideoStatus("window-0"), "active");
  EXPECT_EQ(VideoStatus("window-1"), "removed");
  EXPECT_EQ(VideoStatus("window-2"), "active");
  EXPECT_EQ(VideoStatus("window-3"), "active");
  EXPECT_EQ(VideoStatus("window-4"), "active");

  // An empty listing marks nothing (and is short of what is known).
  int64_t quiet = AddChannel("quiet", true, true);
  ASSERT_TRUE(db().UpsertVideos(ctx(), quiet, MakeVideos("quiet", 2), Now() - 1h));
  SetListing("quiet", Listed({}));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(RunChannel(quiet));
  EXPECT_EQ(VideoStatus("quiet-0"), "active");
  EXPECT_EQ(VideoStatus("quiet-1"), "active");
  EXPECT_EQ(Logs(quiet).back().Message, "0 video, 0 mới (TikTok trả thiếu: 0/2 đã biết, đã thử lại)");
}

// With the data folder's disk below the settings' floor a run lists
// nothing (a scan would fill the disk and stop the database): the reason
// stands in the status, once in each channel's scan log and in a
// "scan:error", and runs go ahead again by themselves once space is freed.
TEST_F(RunTest, ALowDiskSkipsTheRunUntilSpaceIsFreed) {
  int64_t alpha = AddChannel("alpha");
  int64_t beta = AddChannel("beta");
  SetListing("alpha", Listed(MakeVideos("alpha", 2)));
  SetListing("beta", Listed(MakeVideos("beta", 1)));
  const std::string text =
      std::string("bỏ qua lượt quét: ổ đĩa còn 512 MB — cần ít nhất 1 GB trống (thư mục dữ liệu ") + kDataDir +
      "); giải phóng bớt dung lượng, bộ quét tự chạy lại khi đủ chỗ";

  const std::string last_full = LastFullScanAt();
  SetFreeSpace(512ull << 20);
  Start();
  ASSERT_TRUE(sched().ScanNow(0));
  ASSERT_TRUE(WaitForEvent("scan:error", 1));
  EXPECT_EQ(Events("scan:error").front().payload, text);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(sched().Status().Notice, text);
  EXPECT_FALSE(sched().Status().Running);
  for (int64_t ch : {alpha, beta}) {
    auto logs = Logs(ch);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].Status, "skipped");
    EXPECT_EQ(logs[0].Message, text);
    EXPECT_EQ(logs[0].Found, 0);
  }
  EXPECT_EQ(LastFullScanAt(), last_full);  // no full run happened
  EXPECT_EQ(AfterRunCalls(), 0);

  // A second full run while the disk is still low is skipped without new
  // rows or messages.
  size_t statuses = Events("scan:status").size();
  ASSERT_TRUE(sched().ScanNow(0));
  ASSERT_TRUE(WaitForEvent("scan:status", statuses + 1));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(Logs(alpha).size(), 1u);
  EXPECT_EQ(Events("scan:error").size(), 1u);

  // Space freed: the next run scans and the notice is gone.
  SetFreeSpace(2ull << 30);
  ASSERT_TRUE(RunFull());
  EXPECT_EQ(CalledHandles(), (std::vector<std::string>{"beta", "alpha"}));
  EXPECT_EQ(sched().Status().Notice, "");
  EXPECT_EQ(Logs(alpha).back().Status, "ok");

  // A floor of 0 turns the check off.
  SetFreeSpace(1);
  EditSettings([](model::Settings& s) { s.MinFreeDiskMB = 0; });
  ASSERT_TRUE(RunFull());
  EXPECT_EQ(Calls().size(), 4u);
}

}  // namespace
}  // namespace velmora::scheduler::testing
