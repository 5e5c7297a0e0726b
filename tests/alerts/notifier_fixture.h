#pragma once
// A notifications service on a fresh test database with a fake Telegram Bot
// API, a movable wall clock for the report and health rules and a switch
// that says whether a scan run is under way. The report clock and the
// health monitor run (on long ticks unless a test shortens them); the steps
// the scan scheduler would call are called by the tests.
#include <atomic>
#include <chrono>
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
#include <nlohmann/json.hpp>

#include "alerts/notifier.h"
#include "applog/applog.h"
#include "config/config.h"
#include "db/db.h"
#include "support/fake_telegram.h"
#include "support/pg_cluster.h"
#include "support/temp_dir_test.h"

namespace velmora::alerts::testing {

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

// Sets TZ for the scope (before any thread of the service runs) and puts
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

class NotifierTest : public velmora::testing::TempDirTest {
 protected:
  // Every wall-clock rule of these tests runs seven hours east of UTC,
  // without daylight saving (POSIX form: needs no zone database).
  static constexpr const char* kZone = "ICT-7";

  void SetUp() override {
    TempDirTest::SetUp();
    tz_ = std::make_unique<ScopedTZ>(kZone);
    log_ = std::make_unique<applog::Logger>(config::LogDir(), false);
    auto connected = db::DB::Connect(Context(), velmora::testing::FreshDatabaseURL("alerts"));
    ASSERT_TRUE(connected) << connected.error().message;
    db_ = std::move(*connected);
    ASSERT_TRUE(db_->Migrate(Context()));

    Options o;
    o.log = log_.get();
    o.now = [this] {
      ++now_calls_;
      return TimePoint(std::chrono::nanoseconds(now_ns_.load()));
    };
    o.scanning = [this] { return scanning_.load(); };
    o.telegram.api_base = telegram_.BaseURL();
    // Nothing ticks unless a test asks for it.
    o.report_tick = 1h;
    o.health_first = 1h;
    o.health_every = 1h;
    o.digest_pause = 1ms;
    Configure(o);
    std::weak_ptr<db::DB> weak = db_;
    notifier_ = std::make_unique<Notifier>(
        db_,
        [weak]() -> Result<model::Settings> {
          auto d = weak.lock();
          if (!d) return Fail("chưa kết nối được cơ sở dữ liệu");
          return d->GetSettings(Context());
        },
        [this](std::string_view name, const nlohmann::json&) {
          std::lock_guard lock(ev_mu_);
          events_.emplace_back(name);
        },
        std::move(o));
    notifier_->Start(ctx_);
    SetRaw("telegram_token", "123456:TEST-token");
    SetRaw("telegram_chat_id", "-1001");
  }

  void TearDown() override {
    if (notifier_) notifier_->Stop();
    notifier_.reset();
    if (db_) db_->Close();
    db_.reset();
    tz_.reset();
    TempDirTest::TearDown();
  }

  // Shorter clocks and the like, before the service starts.
  virtual void Configure(Options&) {}

  void SetNow(TimePoint t) {
    now_ns_ = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  }
  TimePoint Now() const { return TimePoint(std::chrono::nanoseconds(now_ns_.load())); }
  // Waits until the service has read the wall clock `n` more times: with
  // only the report clock ticking, that many of its ticks have looked at
  // the time (a tick in daily mode reads it once).
  bool WaitClockReads(int n) {
    int64_t target = now_calls_.load() + n;
    return Eventually([&] { return now_calls_.load() >= target; }, 30s);
  }
  // A scan run starts or ends, as the scheduler's status would say.
  void SetScanning(bool on) { scanning_ = on; }

  void SetRaw(const std::string& key, const std::string& value) {
    ASSERT_TRUE(db_->SetRaw(Context(), key, value)) << key;
  }
  std::string GetRaw(const std::string& key) {
    auto v = db_->GetRaw(Context(), key);
    EXPECT_TRUE(v) << key;
    return v ? *v : std::string();
  }

  // One stored alert waiting for Telegram: a 250,000-view video of channel
  // "abc" posted ten hours ago, fired by the seeded rules. Its id, 0 when
  // it did not fire.
  int64_t FireAlert(const std::string& caption,
                    const std::string& url = "https://www.tiktok.com/@abc/video/7312345678901234567") {
    auto ch = db_->AddChannel(Context(), "abc", "Kênh ABC");
    EXPECT_TRUE(ch);
    if (!ch) return 0;
    model::VideoIn v;
    v.TikTokID = "7312345678901234567";
    v.URL = url;
    v.Caption = caption;
    v.PostedAt = std::chrono::system_clock::now() - 10h;
    v.Views = 250000;
    v.Likes = 9000;
    EXPECT_TRUE(db_->UpsertVideos(Context(), ch->id, {v}, std::chrono::system_clock::now()));
    auto fired = db_->FireAlertsForChannel(Context(), ch->id);
    EXPECT_FALSE(fired.error);
    // A new alert fired again at once is listed twice.
    EXPECT_FALSE(fired.ids.empty());
    return fired.ids.empty() ? 0 : fired.ids[0];
  }

  // The texts of the sendMessage calls so far, with their chats.
  struct Message {
    std::string chat;
    std::string text;
  };
  std::vector<Message> Messages() const {
    std::vector<Message> out;
    for (const auto& r : telegram_.Calls("sendMessage")) {
      nlohmann::json j = r.Json();
      out.push_back({j.value("chat_id", ""), j.value("text", "")});
    }
    return out;
  }

  // The service's log so far.
  std::string LogText() const {
    std::ifstream in(log_->File());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  Context ctx_;
  std::unique_ptr<ScopedTZ> tz_;
  velmora::testing::FakeTelegram telegram_;
  std::unique_ptr<applog::Logger> log_;
  std::shared_ptr<db::DB> db_;
  std::unique_ptr<Notifier> notifier_;
  std::atomic<int64_t> now_calls_{0};
  std::atomic<int64_t> now_ns_{
      std::chrono::duration_cast<std::chrono::nanoseconds>(UTC(2026, 3, 5, 3, 0).time_since_epoch()).count()};
  std::atomic<bool> scanning_{false};
  std::mutex ev_mu_;
  std::vector<std::string> events_;
};

}  // namespace velmora::alerts::testing
