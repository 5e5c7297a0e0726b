// Alert dispatch end to end: a scan through the fake yt-dlp fires alerts;
// the strong one goes to the fake Telegram Bot API at once as a video, the
// daily report clock later sends the ranked digest; toasts, resends and
// the connection test.
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app_http_fixture.h"
#include "notify/format.h"
#include "notify/telegram.h"
#include "support/fake_telegram.h"

namespace velmora::app::testing {
namespace {

using velmora::testing::FakeTelegram;
using velmora::testing::ScopedTelegramAPI;
using Clock = std::chrono::system_clock;

// Channel "abc": one video per entry of `views`, ten hours old and up.
J HotListing(const std::vector<int64_t>& views) {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
  J entries = J::array();
  for (size_t i = 0; i < views.size(); ++i) {
    std::string id = fmt::format("78000000000000000{:02}", i + 1);
    entries.push_back({{"id", id},
                       {"url", "https://www.tiktok.com/@abc/video/" + id},
                       {"title", fmt::format("video <{}> 😀", i + 1)},
                       {"timestamp", now - static_cast<int64_t>(10 + i) * 3600},
                       {"view_count", views[i]},
                       {"like_count", views[i] / 30}});
  }
  return J{{"id", "MS4wLjABAAAAabc"}, {"entries", entries}};
}

// Today at hh:mm in the machine's local time.
Clock::time_point LocalToday(int hour, int minute) {
  std::time_t t = Clock::to_time_t(Clock::now());
  std::tm tm{};
  localtime_r(&t, &tm);
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = 0;
  tm.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&tm));
}

class DispatchTest : public AppHttpTest {
 protected:
  virtual std::vector<int64_t> Views() const { return {250000, 150000}; }
  void Prepare() override {
    std::ofstream(TempPath("abc.json")) << HotListing(Views()).dump();
    std::ofstream(TempPath("control")) << "match=--flat-playlist out=" << TempPath("abc.json") << "\n";
  }
  void Configure(Options& o) override {
    // The program's clock starts at 10:00 local time today; tests move it.
    offset_ = std::chrono::duration_cast<std::chrono::milliseconds>(LocalToday(10, 0) - Clock::now()).count();
    o.now = [this] { return Clock::now() + std::chrono::milliseconds(offset_.load()); };
    o.report_tick = 100ms;
    o.hook_extract = [](const Context&, const std::string&, double, const tiktok::Tools&) {
      return hook::Result{"ok", "đừng bỏ lỡ mẹo này", "asr", "Ra lệnh / cấm đoán", ""};
    };
    o.notify = [this](const std::string& id, const std::string& title, const std::string& subtitle,
                      const std::string& body) -> Result<void> {
      std::lock_guard lock(mu_);
      toasts_.push_back(J{{"id", id}, {"title", title}, {"subtitle", subtitle}, {"body", body}});
      return {};
    };
  }
  void ConfigureTelegram(int64_t instant_gain, const std::string& report_at) {
    J settings = Ok("GetSettings");
    settings["ytdlp_path"] = yt_dlp_;
    settings["telegram_token"] = "123456:ABC-def_ghi";
    settings["telegram_chat_id"] = "-100777";
    settings["instant_gain"] = instant_gain;
    settings["report_at"] = report_at;
    settings["health_alerts"] = false;
    Ok("SaveSettings", J::array({settings}));
  }
  void ScanAll() {
    Ok("AddChannels", J::array({"@abc"}));
    EventStream& events = Listen();
    Ok("ScanNow", J::array({0}));
    ASSERT_TRUE(Eventually([&] { return std::ranges::count(Names(events), "scan:done") == 1; }, 120s))
        << fmt::format("{}", fmt::join(Names(events), " "));
  }
  std::vector<J> Toasts() {
    std::lock_guard lock(mu_);
    return toasts_;
  }

  FakeTelegram telegram_;
  ScopedTelegramAPI api_{telegram_.BaseURL()};
  std::atomic<int64_t> offset_{0};
  std::mutex mu_;
  std::vector<J> toasts_;
};

TEST_F(DispatchTest, InstantMessageThenDigestAtTheReportClock) {
  ConfigureTelegram(200000, "12:00");
  ScanAll();

  // The 250,000-view video passes the instant threshold (its 24-hour gain
  // is 249,900); it went out at once, as the video itself.
  auto videos = telegram_.Calls("sendVideo");
  ASSERT_EQ(videos.size(), 1u) << telegram_.Count();
  EXPECT_EQ(videos[0].token, "123456:ABC-def_ghi");
  EXPECT_EQ(videos[0].parts.at("chat_id").content, "-100777");
  auto d = app_->getDB();
  ASSERT_TRUE(d);
  auto alerts = (*d)->ListAlerts(Context(), {});
  ASSERT_TRUE(alerts);
  ASSERT_EQ(alerts->size(), 2u);
  const model::Alert* strong = nullptr;
  const model::Alert* other = nullptr;
  for (const auto& a : *alerts) (a.Views == 250000 ? strong : other) = &a;
  ASSERT_TRUE(strong && other);
  auto gains = (*d)->AlertGain24(Context(), {strong->ID});
  ASSERT_TRUE(gains);
  EXPECT_EQ(gains->at(strong->ID), 249900);
  EXPECT_EQ(videos[0].parts.at("caption").content, notify::FitCaption(notify::FormatInstant(249900, *strong)));
  EXPECT_NE(videos[0].parts.at("caption").content.find("⚡ <b>NỔ MẠNH +249.900 view/24h</b> — @abc"),
            std::string::npos);
  EXPECT_EQ(strong->TelegramStatus, "sent");
  EXPECT_EQ(strong->TelegramError, "báo ngay (video): +249.900 view/24h");
  EXPECT_EQ(other->TelegramStatus, "pending");
  EXPECT_TRUE(telegram_.Calls("sendMessage").empty()) << "no digest before 12:00";

  // 12:00:30: within a tick the clock sends the header and both entries,
  // 1.1 s apart (the covers are missing, so the entries are texts).
  size_t before = telegram_.Count();
  offset_ += std::chrono::duration_cast<std::chrono::milliseconds>(2h + 30s).count();
  ASSERT_TRUE(telegram_.WaitForRequests(before + 3, 30s));
  auto messages = telegram_.Calls("sendMessage");
  ASSERT_EQ(messages.size(), 3u);
  std::string header = messages[0].Json().value("text", "");
  EXPECT_TRUE(header.starts_with("📊 <b>TOP 2 TRENDING</b> — lượt quét ")) << header;
  EXPECT_NE(header.find(" · 2 video trúng luật"), std::string::npos) << header;
  EXPECT_GE(messages[2].at - messages[1].at, 1050ms);
  std::string first = messages[1].Json().value("text", "");
  EXPECT_NE(first.find(" ⚡"), std::string::npos) << first;  // the instant one ranks first, tagged
  EXPECT_NE(messages[2].Json().value("text", "").find("&lt;2&gt;"), std::string::npos);

  // The statuses follow the last entry.
  ASSERT_TRUE(Eventually(
      [&] {
        auto last = (*d)->GetRaw(Context(), "last_report_at");
        return last && !last->empty();
      },
      10s));
  auto after = (*d)->ListAlerts(Context(), {});
  ASSERT_TRUE(after);
  for (const auto& a : *after) {
    if (a.ID == strong->ID) {
      EXPECT_EQ(a.TelegramError, "báo ngay (video): +249.900 view/24h");
    } else {
      EXPECT_EQ(a.TelegramStatus, "sent");
      EXPECT_EQ(a.TelegramError, "trong bảng xếp hạng top 20");
    }
  }
}

class ToastTest : public DispatchTest {
 protected:
  std::vector<int64_t> Views() const override { return {500000, 400000, 300000, 200000, 1500000}; }
};

TEST_F(ToastTest, FirstThreeAlertsToastAndUnconfiguredTelegramSkips) {
  J settings = Ok("GetSettings");
  settings["ytdlp_path"] = yt_dlp_;
  settings["report_at"] = "";
  Ok("SaveSettings", J::array({settings}));
  ScanAll();
  auto toasts = Toasts();
  ASSERT_EQ(toasts.size(), 3u) << fmt::format("{}", fmt::join(Names(Listen()), " "));
  EXPECT_EQ(toasts[0]["body"], "▶ 1.500.000 view · đăng 14 giờ trước\nvideo <5>");
  for (const J& t : toasts) {
    EXPECT_TRUE(t["id"].get<std::string>().starts_with("alert-")) << t;
    EXPECT_TRUE(t["title"].get<std::string>().starts_with("★ Trending @abc — ")) << t;
    EXPECT_EQ(t["subtitle"], "");
    // Toasts come before the hooks; emoji outside the BMP are dropped.
    EXPECT_TRUE(t["body"].get<std::string>().starts_with("▶ ")) << t;
    EXPECT_TRUE(t["body"].get<std::string>().ends_with(">")) << t;
  }
  EXPECT_TRUE(telegram_.Requests().empty());
  // Interval mode: the run's end flushed the digest; without Telegram every
  // alert is marked skipped.
  auto d = app_->getDB();
  ASSERT_TRUE(d);
  auto alerts = (*d)->ListAlerts(Context(), {});
  ASSERT_TRUE(alerts);
  EXPECT_EQ(alerts->size(), 5u);
  for (const auto& a : *alerts) {
    EXPECT_EQ(a.TelegramStatus, "skipped");
    EXPECT_EQ(a.TelegramError, "chưa cấu hình Telegram");
  }
  EXPECT_EQ(Ok("RunRulesNow"), 0);

  struct Case {
    std::string method;
    J args;
    std::string error;
  };
  const Case cases[] = {
      {"TestTelegram", J{"123:abc", "  "}, "nhập đủ Bot Token và Chat ID"},
      {"TestTelegram", J{"", "-100"}, "nhập đủ Bot Token và Chat ID"},
      {"ResendTelegram", J{987654}, "không thấy cảnh báo"},
      {"ResendTelegram", J{(*alerts)[0].ID}, "chưa cấu hình Bot Token / Chat ID trong Cài đặt"},
  };
  for (const auto& c : cases) EXPECT_EQ(Call(c.method, c.args), (J{{"error", c.error}})) << c.method << c.args;
  EXPECT_TRUE(telegram_.Requests().empty());

  // Configured: the resend goes as text (no cover) and says so.
  ConfigureTelegram(0, "");
  Ok("ResendTelegram", J{(*alerts)[0].ID});
  auto one = (*d)->GetAlerts(Context(), {(*alerts)[0].ID});
  ASSERT_TRUE(one);
  EXPECT_EQ((*one)[0].TelegramStatus, "sent");
  EXPECT_EQ((*one)[0].TelegramError, "gửi lại kèm chữ");
  Ok("TestTelegram", J{" 123456:ABC-def_ghi ", "-100777"});
  auto sent = telegram_.Calls("sendMessage");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].Json().value("text", ""),
            "✅ <b>Velmora - Ostrind Group</b> đã kết nối Telegram thành công.\nCảnh báo video trending sẽ được gửi vào đây.");
  telegram_.Script({FakeTelegram::Refuse(400, "Bad Request: chat not found")});
  J refused = Call("ResendTelegram", J{(*alerts)[1].ID});
  ASSERT_TRUE(refused.contains("error"));
  auto failed = (*d)->GetAlerts(Context(), {(*alerts)[1].ID});
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)[0].TelegramStatus, "failed");
  EXPECT_EQ((*failed)[0].TelegramError, refused["error"]);
}

}  // namespace
}  // namespace velmora::app::testing
