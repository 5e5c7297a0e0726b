// The health monitor: a lost signal is told once per outage and only when
// runs were attempted, the recovery once, and a channel once per failing
// streak at its second error; everything goes to the admin chat, and
// nothing at all happens while health messages are off.
#include <string>

#include <fmt/format.h>

#include "alerts/clock.h"
#include "base/timefmt.h"
#include "notify/display_zone.h"
#include "notify/format.h"
#include "notifier_fixture.h"

namespace velmora::alerts::testing {
namespace {

using velmora::testing::FakeTelegram;

TEST(HealthRules, SignalLostAfterIntervalPlusAnHour) {
  const TimePoint last = UTC(2026, 3, 5, 1, 0);
  struct Case {
    std::chrono::minutes since;
    int interval;
    bool lost;
  };
  const Case cases[] = {
      {95min, 30, true},     // the default interval: more than 90 minutes
      {90min, 30, false},    // exactly the limit is not more
      {91min, 30, true},     //
      {25h, 1440, false},    // daily mode: more than 25 hours
      {25h + 1min, 1440, true},
      {66min, 3, true},      // intervals below 5 count as 5
      {65min, 3, false},
      {125min, 60, true},
      {120min, 60, false},
      {-10min, 30, false},   // a last success in the future is no outage
  };
  for (const auto& c : cases) {
    EXPECT_EQ(signalLost(last, last + c.since, c.interval), c.lost)
        << c.since.count() << " min, interval " << c.interval;
  }
}

TEST(HealthRules, AttemptedSinceNeedsAnRFC3339TimeStrictlyAfter) {
  const TimePoint t = UTC(2026, 3, 5, 1, 0);
  struct Case {
    std::string text;
    bool attempted;
  };
  const Case cases[] = {
      {"2026-03-05T01:00:01Z", true},
      {"2026-03-05T08:00:01+07:00", true},  // the scheduler writes local time
      {"2026-03-05T01:00:00.000001Z", true},
      {"2026-03-05T01:00:00Z", false},  // not strictly after
      {"2026-03-05T07:59:59+07:00", false},
      {"", false},
      {"hôm qua", false},
      {"2026-03-05 08:30:00", false},  // no zone, no "T": not RFC 3339
      {"2026-03-05T08:30:00", false},
  };
  for (const auto& c : cases) EXPECT_EQ(attemptedSince(c.text, t), c.attempted) << c.text;
}

class HealthTest : public NotifierTest {
 protected:
  void SetUp() override {
    NotifierTest::SetUp();
    if (HasFatalFailure()) return;
    // Interval mode with the default 30 minutes (a new database has the
    // daily clock at 22:00).
    SetRaw("report_at", "");
  }
  // A channel scanned successfully just now: the last success.
  TimePoint AddOKScan(const std::string& handle = "okchan") {
    auto ch = db_->AddChannel(Context(), handle, "");
    EXPECT_TRUE(ch);
    auto log = db_->StartScanLog(Context(), ch->id, handle);
    EXPECT_TRUE(log);
    EXPECT_TRUE(db_->FinishScanLog(Context(), *log, 3, 0, "ok", ""));
    auto last = db_->LastOKScanAt(Context());
    EXPECT_TRUE(last && *last);
    return (last && *last) ? **last : TimePoint();
  }
  // An outage the monitor must report: the last success 95 minutes ago
  // with the default 30-minute interval, and a full run tried after it.
  TimePoint Outage() {
    TimePoint last = AddOKScan();
    SetRaw("last_full_scan_at", LocalRFC3339(last + 10min));
    SetNow(last + 95min);
    return last;
  }
  int64_t FailingChannel(const std::string& handle, int errors, const std::string& error) {
    auto ch = db_->AddChannel(Context(), handle, "");
    EXPECT_TRUE(ch);
    for (int i = 0; i < errors; ++i) EXPECT_TRUE(db_->ChannelScanFailed(Context(), ch->id, error));
    return ch->id;
  }
  model::Channel Channel(int64_t id) {
    auto ch = db_->GetChannel(Context(), id);
    EXPECT_TRUE(ch);
    return ch ? *ch : model::Channel();
  }
  void CheckSignal() { notifier_->checkSignal(ctx_); }
  void AfterRun() { notifier_->afterRunHealth(ctx_); }

  static std::string LostText(TimePoint last, double hours) {
    return fmt::format(
        "📡 <b>Velmora mất tín hiệu</b>\nLần quét kênh thành công gần nhất: {} (đã {}).\n"
        "Thường do mất mạng, TikTok chặn tạm hoặc yt-dlp lỗi — app vẫn tự thử lại theo lịch.\n"
        "Xem trang <b>Nhật ký</b> trong app hoặc thư mục DU_LIEU\\NHAT_KY.",
        notify::DisplayTime(last), notify::AgeText(hours));
  }
};

TEST_F(HealthTest, SignalLostIsToldOncePerOutage) {
  TimePoint last = Outage();
  CheckSignal();
  auto sent = Messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].chat, "-1001");  // no admin chat: the main chat
  EXPECT_EQ(sent[0].text, LostText(last, 95.0 / 60));
  EXPECT_NE(sent[0].text.find("DU_LIEU\\NHAT_KY."), std::string::npos);
  EXPECT_NE(LogText().find(fmt::format("giám sát: mất tín hiệu — lần quét kênh thành công gần nhất {} (1.6 giờ trước)",
                                       notify::DisplayTime(last))),
            std::string::npos);
  // The marker names the outage's last success, in UTC.
  std::string key = GetRaw("health_signal_alerted");
  EXPECT_TRUE(key.ends_with("Z")) << key;
  auto parsed = ParseTime(key);
  ASSERT_TRUE(parsed) << key;
  EXPECT_EQ(*parsed, std::chrono::floor<std::chrono::microseconds>(last));

  // Thirty minutes later the same outage goes on: nothing new.
  SetNow(Now() + 30min);
  CheckSignal();
  EXPECT_EQ(Messages().size(), 1u);
}

TEST_F(HealthTest, SilenceWithoutAttemptedRunsIsNoFault) {
  TimePoint last = AddOKScan();
  SetNow(last + 3h);
  // Never a full run, one before the last success, and an unreadable value.
  for (std::string full : {std::string(), LocalRFC3339(last - 1h), std::string("hôm qua")}) {
    SetRaw("last_full_scan_at", full);
    CheckSignal();
    EXPECT_EQ(Messages().size(), 0u) << full;
  }
  EXPECT_EQ(GetRaw("health_signal_alerted"), "");
}

TEST_F(HealthTest, NoMessageWithinTheAllowedSilence) {
  TimePoint last = Outage();
  SetNow(last + 90min);
  CheckSignal();
  // Daily mode allows 25 hours.
  SetRaw("report_at", "08:00");
  SetNow(last + 20h);
  CheckSignal();
  EXPECT_EQ(Messages().size(), 0u);
  SetNow(last + 25h + 1min);
  CheckSignal();
  EXPECT_EQ(Messages().size(), 1u);
}

TEST_F(HealthTest, NoMessageWhileAScanRuns) {
  Outage();
  SetScanning(true);
  CheckSignal();
  EXPECT_EQ(Messages().size(), 0u);
  EXPECT_EQ(GetRaw("health_signal_alerted"), "");
}

TEST_F(HealthTest, UndeliveredMessageIsTriedAgain) {
  TimePoint last = Outage();
  telegram_.Script({FakeTelegram::Refuse(400, "Bad Request: chat not found")});
  CheckSignal();
  EXPECT_GE(Messages().size(), 1u);
  EXPECT_EQ(GetRaw("health_signal_alerted"), "");
  EXPECT_NE(LogText().find("giám sát: gửi Telegram lỗi: "), std::string::npos);

  size_t before = Messages().size();
  CheckSignal();
  EXPECT_EQ(Messages().size(), before + 1);
  EXPECT_EQ(ParseTime(GetRaw("health_signal_alerted")), std::chrono::floor<std::chrono::microseconds>(last));
}

TEST_F(HealthTest, MessagesGoToTheAdminChatOrElseTheMainChat) {
  Outage();
  struct Case {
    std::string admin;
    std::string chat;
  };
  const Case cases[] = {{"", "-1001"}, {"  -2002 ", "-2002"}, {"   ", "-1001"}};
  for (const auto& c : cases) {
    SetRaw("telegram_admin_chat_id", c.admin);
    SetRaw("health_signal_alerted", "");
    size_t before = Messages().size();
    CheckSignal();
    auto sent = Messages();
    ASSERT_EQ(sent.size(), before + 1) << "admin '" << c.admin << "'";
    EXPECT_EQ(sent.back().chat, c.chat) << "admin '" << c.admin << "'";
  }
}

TEST_F(HealthTest, NotConfiguredSendsAndStoresNothing) {
  Outage();
  SetRaw("telegram_token", "");
  CheckSignal();
  EXPECT_EQ(telegram_.Count(), 0u);
  EXPECT_EQ(GetRaw("health_signal_alerted"), "");
}

TEST_F(HealthTest, RecoveryIsToldOnceAfterASuccess) {
  TimePoint first = AddOKScan("first");
  // An outage was reported for this very success: no scan has worked since.
  SetRaw("health_signal_alerted", UTCKey(first));
  AfterRun();
  EXPECT_EQ(Messages().size(), 0u);
  EXPECT_EQ(GetRaw("health_signal_alerted"), UTCKey(first));

  TimePoint last = AddOKScan("second");
  AfterRun();
  auto sent = Messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].text, fmt::format("✅ <b>Velmora quét lại bình thường</b> — lần quét thành công lúc {}.",
                                      notify::DisplayTime(last)));
  EXPECT_EQ(GetRaw("health_signal_alerted"), "");
  AfterRun();
  EXPECT_EQ(Messages().size(), 1u);
}

TEST_F(HealthTest, ChannelIsListedOncePerStreakAtItsSecondError) {
  // 200 characters with white space around: cut to 160 and "…", then
  // escaped.
  std::string long_error = "  <";
  for (int i = 0; i < 199; ++i) long_error += "ạ";
  long_error += " \n";
  std::string cut = "&lt;";
  for (int i = 0; i < 159; ++i) cut += "ạ";
  cut += "…";

  int64_t a = FailingChannel("a<b", 2, long_error);
  FailingChannel("one", 1, "lỗi");
  FailingChannel("three", 3, "lỗi");
  int64_t off = FailingChannel("off", 2, "lỗi");
  ASSERT_TRUE(db_->SetChannelEnabled(Context(), off, false));
  int64_t e = FailingChannel("e&f", 2, "ERROR: \"private\" > 1");

  const std::string tail =
      "\nApp vẫn tự thử lại các lượt sau. Kênh đổi tên, bị xóa hoặc để riêng tư thì vào trang <b>Kênh</b> kiểm tra.";
  AfterRun();
  auto sent = Messages();
  ASSERT_EQ(sent.size(), 1u);
  // Newest channel first, as the channel list has them.
  EXPECT_EQ(sent[0].text, "⚠ <b>Kênh lỗi 2 lượt liền</b>\n• @e&amp;f: <i>ERROR: &quot;private&quot; &gt; 1</i>\n"
                          "• @a&lt;b: <i>" + cut + "</i>" + tail);
  EXPECT_NE(LogText().find("giám sát: 2 kênh lỗi 2 lượt liền"), std::string::npos);
  model::Channel ca = Channel(a);
  ASSERT_TRUE(ca.LastScanAt);
  EXPECT_EQ(ParseTime(GetRaw(fmt::format("health_ch_{}", a))), ca.LastScanAt);
  EXPECT_NE(GetRaw(fmt::format("health_ch_{}", e)), "");
  EXPECT_EQ(GetRaw(fmt::format("health_ch_{}", off)), "");

  // Same streak: nothing again; the third error is not listed either.
  AfterRun();
  ASSERT_TRUE(db_->ChannelScanFailed(Context(), a, "lỗi"));
  AfterRun();
  EXPECT_EQ(Messages().size(), 1u);

  // A success ends the streak; the next one is listed anew.
  ASSERT_TRUE(db_->ChannelScanned(Context(), a, "", "", true));
  ASSERT_TRUE(db_->ChannelScanFailed(Context(), a, "lỗi mới"));
  ASSERT_TRUE(db_->ChannelScanFailed(Context(), a, "lỗi <mới>"));
  AfterRun();
  sent = Messages();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].text, "⚠ <b>Kênh lỗi 2 lượt liền</b>\n• @a&lt;b: <i>lỗi &lt;mới&gt;</i>" + tail);
}

TEST_F(HealthTest, UndeliveredChannelMessageStoresNothing) {
  int64_t a = FailingChannel("kenh", 2, "lỗi");
  telegram_.SetDefault(FakeTelegram::Refuse(403, "Forbidden: bot was blocked by the user"));
  AfterRun();
  EXPECT_GE(Messages().size(), 1u);
  EXPECT_EQ(GetRaw(fmt::format("health_ch_{}", a)), "");
}

TEST_F(HealthTest, HealthOffExaminesNothing) {
  TimePoint last = Outage();
  SetRaw("health_signal_alerted", UTCKey(last - 5h));  // an old outage: recovery due
  int64_t a = FailingChannel("kenh", 2, "lỗi");
  SetRaw("health_alerts", "false");
  CheckSignal();
  AfterRun();
  EXPECT_EQ(telegram_.Count(), 0u);
  EXPECT_EQ(GetRaw("health_signal_alerted"), UTCKey(last - 5h));
  EXPECT_EQ(GetRaw(fmt::format("health_ch_{}", a)), "");
}

class HealthTaskTest : public HealthTest {
 protected:
  void Configure(Options& o) override {
    o.health_first = 10ms;
    o.health_every = 10ms;
  }
};

TEST_F(HealthTaskTest, PeriodicCheckReportsTheOutageOnce) {
  Outage();
  ASSERT_TRUE(Eventually([&] { return !GetRaw("health_signal_alerted").empty(); }, 10s));
  // Many more checks run meanwhile; the marker keeps them quiet.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(Messages().size(), 1u);
}

}  // namespace
}  // namespace velmora::alerts::testing
