// The hook worker against the real test database: queue order, stored
// results and events, wake-ups and the timer, a stop in the middle of an
// extraction, settings, and the real extraction through the fake yt-dlp.
#include "hook/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/hook_fixture.h"
#include "support/locations.h"

namespace velmora::hook {
namespace {

using namespace std::chrono_literals;

// The tests share one rhythm: queue videos, start a worker with a scripted extractor, wait for its
// events, stop it, then read the rows. The worker reports through Recorder, whose event list is
// shared with the waiting test and so is touched only under mu_.
class WorkerTest : public db::testing::StoreTest {
 protected:
  struct Event {
    std::string name;
    nlohmann::json payload;
  };
  // The defaulted comparison covers all five fields, so one expectation also proves that the
  // columns meant to stay empty are empty.
  struct HookRow {
    std::string status, text, source, label;
    int tries = 0;
    bool operator==(const HookRow&) const = default;
  };

  // The suite's handle, not owned: the worker only borrows it here.
  static std::shared_ptr<db::DB> SharedDB() {
    // The deleter does nothing, so releasing the last copy leaves the suite's handle open for
    // later use.
    return std::shared_ptr<db::DB>(&db(), [](db::DB*) {});
  }

  // The returned function keeps a pointer to the fixture, so a worker holding it must be gone
  // before the fixture is. Tests ensure this by making the worker a local variable.
  Emitter Recorder() {
    return [this](std::string_view name, const nlohmann::json& payload) {
      {
        // The inner block releases the lock before the notification, so a woken waiter does not at
        // once block on the same mutex.
        std::lock_guard lock(mu_);
        // The name is copied because a string_view may point at text that ends with the call.
        events_.push_back({std::string(name), payload});
      }
      cv_.notify_all();
    };
  }
  // Waits (up to 60 s) until `n` events arrived; returns them all.
  std::vector<Event> WaitEvents(size_t n) {
    std::unique_lock lock(mu_);
    // The count runs from the start of the test, as the list is never cleared: a second worker's
    // first event is waited for as 2. On a timeout the shorter list is returned, so callers must
    // check its size or the stored row.
    cv_.wait_for(lock, 60s, [&] { return events_.size() >= n; });
    return events_;
  }
  std::vector<Event> Events() {
    std::lock_guard lock(mu_);
    return events_;
  }

  // A queued video with its own link, "https://example.invalid/v/<id>".
  int64_t Queued(int64_t channel, const std::string& hook_status = "pending") {
    int64_t id = Video(channel, {.hook_status = hook_status});
    // The link contains the row's id, which is known only after the insert, hence the separate
    // update.
    Sql("UPDATE videos SET url = $1 WHERE id = $2", Url(id), id);
    return id;
  }
  static std::string Url(int64_t id) { return "https://example.invalid/v/" + std::to_string(id); }

  HookRow Row(int64_t id) {
    auto r = Sql("SELECT hook_status, hook_text, hook_source, hook_label, hook_tries FROM videos WHERE id = $1", id);
    // A missing row reads as all empty with 0 tries, which no expectation for a processed video
    // matches.
    if (r.empty()) return {};
    return {r.Text(0, 0), r.Text(0, 1), r.Text(0, 2), r.Text(0, 3), r.Int32(0, 4)};
  }

  static SettingsReader Settings(double hook_seconds = 4.5) {
    // Each call builds fresh default settings and changes just the hook length.
    return [hook_seconds]() -> velmora::Result<model::Settings> {
      model::Settings s;
      s.HookSeconds = hook_seconds;
      return s;
    };
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

// The expected order differs from the insertion order: the alerted video goes first although it is
// neither oldest nor newest, then the newest, then the older one.
TEST_F(WorkerTest, DrainsAlertedVideosFirstThenNewestAndStoresEachResult) {
  int64_t ch = Channel("bepnhaminh");
  int64_t older = Queued(ch);
  int64_t alerted = Queued(ch);
  Alert(alerted);
  int64_t newest = Queued(ch);
  // Status "none" means not queued. Its link is missing from the results below, so extracting it
  // would make at() throw.
  int64_t untouched = Queued(ch, "none");

  std::map<std::string, Result> results{
      {Url(older), {.Status = "ok", .Text = "xin chào", .Source = "asr", .Label = "Khác"}},
      {Url(alerted), {.Status = "music", .Source = "whisper"}},
      {Url(newest), {.Status = "fail", .Error = "tải audio: TikTok từ chối (403) — chờ lượt sau"}},
  };
  std::mutex seen_mu;
  std::vector<std::string> seen;
  Extractor fake = [&](const Context&, const std::string& url, double, const tiktok::Tools&) {
    std::lock_guard lock(seen_mu);
    seen.push_back(url);
    return results.at(url);
  };

  // The hour-long timer is far beyond the 60 s wait, so this drain has to come from Start itself.
  Worker w(SharedDB(), Settings(), Recorder(), fake, 1h);
  w.Start(ctx());
  auto events = WaitEvents(3);
  w.Stop();

  // Read without seen_mu, so this must stay after Stop, when the extractor no longer runs.
  EXPECT_EQ(seen, (std::vector<std::string>{Url(alerted), Url(newest), Url(older)}));
  EXPECT_EQ(Row(older), (HookRow{"ok", "xin chào", "asr", "Khác", 1}));
  EXPECT_EQ(Row(alerted), (HookRow{"music", "", "whisper", "", 1}));
  // A failure's reason takes the text's place.
  EXPECT_EQ(Row(newest), (HookRow{"fail", "tải audio: TikTok từ chối (403) — chờ lượt sau", "", "", 1}));
  EXPECT_EQ(Row(untouched).status, "none");

  ASSERT_EQ(events.size(), 3u);
  const int64_t order[] = {alerted, newest, older};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i].name, "hook:done");
    auto fresh = db().GetVideo(ctx(), order[i]);
    ASSERT_TRUE(fresh) << fresh.error().message;
    // The payload must equal the video as read back from the database, so an event carries the
    // stored state, in processing order.
    EXPECT_EQ(events[i].payload, nlohmann::json(*fresh));
  }
}

TEST_F(WorkerTest, RedoesWorkCutShortByTheLastStop) {
  int64_t ch = Channel("bepnhaminh");
  // A row still marked "running" when a worker starts is left from an earlier stop. Start must
  // treat it as queued, although no other process will ever finish it.
  int64_t cut_short = Queued(ch, "running");
  Extractor fake = [](const Context&, const std::string&, double, const tiktok::Tools&) {
    return Result{.Status = "ok", .Text = "làm lại", .Source = "asr", .Label = "Khác"};
  };
  Worker w(SharedDB(), Settings(), Recorder(), fake, 1h);
  w.Start(ctx());
  WaitEvents(1);
  w.Stop();
  EXPECT_EQ(Row(cut_short), (HookRow{"ok", "làm lại", "asr", "Khác", 1}));
}

TEST_F(WorkerTest, WakesOnRequestAndOnItsTimer) {
  int64_t ch = Channel("bepnhaminh");
  Extractor fake = [](const Context&, const std::string&, double, const tiktok::Tools&) {
    return Result{.Status = "music", .Source = "whisper"};
  };

  // A wake drains at once, long before the hour-long timer.
  {
    Worker w(SharedDB(), Settings(), Recorder(), fake, 1h);
    w.Start(ctx());
    // Created outside the queue and enqueued after Start, so the video arrives while the worker is
    // already up.
    int64_t v = Queued(ch, "none");
    ASSERT_TRUE(db().EnqueueHook(ctx(), v, true));
    w.Wake();
    w.Wake();  // a second wake while one is pending is dropped, not blocking
    ASSERT_EQ(WaitEvents(1).size(), 1u);
    w.Stop();
    EXPECT_EQ(Row(v).status, "music");
  }
  // Without a wake the timer finds the queued video.
  {
    Worker w(SharedDB(), Settings(), Recorder(), fake, 100ms);
    w.Start(ctx());
    int64_t v = Queued(ch, "none");
    ASSERT_TRUE(db().EnqueueHook(ctx(), v, true));
    // Two, because the first block's event is still in the list.
    ASSERT_EQ(WaitEvents(2).size(), 2u);
    w.Stop();
    EXPECT_EQ(Row(v).status, "music");
  }
}

TEST_F(WorkerTest, StopDuringAnExtractionPutsTheVideoBackInTheQueue) {
  int64_t ch = Channel("bepnhaminh");
  int64_t v = Queued(ch);
  std::atomic<bool> started = false;
  Extractor slow = [&](const Context& c, const std::string&, double, const tiktok::Tools&) {
    // Tells the test that the extraction is under way; stopping earlier would only test a worker
    // that had not begun.
    started = true;
    c.SleepFor(60s);  // ends early when the worker stops
    // A stopped extraction still returns a failure. The worker must discard it: the row goes back
    // to "pending" with no text and 0 tries, and no event is sent.
    return Result{.Status = "fail", .Error = "whisper: đã dừng vì chương trình tắt hoặc thao tác bị huỷ (context canceled)"};
  };
  Worker w(SharedDB(), Settings(), Recorder(), slow, 1h);
  w.Start(ctx());
  // Polls for at most 30 s (3000 rounds of 10 ms), so a worker that never begins fails the test
  // and does not hang it.
  for (int i = 0; i < 3000 && !started; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(started);
  w.Stop();

  EXPECT_EQ(Row(v), (HookRow{"pending", "", "", "", 0}));
  EXPECT_TRUE(Events().empty());
}

TEST_F(WorkerTest, HookLengthComesFromTheSettingsOrFallsBack) {
  int64_t ch = Channel("bepnhaminh");
  std::mutex mu;
  std::vector<double> lengths;
  Extractor fake = [&](const Context&, const std::string&, double seconds, const tiktok::Tools&) {
    std::lock_guard lock(mu);
    lengths.push_back(seconds);
    return Result{.Status = "music", .Source = "whisper"};
  };
  SettingsReader broken = []() -> velmora::Result<model::Settings> { return Fail("mất kết nối"); };

  // Each video is queued just before its own worker starts, so each worker records exactly one
  // length.
  Queued(ch);
  {
    Worker w(SharedDB(), Settings(7), Recorder(), fake, 1h);
    w.Start(ctx());
    WaitEvents(1);
    w.Stop();
  }
  Queued(ch);
  {
    Worker w(SharedDB(), broken, Recorder(), fake, 1h);
    w.Start(ctx());
    WaitEvents(2);
    w.Stop();
  }
  // The first worker passes on the 7 from the settings; the second cannot read them and still
  // extracts, with 4.5 seconds.
  EXPECT_EQ(lengths, (std::vector<double>{7, 4.5}));
}

TEST_F(WorkerTest, ADatabaseErrorEndsTheDrainQuietly) {
  std::atomic<int> calls = 0;
  Extractor fake = [&](const Context&, const std::string&, double, const tiktok::Tools&) {
    ++calls;
    return Result{.Status = "music", .Source = "whisper"};
  };
  std::shared_ptr<db::DB> closed = ClosedDB();
  ASSERT_TRUE(closed);
  Worker w(closed, Settings(), Recorder(), fake, 20ms);
  w.Start(ctx());
  w.Wake();
  // Five timer periods, so the first drain, the wake and several timer drains all meet the closed
  // database. None may reach the extractor or send an event.
  std::this_thread::sleep_for(100ms);
  w.Stop();
  EXPECT_EQ(calls.load(), 0);
  EXPECT_TRUE(Events().empty());
}

TEST_F(WorkerTest, DefaultExtractionReadsTheSubtitlesThroughTheConfiguredYtDlp) {
  namespace fs = std::filesystem;
  std::string yt_dlp = TempPath(velmora::testing::ToolFile("yt-dlp"));
  velmora::testing::InstallFakeTool(yt_dlp, "fake-yt-dlp");
  SettingsReader settings = [yt_dlp]() -> velmora::Result<model::Settings> {
    model::Settings s;
    s.YtDlpPath = yt_dlp;
    return s;
  };
  int64_t v = Queued(Channel("bepnhaminh"));
  // A null extractor selects the built-in one, so this test runs the real path from settings to
  // stored row, with only the yt-dlp program replaced.
  Worker w(SharedDB(), settings, Recorder(), nullptr, 1h);
  w.Start(ctx());
  WaitEvents(1);
  w.Stop();
  EXPECT_EQ(Row(v), (HookRow{"ok", "Đừng vứt vỏ chuối đi nha mấy bà ơi", "asr", "Ra lệnh / cấm đoán", 1}));
}

}  // namespace
}  // namespace velmora::hook
