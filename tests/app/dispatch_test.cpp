// Alert dispatch end to end: a scan through the fake yt-dlp fires alerts;
// the strong one goes to the fake Telegram Bot API at once as a video, the
// daily report clock later sends the ranked digest; toasts, resends and
// the connection test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app_http_fixture.h"
#include "base/timefmt.h"
#include "base/strings.h"
#include "db/rules.h"
#include "notify/format.h"
#include "notify/telegram.h"
#include "support/fake_telegram.h"
#include "support/listing.h"

namespace velmora::app::testing {
namespace {

using velmora::testing::FakeTelegram;
using velmora::testing::ScopedTelegramAPI;
using Clock = std::chrono::system_clock;

// Channel "abc": one video per entry of `views`, ten hours old and up.
J HotListing(const std::vector<int64_t>& views) {
  std::vector<velmora::testing::ListedVideo> videos;
  for (size_t i = 0; i < views.size(); ++i) {
    videos.push_back({fmt::format("78000000000000000{:02}", i + 1), fmt::format("video <{}> 😀", i + 1),
                      static_cast<int>(10 + i), views[i], views[i] / 30});
  }
  return velmora::testing::ChannelListing("abc", videos);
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


// The bot token, like the proxy password, goes to the page masked; the
// page's copy sent back unchanged keeps the stored token, for a save and for
// the connection test alike.
TEST_F(DispatchTest, TheBotTokenTravelsMaskedAndTheMaskMeansTheStoredToken) {
  const std::string token = "123456:ABC-def_ghi";
  ConfigureTelegram(0, "");
  auto stored = [&] {
    auto d = app_->getDB();
    EXPECT_TRUE(d);
    return (*(*d)->GetSettings(Context())).TelegramToken;
  };
  ASSERT_EQ(stored(), token);

  J page = Ok("GetSettings");
  EXPECT_EQ(page["telegram_token"], "123456:***");
  // Saved as it came: the stored token stays.
  page["telegram_chat_id"] = "-100888";
  Ok("SaveSettings", J::array({page}));
  EXPECT_EQ(stored(), token);
  EXPECT_EQ(Ok("GetSettings")["telegram_chat_id"], "-100888");

  // The connection test with the form as it is uses the stored token.
  Ok("TestTelegram", J{page["telegram_token"], "-100888"});
  auto sent = telegram_.Calls("sendMessage");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].token, token);
  EXPECT_EQ(sent[0].Json().value("chat_id", ""), "-100888");

  // A mask that is not the stored token's cannot be a token: refused, and
  // nothing is stored or sent.
  const std::string refused = "Bot Token còn phần bị che (***): dán lại cả token lấy từ @BotFather";
  for (const std::string& typed : {std::string("654321:***"), std::string("***")}) {
    SCOPED_TRACE(typed);
    page["telegram_token"] = typed;
    EXPECT_EQ(Call("SaveSettings", J::array({page})), (J{{"error", refused}}));
    EXPECT_EQ(Call("TestTelegram", J{typed, "-100888"}), (J{{"error", refused}}));
  }
  EXPECT_EQ(stored(), token);
  EXPECT_EQ(telegram_.Calls("sendMessage").size(), 1u);

  // A new token typed in replaces the stored one and is used as typed.
  const std::string fresh = "777:NEW-token_x";
  page["telegram_token"] = " " + fresh + " ";
  Ok("SaveSettings", J::array({page}));
  EXPECT_EQ(stored(), fresh);
  EXPECT_EQ(Ok("GetSettings")["telegram_token"], "777:***");
  Ok("TestTelegram", J{"123456:ABC-def_ghi", "-100888"});
  sent = telegram_.Calls("sendMessage");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].token, token);

  // No token: nothing to mask.
  page["telegram_token"] = "";
  Ok("SaveSettings", J::array({page}));
  EXPECT_EQ(Ok("GetSettings")["telegram_token"], "");
}

// ---------------------------------------------------------------------------
// Helpers of the tests below.

// TikTok id of the i-th video of a listing made by Listing().
std::string VideoID(size_t i) { return fmt::format("7810000000000000{:03}", i + 1); }

// Channel "abc": one video per entry, the i-th posted 1 + i/2 hours ago
// (all within the seeded rule's day), with a cover link when `thumb` is set.
struct Listed {
  int64_t views = 0;
  std::string thumb;
};
J Listing(const std::vector<Listed>& videos) {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
  J entries = J::array();
  for (size_t i = 0; i < videos.size(); ++i) {
    J e = {{"id", VideoID(i)},
           {"url", "https://www.tiktok.com/@abc/video/" + VideoID(i)},
           {"title", fmt::format("clip {}", i + 1)},
           {"timestamp", now - 3600 - static_cast<int64_t>(i) * 1800},
           {"view_count", videos[i].views},
           {"like_count", videos[i].views / 30}};
    if (!videos[i].thumb.empty()) e["thumbnails"] = J::array({J{{"url", videos[i].thumb}}});
    entries.push_back(std::move(e));
  }
  return J{{"id", "MS4wLjABAAAAabc"}, {"entries", entries}};
}

// `n` bytes that begin and end like a JPEG picture.
std::string CoverBytes(size_t n) {
  std::string head("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00", 14);
  std::string bytes = head + std::string(n > head.size() + 2 ? n - head.size() - 2 : 0, '\x5A') + "\xFF\xD9";
  bytes.resize(n);
  return bytes;
}

// A free loopback port that fails every connection: kRefuse binds it
// without listening (connections are refused), kHangUp accepts each
// connection and closes it at once, before any reply.
class BrokenPeer {
 public:
  enum Kind { kRefuse, kHangUp };
  explicit BrokenPeer(Kind kind) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        (kind == kHangUp && ::listen(fd_, 16) != 0) ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("no loopback socket");
    port_ = ntohs(addr.sin_port);
    if (kind == kRefuse) return;
    thread_ = std::thread([fd = fd_] {
      while (true) {
        int c = ::accept(fd, nullptr, nullptr);
        if (c >= 0) {
          ::close(c);
        } else if (errno != EINTR && errno != ECONNABORTED) {
          return;  // the listening socket was shut down
        }
      }
    });
  }
  ~BrokenPeer() {
    if (thread_.joinable()) {
      ::shutdown(fd_, SHUT_RDWR);
      thread_.join();
    }
    ::close(fd_);
  }
  BrokenPeer(const BrokenPeer&) = delete;
  BrokenPeer& operator=(const BrokenPeer&) = delete;
  std::string URL() const { return fmt::format("http://127.0.0.1:{}", port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// The "vlmr-vid-" folders in the system's temporary folder.
std::set<std::string> VideoDirs() {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path(), ec)) {
    std::string name = e.path().filename().string();
    if (name.starts_with("vlmr-vid-")) out.insert(name);
  }
  return out;
}

// Every event the program emits is kept, in order (the event stream of the
// bridge still gets them). At each "alerts:changed" the alerts' Telegram
// statuses are read at once, so a test sees what they were when the event
// went out. Digest entries follow each other without the 1.1 s pause.
class RecordedDispatchTest : public DispatchTest {
 protected:
  using Statuses = std::map<int64_t, std::pair<std::string, std::string>>;  // id → (status, text)
  struct Seen {
    std::string name;
    J payload;
    Statuses statuses;  // "alerts:changed" only
  };

  void SetUp() override {
    DispatchTest::SetUp();
    if (HasFatalFailure()) return;
    app_->SetEventSink([this](std::string_view name, const J& payload) {
      Seen seen{std::string(name), payload, {}};
      if (name == "alerts:changed") seen.statuses = StatusesNow();
      {
        std::lock_guard lock(seen_mu_);
        seen_.push_back(std::move(seen));
      }
      server_->Events().Publish(name, payload);
    });
  }
  void Configure(Options& o) override {
    DispatchTest::Configure(o);
    o.digest_pause = 1ms;
    // The client's waits between attempts are recorded, not slept.
    o.telegram_wait = [this](const Context& ctx, std::chrono::seconds d) {
      std::lock_guard lock(seen_mu_);
      waits_.push_back(static_cast<int>(d.count()));
      return !ctx.Done();
    };
  }
  std::vector<int> Waits() {
    std::lock_guard lock(seen_mu_);
    return waits_;
  }

  std::vector<Seen> SeenOf(const std::string& name) {
    std::lock_guard lock(seen_mu_);
    std::vector<Seen> out;
    for (const auto& s : seen_)
      if (s.name == name) out.push_back(s);
    return out;
  }
  size_t Count(const std::string& name) { return SeenOf(name).size(); }
  std::vector<std::string> Payloads(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& s : SeenOf(name)) out.push_back(s.payload.is_string() ? s.payload.get<std::string>() : s.payload.dump());
    return out;
  }
  // The names of the events about Telegram statuses, in order.
  std::vector<std::string> TelegramEvents() {
    std::lock_guard lock(seen_mu_);
    std::vector<std::string> out;
    for (const auto& s : seen_)
      if (s.name == "alerts:changed" || s.name == "telegram:error") out.push_back(s.name);
    return out;
  }

  Statuses StatusesNow() {
    Statuses out;
    auto d = app_->getDB();
    if (!d) return out;
    auto alerts = (*d)->ListAlerts(Context(), {});
    if (!alerts) return out;
    for (const auto& a : *alerts) out[a.ID] = {a.TelegramStatus, a.TelegramError};
    return out;
  }
  // The alerts, most views first (the digest's rank when gains follow views).
  std::vector<model::Alert> Ranked() {
    auto d = app_->getDB();
    EXPECT_TRUE(d);
    if (!d) return {};
    auto alerts = (*d)->ListAlerts(Context(), {});
    EXPECT_TRUE(alerts);
    if (!alerts) return {};
    std::ranges::sort(*alerts, [](const auto& x, const auto& y) { return x.Views > y.Views; });
    return *alerts;
  }

  // Adds channel "abc" once and scans all channels; returns after the run
  // (and the digest that ends it) is over.
  void Scan() {
    size_t done = Count("scan:done");
    if (!channel_added_) {
      Ok("AddChannels", J::array({"@abc"}));
      channel_added_ = true;
    }
    Ok("ScanNow", J::array({0}));
    ASSERT_TRUE(Eventually([&] { return Count("scan:done") > done; }, 180s));
  }

  // The log lines that contain `fragment`.
  std::vector<std::string> LogLines(const std::string& fragment) {
    std::vector<std::string> out;
    std::istringstream in(LogText());
    for (std::string line; std::getline(in, line);)
      if (line.find(fragment) != std::string::npos) out.push_back(line);
    return out;
  }

  std::mutex seen_mu_;
  std::vector<Seen> seen_;
  std::vector<int> waits_;  // seconds the Telegram client asked to wait
  bool channel_added_ = false;
};

// ---------------------------------------------------------------------------
// The bot token never leaves the client: transport errors quote the request
// address, which holds it.

class DispatchTokenTest : public RecordedDispatchTest {
 protected:
  std::vector<int64_t> Views() const override { return {150000}; }
};

TEST_F(DispatchTokenTest, TransportErrorsNeverCarryTheBotToken) {
  const std::string token = "123456:ABC-def_ghi";  // what ConfigureTelegram stores
  const std::string other = "987654:XYZ-other_token";
  ConfigureTelegram(100000, "");  // instant messages on; a digest after every run
  BrokenPeer closed(BrokenPeer::kRefuse);
  BrokenPeer hangup(BrokenPeer::kHangUp);

  // Nobody listens at the Bot API: the instant message fails as a video and
  // as a text, then the digest ending the run fails at its header.
  {
    ScopedTelegramAPI unreachable(closed.URL());
    ASSERT_NO_FATAL_FAILURE(Scan());
  }
  EXPECT_TRUE(telegram_.Requests().empty());
  // Each failed send waited 1, 4 and 9 s after its three attempts.
  std::vector<int> waits = Waits();
  ASSERT_FALSE(waits.empty());
  EXPECT_EQ(waits.size() % 3, 0u);
  for (size_t i = 0; i < waits.size(); ++i) EXPECT_EQ(waits[i], static_cast<int>((i % 3 + 1) * (i % 3 + 1))) << i;
  std::vector<std::string> errors = Payloads("telegram:error");
  ASSERT_EQ(errors.size(), 2u) << fmt::format("{}", fmt::join(errors, "\n"));
  for (const std::string& e : errors) {
    EXPECT_NE(e.find("/bot<mã-bot>/sendMessage"), std::string::npos) << e;
    EXPECT_EQ(e.find(token), std::string::npos) << e;
  }
  auto alerts = Ranked();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].TelegramStatus, "failed");
  EXPECT_EQ(alerts[0].TelegramError, errors[1]);

  // Errors returned over the bridge.
  struct Case {
    const char* what;
    std::string api;
    std::string method;
    J args;
    std::string token;  // the token in use
    bool event;         // "telegram:error" expected
  };
  const Case cases[] = {
      {"connection test, the server hangs up", hangup.URL(), "TestTelegram", J{" " + other + " ", "-100777"}, other,
       false},
      {"resend, nobody listening", closed.URL(), "ResendTelegram", J{alerts[0].ID}, token, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t before = Count("telegram:error");
    ScopedTelegramAPI api(c.api);
    J reply = Call(c.method, c.args);
    ASSERT_TRUE(reply.contains("error") && reply["error"].is_string()) << reply;
    std::string text = reply["error"].get<std::string>();
    EXPECT_NE(text.find("/bot<mã-bot>/sendMessage"), std::string::npos) << text;
    EXPECT_EQ(text.find(c.token), std::string::npos) << text;
    auto now = Payloads("telegram:error");
    ASSERT_EQ(now.size(), before + (c.event ? 1 : 0));
    if (c.event) {
      EXPECT_EQ(now.back(), text);
    }
  }
  auto resent = Ranked();
  ASSERT_EQ(resent.size(), 1u);
  EXPECT_EQ(resent[0].TelegramStatus, "failed");
  EXPECT_EQ(resent[0].TelegramError.find(token), std::string::npos) << resent[0].TelegramError;
  EXPECT_TRUE(telegram_.Requests().empty());

  // The log names the failed steps with the token hidden, and never the
  // token itself.
  std::string log = LogText();
  EXPECT_EQ(log.find(token), std::string::npos) << log;
  EXPECT_EQ(log.find(other), std::string::npos) << log;
  auto video = LogLines("telegram gửi video 7800000000000000001: ");
  ASSERT_EQ(video.size(), 1u) << log;
  EXPECT_NE(video[0].find("/bot<mã-bot>/sendVideo"), std::string::npos) << video[0];
  EXPECT_TRUE(video[0].ends_with(" → thử ảnh bìa")) << video[0];
  auto instant = LogLines("telegram báo ngay: ");
  ASSERT_EQ(instant.size(), 1u) << log;
  EXPECT_NE(instant[0].find("/bot<mã-bot>/sendMessage"), std::string::npos) << instant[0];
}

// ---------------------------------------------------------------------------
// Instant messages step down from the video to its cover to plain text.

struct CoverCase {
  const char* what;
  bool download;      // yt-dlp delivers the video
  const char* cover;  // path of the cover on the image server; nullptr: no cover link
  int status;         // how the cover is served (0: not at all, a 404)
  const char* type;
  size_t bytes;
  const char* way;          // in the status text
  const char* method;       // the Bot API method that carried the message
  const char* cover_error;  // the logged reason the cover was not sent, "" when it was not tried or went
};
const CoverCase kCoverCases[] = {
    {"the video downloads", true, "/c0.jpg", 200, "image/jpeg", 600, "video", "sendVideo", ""},
    {"no video, a cover image", false, "/c1.jpg", 200, "image/jpeg", 600, "ảnh", "sendPhoto", ""},
    {"no video, the cover is not found", false, "/c2.jpg", 0, "", 0, "chữ", "sendMessage",
     "ảnh bìa: HTTP 404 text/plain"},
    {"no video, the cover is a web page", false, "/c3.jpg", 200, "text/html", 600, "chữ", "sendMessage",
     "ảnh bìa: HTTP 200 text/html"},
    {"no video, the cover is too small", false, "/c4.jpg", 200, "image/jpeg", 499, "chữ", "sendMessage",
     "ảnh bìa quá nhỏ / rỗng"},
    {"no video, no cover link", false, nullptr, 0, "", 0, "chữ", "sendMessage", ""},
};

class DispatchMediaTest : public RecordedDispatchTest {
 protected:
  // One video per case; every one gains enough for an instant message.
  // Covers are served by the fake Bot API's file server on loopback; the
  // downloads of the videos that do not download fail with a 403.
  void Prepare() override {
    std::vector<Listed> videos;
    std::string control = "match=--flat-playlist out=" + TempPath("abc.json") + "\n";
    for (size_t i = 0; i < std::size(kCoverCases); ++i) {
      const CoverCase& c = kCoverCases[i];
      videos.push_back({150000 + static_cast<int64_t>(i) * 1000, c.cover ? telegram_.BaseURL() + c.cover : ""});
      if (c.cover && c.status) telegram_.Serve(c.cover, CoverBytes(c.bytes), c.type, c.status);
      if (!c.download) control += fmt::format("match={} err=403\n", VideoID(i));
    }
    std::ofstream(TempPath("abc.json")) << Listing(videos).dump();
    std::ofstream(TempPath("control")) << control;
  }
};

TEST_F(DispatchMediaTest, InstantMessageStepsDownFromVideoToCoverToText) {
  ConfigureTelegram(100000, "12:00");  // no digest before 12:00
  auto dirs = VideoDirs();
  ASSERT_NO_FATAL_FAILURE(Scan());
  EXPECT_EQ(VideoDirs(), dirs) << "temporary video folders are removed";

  auto alerts = Ranked();
  ASSERT_EQ(alerts.size(), std::size(kCoverCases));
  auto d = app_->getDB();
  ASSERT_TRUE(d);
  std::vector<int64_t> ids;
  for (const auto& a : alerts) ids.push_back(a.ID);
  auto gains = (*d)->AlertGain24(Context(), ids);
  ASSERT_TRUE(gains);
  auto requests = telegram_.Requests();

  for (size_t i = 0; i < std::size(kCoverCases); ++i) {
    const CoverCase& c = kCoverCases[i];
    SCOPED_TRACE(c.what);
    auto it = std::ranges::find_if(alerts, [&](const auto& a) { return a.Video.TikTokID == VideoID(i); });
    ASSERT_TRUE(it != alerts.end());
    const model::Alert& a = *it;
    int64_t gain = gains->at(a.ID);
    EXPECT_EQ(gain, a.Views - 100);  // posted within the day, allowance 100
    std::string text = notify::FormatInstant(gain, a);

    // Exactly one message carried this alert, by the expected method.
    std::vector<FakeTelegram::Request> carried;
    for (const auto& r : requests) {
      if (r.method != "POST") continue;
      bool media = r.parts.contains("caption");
      std::string body = media ? r.parts.at("caption").content : r.Json().value("text", "");
      if (media ? body == notify::FitCaption(text) : body == text) carried.push_back(r);
    }
    ASSERT_EQ(carried.size(), 1u);
    EXPECT_EQ(carried[0].api_method, c.method);
    if (std::string(c.method) == "sendPhoto") {
      ASSERT_TRUE(carried[0].parts.contains("photo"));
      EXPECT_EQ(carried[0].parts.at("photo").content, CoverBytes(c.bytes));
      EXPECT_EQ(carried[0].parts.at("photo").file_name, "thumb.jpg");
    }
    EXPECT_EQ(a.TelegramStatus, "sent");
    EXPECT_EQ(a.TelegramError, "báo ngay (" + std::string(c.way) + "): +" + FmtInt(gain) + " view/24h");

    // The cover is fetched only when the video did not go.
    size_t fetched = 0;
    for (const auto& r : requests)
      if (c.cover && r.method == "GET" && r.path == c.cover) ++fetched;
    EXPECT_EQ(fetched, c.cover && !c.download ? 1u : 0u);

    auto download = LogLines("không lấy được video có hình " + VideoID(i) + " (");
    EXPECT_EQ(download.size(), c.download ? 0u : 1u);
    for (const auto& line : download) EXPECT_TRUE(line.ends_with(") → gửi ảnh bìa")) << line;
    auto cover = LogLines("ảnh bìa " + VideoID(i) + ": ");
    if (*c.cover_error) {
      ASSERT_EQ(cover.size(), 1u);
      EXPECT_TRUE(cover[0].ends_with("ảnh bìa " + VideoID(i) + ": " + c.cover_error + " → gửi chữ")) << cover[0];
    } else {
      EXPECT_TRUE(cover.empty()) << cover[0];
    }
  }

  // One "alerts:changed" for the batch, once every status was written.
  auto changed = SeenOf("alerts:changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].statuses, StatusesNow());
  EXPECT_EQ(Count("telegram:error"), 0u);
}

// ---------------------------------------------------------------------------
// The digest: top N, the rest skipped; a refusal part-way.

struct DigestCase {
  const char* name;
  int videos;
  std::string top_n;  // the stored setting
  std::vector<FakeTelegram::Reply> replies;  // for the header and then the entries
  int n;              // N in effect
  size_t messages;    // sendMessage calls
  std::string failure;  // the digest's error, empty when it went through
};

std::vector<DigestCase> DigestCases() {
  return {
      {"MoreAlertsThanTheDefaultTopN", 25, "0", {}, 20, 21, ""},
      {"ThirdEntryRefused",
       8,
       "5",
       {FakeTelegram::Ok(), FakeTelegram::Ok(), FakeTelegram::Ok(),
        FakeTelegram::Refuse(400, "Bad Request: message is too long")},
       5,
       4,
       "Telegram từ chối (400): Bad Request: message is too long"},
      {"HeaderRefused",
       3,
       "0",
       {FakeTelegram::Refuse(403, "Forbidden: bot was blocked by the user")},
       20,
       1,
       "Telegram từ chối (403): Forbidden: bot was blocked by the user"},
  };
}

class DispatchDigestTest : public RecordedDispatchTest, public ::testing::WithParamInterface<DigestCase> {
 protected:
  // Views fall with the position, so the gains rank the videos in listing
  // order; none reaches a second firing.
  void Prepare() override {
    std::vector<Listed> videos;
    for (int i = 0; i < GetParam().videos; ++i) videos.push_back({190000 - static_cast<int64_t>(i) * 1000, ""});
    std::ofstream(TempPath("abc.json")) << Listing(videos).dump();
    std::ofstream(TempPath("control")) << "match=--flat-playlist out=" << TempPath("abc.json") << "\n";
  }
};

TEST_P(DispatchDigestTest, RanksSendsAndMarksEveryAlert) {
  const DigestCase& p = GetParam();
  const std::string old_report = "2026-01-01T00:00:00Z";
  ConfigureTelegram(0, "");  // no instant messages; a digest after every run
  auto d = app_->getDB();
  ASSERT_TRUE(d);
  ASSERT_TRUE((*d)->SetRaw(Context(), "digest_top_n", p.top_n));
  ASSERT_TRUE((*d)->SetRaw(Context(), "last_report_at", old_report));
  telegram_.Script(p.replies);
  ASSERT_NO_FATAL_FAILURE(Scan());

  auto alerts = Ranked();
  ASSERT_EQ(alerts.size(), static_cast<size_t>(p.videos));
  std::vector<int64_t> ids;
  for (const auto& a : alerts) ids.push_back(a.ID);
  auto gains = (*d)->AlertGain24(Context(), ids);
  ASSERT_TRUE(gains);

  // The header, then the entries in rank order until the first refusal.
  EXPECT_EQ(telegram_.Count(), p.messages);
  auto messages = telegram_.Calls("sendMessage");
  ASSERT_EQ(messages.size(), p.messages);
  int shown = std::min(p.n, p.videos);
  std::string header = messages[0].Json().value("text", "");
  EXPECT_TRUE(header.starts_with(fmt::format("📊 <b>TOP {} TRENDING</b> — lượt quét ", shown))) << header;
  std::string tail = fmt::format(" · {} video trúng luật", p.videos);
  if (shown < p.videos)
    tail += fmt::format("\n… chỉ gửi {} video đầu, còn {} video nữa — xem trang Cảnh báo trong app.", shown,
                        p.videos - shown);
  EXPECT_TRUE(header.ends_with(tail)) << header;
  for (size_t k = 1; k < messages.size(); ++k) {
    notify::DigestEntry e{alerts[k - 1], gains->at(alerts[k - 1].ID), false};
    EXPECT_EQ(messages[k].Json().value("text", ""), notify::FormatDigestEntry(static_cast<int>(k), e)) << k;
  }

  // Statuses: the top N sent (or all failed, also those delivered before
  // the refusal), the rest skipped.
  Statuses expected;
  for (int r = 0; r < p.videos; ++r) {
    if (r >= p.n)
      expected[alerts[r].ID] = {"skipped", fmt::format("ngoài top {} của bảng xếp hạng — xem trong app", p.n)};
    else if (p.failure.empty())
      expected[alerts[r].ID] = {"sent", fmt::format("trong bảng xếp hạng top {}", p.n)};
    else
      expected[alerts[r].ID] = {"failed", p.failure};
  }
  EXPECT_EQ(StatusesNow(), expected);

  // "telegram:error" on failure, then one "alerts:changed" sent once the
  // statuses were written.
  std::vector<std::string> events = {"alerts:changed"};
  if (!p.failure.empty()) events.insert(events.begin(), "telegram:error");
  EXPECT_EQ(TelegramEvents(), events);
  auto changed = SeenOf("alerts:changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].statuses, expected);
  if (!p.failure.empty()) {
    EXPECT_EQ(Payloads("telegram:error"), std::vector<std::string>{p.failure});
  }

  // Only a digest that went through moves the report marker.
  auto last = (*d)->GetRaw(Context(), "last_report_at");
  ASSERT_TRUE(last);
  auto reported = LogLines("đã gửi báo cáo: ");
  if (p.failure.empty()) {
    EXPECT_NE(*last, old_report);
    EXPECT_TRUE(ParseTime(*last)) << *last;
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_TRUE(reported[0].ends_with(fmt::format("đã gửi báo cáo: {}/{} video", shown, p.videos))) << reported[0];
  } else {
    EXPECT_EQ(*last, old_report);
    EXPECT_TRUE(reported.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Digests, DispatchDigestTest, ::testing::ValuesIn(DigestCases()),
                         [](const ::testing::TestParamInfo<DigestCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// "alerts:changed" goes out after every change of Telegram statuses, and
// only then.

class DispatchEventsTest : public RecordedDispatchTest {
 protected:
  std::vector<int64_t> Views() const override { return {150000, 120000}; }
};

TEST_F(DispatchEventsTest, AlertsChangedFollowsEveryStatusChange) {
  ConfigureTelegram(0, "12:00");
  ASSERT_NO_FATAL_FAILURE(Scan());
  auto alerts = Ranked();
  ASSERT_EQ(alerts.size(), 2u);
  const int64_t first = alerts[0].ID;
  const int64_t second = alerts[1].ID;
  // Without instant messages the queueing changes nothing and says nothing.
  EXPECT_EQ(Count("alerts:changed"), 0u);
  EXPECT_EQ(StatusesNow(), (Statuses{{first, {"pending", ""}}, {second, {"pending", ""}}}));
  auto d = app_->getDB();
  ASSERT_TRUE(d);

  const std::pair<std::string, std::string> top = {"sent", "trong bảng xếp hạng top 20"};
  const std::pair<std::string, std::string> resent = {"sent", "gửi lại kèm chữ"};
  const std::pair<std::string, std::string> refused = {"failed", "Telegram từ chối (400): Bad Request: chat not found"};
  const std::pair<std::string, std::string> skipped = {"skipped", "chưa cấu hình Telegram"};
  struct Step {
    const char* what;
    std::function<void()> act;
    size_t events;      // new "alerts:changed"
    Statuses statuses;  // afterwards
  };
  const Step steps[] = {
      {"the digest, by hand", [&] { EXPECT_EQ(Ok("RunRulesNow"), 0); }, 1, {{first, top}, {second, top}}},
      {"a resend", [&] { Ok("ResendTelegram", J{second}); }, 1, {{first, top}, {second, resent}}},
      {"a resend Telegram refuses",
       [&] {
         telegram_.Script({FakeTelegram::Refuse(400, "Bad Request: chat not found")});
         EXPECT_EQ(Call("ResendTelegram", J{first}), (J{{"error", refused.second}}));
       },
       1,
       {{first, refused}, {second, resent}}},
      {"a resend without a token",
       [&] {
         J settings = Ok("GetSettings");
         settings["telegram_token"] = "";
         Ok("SaveSettings", J::array({settings}));
         EXPECT_EQ(Call("ResendTelegram", J{first}),
                   (J{{"error", "chưa cấu hình Bot Token / Chat ID trong Cài đặt"}}));
       },
       0,
       {{first, refused}, {second, resent}}},
      {"a digest without a token",
       [&] {
         ASSERT_TRUE((*d)->SetAlertTelegram(Context(), {first, second}, "pending", ""));
         EXPECT_EQ(Ok("RunRulesNow"), 0);
       },
       1,
       {{first, skipped}, {second, skipped}}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    size_t before = Count("alerts:changed");
    s.act();
    // A rules run by hand sends in the background after it answered.
    (void)Eventually([&] { return Count("alerts:changed") >= before + s.events; }, 30s);
    auto changed = SeenOf("alerts:changed");
    ASSERT_EQ(changed.size(), before + s.events);
    EXPECT_EQ(StatusesNow(), s.statuses);
    if (s.events) {
      EXPECT_EQ(changed.back().statuses, s.statuses);
    }
  }
  EXPECT_EQ(Payloads("telegram:error"), std::vector<std::string>{refused.second});
}

// A rules run by hand answers with its count as soon as the rules have run;
// the digest follows in the background, and while it is on its way the
// alerts it carries (and only those) say so, to the page and in an event.
TEST_F(DispatchEventsTest, RulesRunByHandAnswersBeforeTelegramAndMarksWhatIsBeingSent) {
  ConfigureTelegram(0, "12:00");
  // The scan fires nothing while the rule is off; the run by hand fires
  // its two alerts.
  J rules = Ok("GetRules");
  ASSERT_EQ(rules.size(), 1u);
  J rule = rules[0];
  rule["enabled"] = false;
  Ok("SaveRule", J::array({rule}));
  ASSERT_NO_FATAL_FAILURE(Scan());
  ASSERT_TRUE(Ranked().empty());
  rule["enabled"] = true;
  Ok("SaveRule", J::array({rule}));
  telegram_.SetDefault(FakeTelegram::Hang());
  size_t requests = telegram_.Count();
  auto run = std::async(std::launch::async, [&] { return Call("RunRulesNow"); });
  const bool answered = run.wait_for(60s) == std::future_status::ready;
  telegram_.SetDefault(FakeTelegram::Ok());
  if (!answered) telegram_.Release();
  ASSERT_TRUE(answered) << "the rules run waited for Telegram";
  EXPECT_EQ(run.get(), (J{{"result", 2}}));

  // The digest's header hangs: both alerts are being sent.
  ASSERT_TRUE(telegram_.WaitForRequests(requests + 1, 30s));
  auto sendingNow = [&] {
    std::map<int64_t, bool> out;
    for (const J& a : Ok("GetAlerts", J::array({J{{"unseen_only", false}, {"days", 0}, {"limit", 300}}})))
      out[a.at("id").get<int64_t>()] = a.at("telegram_sending").get<bool>();
    return out;
  };
  auto during = sendingNow();
  ASSERT_EQ(during.size(), 2u);
  std::vector<int64_t> expected;
  for (const auto& [id, sending] : during) {
    EXPECT_TRUE(sending) << id;
    expected.push_back(id);
  }
  ASSERT_FALSE(SeenOf("alerts:sending").empty());
  EXPECT_EQ(SeenOf("alerts:sending").back().payload, J(expected));

  telegram_.Release();
  ASSERT_TRUE(Eventually(
      [&] {
        auto seen = SeenOf("alerts:sending");
        return !seen.empty() && seen.back().payload == J::array();
      },
      30s));
  for (const auto& [id, sending] : sendingNow()) EXPECT_FALSE(sending) << id;
  for (const auto& [id, status] : StatusesNow()) EXPECT_EQ(status.first, "sent") << id;
}

}  // namespace
}  // namespace velmora::app::testing
