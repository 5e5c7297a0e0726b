// The background loop: planning, requests and their queue, waiting for the
// network, stopping, and the bookkeeping that only full runs do.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/timefmt.h"
#include "scheduler/plan.h"
#include "scheduler/scheduler_fixture.h"

namespace velmora::scheduler::testing {
namespace {

using nlohmann::json;

constexpr const char* kQueueFull = "đã có yêu cầu quét đang chờ, thử lại sau";
constexpr const char* kDeepNeedsChannel = "quét sâu cần chọn 1 kênh và số video > 0";

// Holds the lister until the test opens it.
class Gate {
 public:
  void Arrive() {
    std::unique_lock lock(mu_);
    arrived_ = true;
    cv_.notify_all();
    cv_.wait_for(lock, 20s, [&] { return open_; });
  }
  bool WaitArrived() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 20s, [&] { return arrived_; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool arrived_ = false;
  bool open_ = false;
};

class LoopTest : public SchedulerTest {
 protected:
  // Waits for a "scan:status" whose payload satisfies `pred`.
  bool WaitForStatus(const std::function<bool(const json&)>& pred) {
    for (int i = 0; i < 2000; ++i) {
      for (auto& e : Events("scan:status")) {
        if (pred(e.payload)) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  static std::string At(TimePoint t) { return FormatTime(t); }
};

TEST_F(LoopTest, RequestsNeverWait) {
  // Nothing consumes the queue before Start: the second request is refused.
  EXPECT_TRUE(sched().ScanNow(0));
  auto second = sched().ScanNow(5);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, kQueueFull);
  auto deep = sched().DeepScan(5, 100);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, kQueueFull);
  sched().Replan();
  sched().Replan();  // absorbed by the pending one
}

TEST_F(LoopTest, DeepScanNeedsAChannelAndADepth) {
  const std::pair<int64_t, int> bad[] = {{0, 100}, {3, 0}, {3, -5}, {0, 0}};
  for (auto [id, limit] : bad) {
    auto r = sched().DeepScan(id, limit);
    ASSERT_FALSE(r) << id << "/" << limit;
    EXPECT_EQ(r.error().message, kDeepNeedsChannel);
  }
  // The refusals left the queue empty.
  EXPECT_TRUE(sched().DeepScan(3, 1));
}

TEST_F(LoopTest, PlansAFreshInstallSoonThenDailyAnHourBeforeTheReport) {
  ASSERT_TRUE(db().SetRaw(ctx(), "last_full_scan_at", ""));
  EditSettings([](model::Settings& s) { s.ReportAt = "22:00"; });
  AddChannel("daily");
  SetListing("daily", Listed(MakeVideos("daily", 1)));
  const TimePoint start = Now();
  Start();
  ASSERT_TRUE(WaitForStatus([&](const json& s) { return s["next_at"] == At(start + 15s); }));
  EXPECT_EQ(sched().Status().IntervalMin, 1440);

  // Not due yet: the timer keeps looking at the clock without running.
  Advance(14s);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(Calls().empty());

  Advance(1s);
  ASSERT_TRUE(WaitForEvent("scan:done", 1));
  auto end = ParseTime(LastFullScanAt());
  ASSERT_TRUE(end);
  // 21:00 in the machine's zone (UTC+7 here), the first one after the run.
  TimePoint want = model::NextClock(*end, 21, 0, kOffset);
  ASSERT_TRUE(WaitForStatus([&](const json& s) { return s["next_at"] == At(want); }));
  EXPECT_EQ(sched().Status().NextAt, want);

  // Saved settings without a daily clock: the period counts from the run.
  EditSettings([](model::Settings& s) {
    s.ReportAt = "";
    s.ScanIntervalMin = 45;
  });
  sched().Replan();
  ASSERT_TRUE(WaitForStatus([&](const json& s) { return s["interval_min"] == 45; }));
  EXPECT_EQ(sched().Status().NextAt, *end + 45min);
  EXPECT_EQ(Events("scan:done").size(), 1u);
}

TEST_F(LoopTest, UnreadableSettingsStopARunBeforeItStarts) {
  AddChannel("waiting");
  SetListing("waiting", Listed(MakeVideos("waiting", 1)));
  SetSettings(Fail("không đọc được cài đặt"));
  Start();
  ASSERT_TRUE(sched().ScanNow(0));
  ASSERT_TRUE(WaitForEvent("scan:error", 1));
  EXPECT_EQ(Events("scan:error").at(0).payload, "không đọc được cài đặt");
  for (auto& e : Events("scan:status")) EXPECT_EQ(e.payload["running"], false);
  EXPECT_TRUE(Events("scan:done").empty());
  EXPECT_TRUE(Calls().empty());

  model::Settings s;
  s.ReportAt = "";
  s.ScanIntervalMin = 100000;
  SetSettings(s);
  ASSERT_TRUE(RunFull());
  EXPECT_EQ(CalledHandles(), std::vector<std::string>{"waiting"});
}

TEST_F(LoopTest, ScanOfAVanishedChannelIsAnEmptyRun) {
  const std::string last_full = LastFullScanAt();
  ASSERT_TRUE(RunChannel(987654));
  EXPECT_EQ(Events("scan:done").at(0).payload,
            json({{"channels", 0}, {"found", 0}, {"new", 0}, {"errors", 0}, {"deep", 0}}));
  EXPECT_EQ(AfterRunCalls(), 1);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(sched().Status().Total, 0);
  EXPECT_EQ(LastFullScanAt(), last_full);
}

TEST_F(LoopTest, OneRequestWaitsDuringARunAndTheNextIsRefused) {
  int64_t id = AddChannel("busy");
  SetListing("busy", Listed(MakeVideos("busy", 1)));
  Gate gate;
  std::atomic<bool> first{true};
  OnList([&](const Context&, const std::string&) {
    if (first.exchange(false)) gate.Arrive();
  });
  Start();
  ASSERT_TRUE(sched().ScanNow(0));
  ASSERT_TRUE(gate.WaitArrived());
  EXPECT_TRUE(sched().Status().Running);
  EXPECT_TRUE(sched().ScanNow(id));
  auto refused = sched().ScanNow(0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kQueueFull);
  auto deep = sched().DeepScan(id, 10);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, kQueueFull);
  gate.Open();
  ASSERT_TRUE(WaitForEvent("scan:done", 2));
  EXPECT_EQ(Calls().size(), 2u);
}

TEST_F(LoopTest, WaitsForTheNetworkBeforeScanning) {
  AddChannel("net");
  SetListing("net", Listed(MakeVideos("net", 1)));
  FailLookups(3);
  ASSERT_TRUE(RunFull());
  EXPECT_EQ(LookupCalls(), 4);
  EXPECT_EQ(Sleeps(), (std::vector<std::chrono::milliseconds>{10s, 10s, 10s}));
  bool waiting_shown = false;
  for (auto& e : Events("scan:status")) waiting_shown |= e.payload["current_handle"] == "(chờ mạng…)";
  EXPECT_TRUE(waiting_shown);
  EXPECT_EQ(Calls().size(), 1u);
  EXPECT_EQ(Events("scan:done").at(0).payload["errors"], 0);
}

TEST_F(LoopTest, GivesUpOnTheNetworkAfterThreeMinutesAndScansAnyway) {
  int64_t id = AddChannel("offline", true, true);
  SetListing("offline", Failed("mất mạng: không phân giải được tiktok.com (máy vừa thức dậy hoặc rớt mạng)"));
  FailLookups(-1);
  ASSERT_TRUE(RunFull());
  // Probes at 0, 10, ..., 180 s, then on; the same before the retry pass.
  EXPECT_EQ(LookupCalls(), 38);
  std::vector<std::chrono::milliseconds> want(18, 10s);
  want.push_back(60s);
  want.insert(want.end(), 18, 10s);
  EXPECT_EQ(Sleeps(), want);
  EXPECT_EQ(CalledHandles(), (std::vector<std::string>{"offline", "offline"}));
  EXPECT_EQ(Events("scan:done").at(0).payload["errors"], 1);
  EXPECT_EQ(GetChannel(id).ConsecutiveErrors, 1);
}

TEST_F(LoopTest, StopCutsARunShort) {
  AddChannel("later", true, true);
  int64_t slow = AddChannel("slow", true, true);  // newest: scanned first
  const std::string last_full = LastFullScanAt();
  std::atomic<bool> cut{false};
  Gate gate;
  gate.Open();  // only the arrival matters here
  OnList([&](const Context& ctx, const std::string& handle) {
    if (handle != "slow") return;
    gate.Arrive();
    // Stands for yt-dlp: it ends when its context is cancelled, with the
    // context's own error.
    cut = !ctx.SleepFor(30s) && ctx.Cancelled();
    SetListing("slow", Failed(ctx.Err().message));
  });
  SetListing("later", Listed(MakeVideos("later", 1)));
  Start();
  ASSERT_TRUE(sched().ScanNow(0));
  ASSERT_TRUE(gate.WaitArrived());
  Stop();

  EXPECT_TRUE(cut);
  EXPECT_EQ(CalledHandles(), std::vector<std::string>{"slow"});
  ASSERT_EQ(Events("scan:done").size(), 1u);
  EXPECT_EQ(Events("scan:done")[0].payload,
            json({{"channels", 2}, {"found", 0}, {"new", 0}, {"errors", 1}, {"deep", 0}}));
  EXPECT_EQ(Events().back().name, "scan:done");
  EXPECT_FALSE(sched().Status().Running);
  EXPECT_EQ(AfterRunCalls(), 0);
  EXPECT_EQ(LastFullScanAt(), last_full);
  // The interrupted attempt is closed, and our own stop is not held
  // against the channel.
  auto logs = Logs(slow);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].Status, "error");
  // A stop of the program reads as a stop, not as a time-out.
  EXPECT_EQ(logs[0].Message, "đã dừng vì chương trình tắt hoặc thao tác bị huỷ (context canceled)");
  EXPECT_EQ(GetChannel(slow).ConsecutiveErrors, 0);
}

TEST_F(LoopTest, FullRunsStoreTheirEndAndPruneOldSnapshots) {
  int64_t id = AddChannel("aged", true, true);
  auto videos = MakeVideos("aged", 2);
  // Snapshots taken 70 days ago are past the 62 days kept.
  ASSERT_TRUE(db().UpsertVideos(ctx(), id, videos, Now() - std::chrono::days(70)));
  SetListing("aged", Listed(videos));
  const std::string last_full = LastFullScanAt();

  ASSERT_TRUE(RunChannel(id));
  EXPECT_TRUE(Events("scan:prune").empty());
  EXPECT_EQ(LastFullScanAt(), last_full);

  Advance(1h);
  ASSERT_TRUE(RunFull());
  ASSERT_EQ(Events("scan:prune").size(), 1u);
  EXPECT_EQ(Events("scan:prune")[0].payload, 2);
  EXPECT_EQ(LastFullScanAt(), FormatLocal(Now(), kOffset));
  // The prune comes before the end of the run.
  auto names = EventNames();
  auto prune = std::find(names.begin(), names.end(), "scan:prune");
  auto done = std::find(prune, names.end(), "scan:done");
  EXPECT_NE(done, names.end());

  // Nothing left to prune: no event.
  ClearRecords();
  ASSERT_TRUE(RunFull());
  EXPECT_TRUE(Events("scan:prune").empty());
}

}  // namespace
}  // namespace velmora::scheduler::testing
