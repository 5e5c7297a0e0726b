// The daily report clock: report_at chooses between a daily report (the
// digest, or a short report on a quiet day) and a digest after every scan
// run; a report due while a scan runs, or missed while the program was
// closed, goes out at the end of the next run.
#include <string>

#include <fmt/format.h>

#include "base/timefmt.h"
#include "notifier_fixture.h"

namespace velmora::alerts::testing {
namespace {

using velmora::testing::FakeTelegram;

// Wall-clock time in the tests' zone (seven hours east of UTC).
TimePoint Local(unsigned day, int h, int m, int s = 0) { return UTC(2026, 3, day, h, m, s) - 7h; }

const std::string kQuiet =
    "\nKhông có video nào trúng luật trending kể từ báo cáo trước. Velmora vẫn đang theo dõi.";

TEST(ReportRules, LateReportDueAfterTodaysSlotUntilAReportAtOrAfterIt) {
  ScopedTZ zone("ICT-7");
  struct Case {
    TimePoint now;
    int hour, minute;
    std::string last;
    bool due;
  };
  const Case cases[] = {
      {Local(5, 10, 0), 8, 0, "", true},
      {Local(5, 10, 0), 8, 0, "không rõ", true},
      {Local(5, 10, 0), 8, 0, "2026-03-04T22:00:00+07:00", true},  // yesterday's report
      {Local(5, 10, 0), 8, 0, "2026-03-05T07:59:59+07:00", true},
      {Local(5, 10, 0), 8, 0, "2026-03-05T08:00:00+07:00", false},
      {Local(5, 10, 0), 8, 0, "2026-03-05T01:00:00.000000Z", false},  // the same instant in UTC
      {Local(5, 10, 0), 8, 0, "2026-03-05T00:59:59Z", true},
      {Local(5, 7, 59, 59), 8, 0, "", false},  // today's slot is still ahead
      {Local(5, 8, 0), 8, 0, "", true},
      {Local(5, 23, 59), 8, 0, "2026-03-05T09:00:00+07:00", false},
      // Local 06:30 on the 6th is still the 5th in UTC: "today" is local.
      {Local(6, 6, 30), 6, 0, "2026-03-05T14:00:00+07:00", true},
      {Local(6, 5, 30), 6, 0, "2026-03-05T14:00:00+07:00", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lateReportDue(c.now, c.hour, c.minute, c.last), c.due)
        << FormatTime(c.now) << " " << c.hour << ":" << c.minute << " last '" << c.last << "'";
  }
}

class ReportTest : public NotifierTest {
 protected:
  void AfterRun() { notifier_->afterRunReport(ctx_); }
  // Texts of the messages sent so far.
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& m : Messages()) out.push_back(m.text);
    return out;
  }
  void PendingAlert() { ASSERT_NE(FireAlert("video nổ"), 0); }
};

TEST_F(ReportTest, ReportAtChoosesTheMode) {
  struct Case {
    std::string report_at;
    bool daily;
  };
  const Case cases[] = {
      {"7:5", true}, {" 07:05 ", true}, {"24:00", false}, {"12:60", false},
      {"12", false}, {"", false},       {"7h05", false},
  };
  for (const auto& c : cases) {
    SetRaw("report_at", c.report_at);
    SetRaw("last_report_at", "");
    size_t before = Messages().size();
    // Daily mode at 07:05: not yet at 07:04, the quiet-day report at 07:06.
    // Interval mode without alerts: nothing at any time.
    SetNow(Local(5, 7, 4));
    AfterRun();
    EXPECT_EQ(Messages().size(), before) << "'" << c.report_at << "'";
    SetNow(Local(5, 7, 6));
    AfterRun();
    EXPECT_EQ(Messages().size(), before + (c.daily ? 1 : 0)) << "'" << c.report_at << "'";
  }
}

TEST_F(ReportTest, QuietDayReportNamesTheLastFullScan) {
  SetRaw("report_at", "08:00");
  // The report goes to the main chat, never the admin chat.
  SetRaw("telegram_admin_chat_id", "-2002");
  SetRaw("last_full_scan_at", "2026-03-05T14:30:00+07:00");
  SetNow(Local(5, 20, 0, 42));
  AfterRun();
  auto sent = Messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].chat, "-1001");
  EXPECT_EQ(sent[0].text, "📊 <b>Báo cáo Velmora</b> — lượt quét 05/03 14:30" + kQuiet);
  EXPECT_EQ(ParseTime(GetRaw("last_report_at")), Local(5, 20, 0, 42));
  EXPECT_NE(LogText().find("đã gửi báo cáo: không có video trúng luật"), std::string::npos);

  // Reported today: the next run sends nothing.
  SetNow(Local(5, 21, 0));
  AfterRun();
  EXPECT_EQ(Messages().size(), 1u);
}

TEST_F(ReportTest, QuietDayReportWithoutAnyScan) {
  SetRaw("report_at", "08:00");
  for (std::string full : {std::string(), std::string("chưa bao giờ")}) {
    SetRaw("last_full_scan_at", full);
    SetRaw("last_report_at", "");
    SetNow(Local(5, 9, 0));
    AfterRun();
  }
  EXPECT_EQ(Texts(), (std::vector<std::string>{"📊 <b>Báo cáo Velmora</b> — chưa có lượt quét" + kQuiet,
                                                "📊 <b>Báo cáo Velmora</b> — chưa có lượt quét" + kQuiet}));
}

TEST_F(ReportTest, FailedReportIsTriedAfterTheNextRun) {
  SetRaw("report_at", "08:00");
  SetNow(Local(5, 9, 0));
  telegram_.Script({FakeTelegram::Refuse(400, "Bad Request: chat not found")});
  AfterRun();
  EXPECT_GE(Messages().size(), 1u);
  EXPECT_EQ(GetRaw("last_report_at"), "");
  EXPECT_NE(LogText().find("gửi báo cáo trống: "), std::string::npos);

  size_t before = Messages().size();
  SetNow(Local(5, 9, 30));
  AfterRun();
  EXPECT_EQ(Messages().size(), before + 1);
  EXPECT_EQ(ParseTime(GetRaw("last_report_at")), Local(5, 9, 30));
}

TEST_F(ReportTest, NoTelegramNoReport) {
  SetRaw("report_at", "08:00");
  SetRaw("telegram_chat_id", "");
  SetNow(Local(5, 9, 0));
  AfterRun();
  EXPECT_EQ(telegram_.Count(), 0u);
  EXPECT_EQ(GetRaw("last_report_at"), "");
}

TEST_F(ReportTest, AlertsGoOutAsTheDigestInBothModes) {
  for (std::string report_at : {"", "08:00"}) {
    PendingAlert();
    SetRaw("report_at", report_at);
    SetRaw("last_report_at", "");
    SetNow(Local(5, 9, 0));
    size_t before = telegram_.Count();
    AfterRun();
    EXPECT_GT(telegram_.Count(), before) << "'" << report_at << "'";
    auto texts = Texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_NE(texts[before].find("TOP 1 TRENDING"), std::string::npos) << texts[before];
    for (const auto& text : texts) EXPECT_EQ(text.find("Báo cáo Velmora"), std::string::npos) << text;
    ASSERT_TRUE(db_->DeleteChannel(Context(), db_->ListChannels(Context())->front().ID));
  }
}

class ReportClockTest : public ReportTest {
 protected:
  void Configure(Options& o) override { o.report_tick = 2ms; }
  // Lets the clock look at the settings and the time a few times.
  void Settle() { ASSERT_TRUE(WaitClockReads(3)); }
};

TEST_F(ReportClockTest, ReportsOnceAtThePlannedTime) {
  SetNow(Local(5, 7, 59));
  SetRaw("report_at", "08:00");
  Settle();
  EXPECT_EQ(Messages().size(), 0u);
  SetNow(Local(5, 8, 0, 5));
  ASSERT_TRUE(Eventually([&] { return Messages().size() == 1; }, 10s));
  EXPECT_EQ(Messages()[0].text, "📊 <b>Báo cáo Velmora</b> — chưa có lượt quét" + kQuiet);
  // Tomorrow's slot is planned now.
  SetNow(Local(5, 8, 1));
  Settle();
  SetNow(Local(5, 23, 59));
  Settle();
  EXPECT_EQ(Messages().size(), 1u);
}

TEST_F(ReportClockTest, ReportDueDuringAScanGoesAtTheRunsEnd) {
  SetNow(Local(5, 7, 59));
  SetRaw("report_at", "08:00");
  Settle();
  SetScanning(true);
  SetNow(Local(5, 8, 0, 10));
  ASSERT_TRUE(Eventually(
      [&] { return LogText().find("báo cáo 08:00: lượt quét chưa xong → gửi khi quét xong") != std::string::npos; },
      10s));
  Settle();
  EXPECT_EQ(Messages().size(), 0u);

  // The run ends: the scheduler calls afterRunReport.
  SetScanning(false);
  AfterRun();
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_NE(Messages()[0].text.find("Báo cáo Velmora"), std::string::npos);
  Settle();
  EXPECT_EQ(Messages().size(), 1u);
}

TEST_F(ReportClockTest, StartedPastTheTimeReportsAfterTheFirstRun) {
  // 10:00, yesterday's report: the clock plans tomorrow's 08:00.
  SetNow(Local(5, 10, 0));
  SetRaw("last_report_at", "2026-03-04T08:00:20+07:00");
  SetRaw("report_at", "08:00");
  Settle();
  Settle();
  EXPECT_EQ(Messages().size(), 0u);

  // Two scan runs end.
  AfterRun();
  ASSERT_EQ(Messages().size(), 1u);
  AfterRun();
  EXPECT_EQ(Messages().size(), 1u);
}

TEST_F(ReportClockTest, ChangingReportAtMovesThePlan) {
  SetNow(Local(5, 7, 0));
  SetRaw("report_at", "08:00");
  Settle();
  SetRaw("report_at", "09:00");
  Settle();
  SetNow(Local(5, 8, 30));
  Settle();
  EXPECT_EQ(Messages().size(), 0u);
  SetNow(Local(5, 9, 0, 5));
  ASSERT_TRUE(Eventually([&] { return Messages().size() == 1; }, 10s));
}

TEST_F(ReportClockTest, IntervalModeClockStaysQuiet) {
  SetRaw("report_at", "");
  SetNow(Local(5, 7, 0));
  std::this_thread::sleep_for(50ms);
  SetNow(Local(5, 22, 0));
  std::this_thread::sleep_for(50ms);
  // A daily clock set afterwards starts from a fresh plan: no report for a
  // time that passed while the mode was off.
  SetRaw("report_at", "21:00");
  Settle();
  EXPECT_EQ(telegram_.Count(), 0u);
}

}  // namespace
}  // namespace velmora::alerts::testing
