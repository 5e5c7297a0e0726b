#pragma once
// The program on a private test database with a fake Telegram Bot API, a
// movable wall clock for the report and health rules, and a scan scheduler
// that never starts a run by itself: its own clock stands still, and a
// channel listing can be held until the test lets it go. Tests reach the
// private steps of the notification tasks through AppTestPeer.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "support/fake_telegram.h"
#include "support/pg_cluster.h"
#include "support/temp_dir_test.h"

namespace velmora::app {

class AppTestPeer {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  static bool lateReportDue(TimePoint now, int hour, int minute, const std::string& last) {
    return App::lateReportDue(now, hour, minute, last);
  }
  static bool signalLost(TimePoint last_ok, TimePoint now, int interval_min) {
    return App::signalLost(last_ok, now, interval_min);
  }
  static bool attemptedSince(const std::string& text, TimePoint t) { return App::attemptedSince(text, t); }
  static void afterRunReport(App& a, const std::shared_ptr<db::DB>& d) { a.afterRunReport(a.ctx_, d); }
  static void sendReport(App& a, const std::shared_ptr<db::DB>& d) { a.sendReport(a.ctx_, d); }
  static void checkSignal(App& a, const std::shared_ptr<db::DB>& d) { a.checkSignal(a.ctx_, d); }
  static void afterRunHealth(App& a, const std::shared_ptr<db::DB>& d) { a.afterRunHealth(a.ctx_, d); }
  // The lock a whole private-server start holds.
  static std::mutex& pgMu(App& a) { return a.pg_mu_; }
};

namespace testing {

using namespace std::chrono_literals;
using TimePoint = std::chrono::system_clock::time_point;

template <class Pred>
inline bool Eventually(Pred pred, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A point in UTC from its calendar parts.
inline TimePoint UTC(int y, unsigned mo, unsigned d, int h, int mi, int s = 0) {
  using namespace std::chrono;
  return sys_days(year_month_day(year(y), month(mo), day(d))) + hours(h) + minutes(mi) + seconds(s);
}

// Sets TZ for the scope (before any thread of the program runs) and puts
// the old value back afterwards.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    if (const char* v = std::getenv("TZ")) old_ = v;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTZ() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ScopedTZ(const ScopedTZ&) = delete;
  ScopedTZ& operator=(const ScopedTZ&) = delete;

 private:
  std::optional<std::string> old_;
};

class NotifyAppTest : public velmora::testing::TempDirTest {
 protected:
  // Every wall-clock rule of these tests runs seven hours east of UTC,
  // without daylight saving (POSIX form: needs no zone database).
  static constexpr const char* kZone = "ICT-7";

  void SetUp() override {
    TempDirTest::SetUp();
    tz_ = std::make_unique<ScopedTZ>(kZone);
    telegram_ = std::make_unique<velmora::testing::FakeTelegram>();
    api_ = std::make_unique<velmora::testing::ScopedTelegramAPI>(telegram_->BaseURL());
    log_ = std::make_unique<applog::Logger>(config::LogDir(), false);
    ASSERT_TRUE(config::Config{velmora::testing::FreshDatabaseURL("notify")}.Save());

    Options o;
    o.log = log_.get();
    o.now = [this] {
      ++now_calls_;
      return TimePoint(std::chrono::nanoseconds(now_ns_.load()));
    };
    // Nothing ticks unless a test asks for it.
    o.report_tick = 1h;
    o.health_first = 1h;
    o.health_every = 1h;
    o.digest_pause = 1ms;
    // The scheduler's clock never moves, so it starts runs only on request.
    TimePoint frozen = UTC(2026, 3, 1, 0, 0);
    o.scheduler_deps.now = [frozen] { return frozen; };
    o.scheduler_deps.sleep = [](const Context& ctx, std::chrono::milliseconds) { return !ctx.Done(); };
    o.scheduler_deps.lookup = [](const Context&, const std::string&) -> Result<void> { return {}; };
    o.scheduler_deps.list = [this](const Context& ctx, const std::string&, const std::string&, int,
                                   const tiktok::Tools&) {
      std::unique_lock lock(gate_mu_);
      listing_ = true;
      gate_cv_.notify_all();
      gate_cv_.wait(lock, [&] { return gate_open_ || ctx.Done(); });
      listing_ = false;
      return tiktok::ScanResult{};
    };
    Configure(o);
    app_ = std::make_unique<App>(std::move(o));
    app_->SetEventSink([this](std::string_view name, const nlohmann::json&) {
      std::lock_guard lock(ev_mu_);
      if (name == "db:ready") ready_ = true;
      if (name == "scan:done") ++scans_done_;
      ev_cv_.notify_all();
    });
    app_->startup();
    {
      std::unique_lock lock(ev_mu_);
      ASSERT_TRUE(ev_cv_.wait_for(lock, 60s, [&] { return ready_; }));
    }
    auto d = app_->getDB();
    ASSERT_TRUE(d);
    db_ = *d;
    SetRaw("telegram_token", "123456:TEST-token");
    SetRaw("telegram_chat_id", "-1001");
  }

  void TearDown() override {
    OpenGate();
    app_->shutdown();
    app_.reset();
    db_.reset();
    api_.reset();
    telegram_.reset();
    tz_.reset();
    TempDirTest::TearDown();
  }

  // Shorter clocks and the like, before the program starts.
  virtual void Configure(Options&) {}

  void SetNow(TimePoint t) {
    now_ns_ = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  }
  TimePoint Now() const { return TimePoint(std::chrono::nanoseconds(now_ns_.load())); }
  // Waits until the program has read the wall clock `n` more times: with
  // only the report clock ticking, that many of its ticks have looked at
  // the time (a tick in daily mode reads it once).
  bool WaitClockReads(int n) {
    int64_t target = now_calls_.load() + n;
    return Eventually([&] { return now_calls_.load() >= target; }, 30s);
  }

  void SetRaw(const std::string& key, const std::string& value) {
    ASSERT_TRUE(db_->SetRaw(Context(), key, value)) << key;
  }
  std::string GetRaw(const std::string& key) {
    auto v = db_->GetRaw(Context(), key);
    EXPECT_TRUE(v) << key;
    return v ? *v : std::string();
  }

  // Channel listings wait until the gate opens.
  void CloseGate() {
    std::lock_guard lock(gate_mu_);
    gate_open_ = false;
  }
  void OpenGate() {
    std::lock_guard lock(gate_mu_);
    gate_open_ = true;
    gate_cv_.notify_all();
  }
  bool WaitListing() {
    std::unique_lock lock(gate_mu_);
    return gate_cv_.wait_for(lock, 30s, [&] { return listing_; });
  }
  int ScansDone() {
    std::lock_guard lock(ev_mu_);
    return scans_done_;
  }
  bool WaitScansDone(int n) {
    std::unique_lock lock(ev_mu_);
    return ev_cv_.wait_for(lock, 30s, [&] { return scans_done_ >= n; });
  }

  // The texts of the sendMessage calls so far, with their chats.
  struct Message {
    std::string chat;
    std::string text;
  };
  std::vector<Message> Messages() const {
    std::vector<Message> out;
    for (const auto& r : telegram_->Calls("sendMessage")) {
      nlohmann::json j = r.Json();
      out.push_back({j.value("chat_id", ""), j.value("text", "")});
    }
    return out;
  }

  // The application log so far.
  std::string LogText() const {
    std::ifstream in(log_->File());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::unique_ptr<ScopedTZ> tz_;
  std::unique_ptr<velmora::testing::FakeTelegram> telegram_;
  std::unique_ptr<velmora::testing::ScopedTelegramAPI> api_;
  std::unique_ptr<applog::Logger> log_;
  std::unique_ptr<App> app_;
  std::shared_ptr<db::DB> db_;
  std::atomic<int64_t> now_calls_{0};
  std::atomic<int64_t> now_ns_{
      std::chrono::duration_cast<std::chrono::nanoseconds>(UTC(2026, 3, 5, 3, 0).time_since_epoch()).count()};

  std::mutex gate_mu_;
  std::condition_variable gate_cv_;
  bool gate_open_ = true;
  bool listing_ = false;

  std::mutex ev_mu_;
  std::condition_variable ev_cv_;
  bool ready_ = false;
  int scans_done_ = 0;
};

}  // namespace testing
}  // namespace velmora::app
