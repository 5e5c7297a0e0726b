// The Bot API client against a fake Telegram on a loopback port.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "alert_fixture.h"
#include "notify/telegram.h"
#include "notify/telegram_internal.h"
#include "support/fake_telegram.h"

namespace velmora::notify {
namespace {

using velmora::testing::FakeTelegram;
using velmora::testing::ScopedTelegramAPI;
using testing::ClosedPort;
using testing::RecordedWaits;

constexpr const char* kToken = "123456:ABC-def_ghi";

class TelegramTest : public ::testing::Test {
 protected:
  Telegram Client(std::string token = kToken, std::string chat = "-100123") {
    return NewTelegram(token, chat, {.api_base = fake_.BaseURL(), .wait = waits_.Func()});
  }
  FakeTelegram fake_;
  RecordedWaits waits_;
};

TEST_F(TelegramTest, SendPostsOneJsonMessage) {
  auto tg = NewTelegram("  123456:ABC-def_ghi \n", "\t-100123 ", {.api_base = fake_.BaseURL() + "/"});
  ASSERT_TRUE(tg.Enabled());
  const std::string text = "🔥 <b>TRENDING</b> — @tom&amp;jerry\n🎣 Hook: \"𝓗𝓮𝓵𝓵𝓸\" 😀";
  auto sent = tg.Send(Context::Background(), text);
  ASSERT_TRUE(sent) << sent.error().message;

  auto reqs = fake_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/bot123456:ABC-def_ghi/sendMessage");
  EXPECT_EQ(reqs[0].content_type, "application/json");
  nlohmann::json want = {
      {"chat_id", "-100123"}, {"text", text}, {"parse_mode", "HTML"}, {"disable_web_page_preview", true}};
  EXPECT_EQ(reqs[0].Json(), want);
}

TEST_F(TelegramTest, EnabledNeedsTokenAndChat) {
  struct Case {
    const char* token;
    const char* chat;
    bool enabled;
  };
  for (const Case c : {Case{kToken, "1", true}, Case{"", "1", false}, Case{kToken, "", false},
                       Case{" \t", "1", false}, Case{kToken, "\n ", false}}) {
    auto tg = Client(c.token, c.chat);
    EXPECT_EQ(tg.Enabled(), c.enabled) << c.token << "|" << c.chat;
    if (!c.enabled) {
      auto sent = tg.Send(Context::Background(), "x");
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error().message, "chưa cấu hình Bot Token / Chat ID");
      auto photo = tg.SendPhoto(Context::Background(), "x", "img");
      ASSERT_FALSE(photo);
      EXPECT_EQ(photo.error().message, "chưa cấu hình Bot Token / Chat ID");
    }
  }
  EXPECT_EQ(fake_.Count(), 0u);
}

TEST_F(TelegramTest, RetriesAndWaits) {
  using R = FakeTelegram;
  struct Case {
    const char* name;
    std::vector<FakeTelegram::Reply> replies;
    std::vector<long long> waits;
    size_t requests;
    const char* error;  // "" = success
  };
  const std::vector<Case> cases = {
      {"ok", {R::Ok()}, {}, 1, ""},
      {"server errors", {R::ServerError(500, "oops"), R::ServerError(502, "x"), R::ServerError(503, "busy")},
       {1, 4, 9}, 3, "Telegram lỗi máy chủ 503: busy"},
      {"server error then ok", {R::ServerError(), R::Ok()}, {1}, 2, ""},
      {"two server errors then ok", {R::ServerError(), R::ServerError(), R::Ok()}, {1, 4}, 3, ""},
      {"rate limited thrice", {R::RateLimit(7), R::RateLimit(7), R::RateLimit(7)}, {7, 7, 7}, 3,
       "Telegram giới hạn tốc độ, chờ 7s"},
      {"retry_after 0 waits a second", {R::RateLimit(0), R::Ok()}, {1}, 2, ""},
      {"negative retry_after", {R::RateLimit(-4), R::Ok()}, {1}, 2, ""},
      {"rate limit then server error", {R::RateLimit(3), R::ServerError(500, "a"), R::ServerError(500, "b")},
       {3, 4, 9}, 3, "Telegram lỗi máy chủ 500: b"},
      {"minutes", {R::RateLimit(90), R::RateLimit(90), R::RateLimit(90)}, {90, 90, 90}, 3,
       "Telegram giới hạn tốc độ, chờ 1m30s"},
      {"hours", {R::RateLimit(1), R::RateLimit(1), R::RateLimit(3600)}, {1, 1, 3600}, 3,
       "Telegram giới hạn tốc độ, chờ 1h0m0s"},
      {"bad request", {R::Refuse(400, "Bad Request: chat not found")}, {}, 1,
       "Telegram từ chối (400): Bad Request: chat not found"},
      {"forbidden", {R::Refuse(403, "Forbidden: bot was blocked by the user")}, {}, 1,
       "Telegram từ chối (403): Forbidden: bot was blocked by the user"},
      {"ok false", {R::Raw(200, R"({"ok":false,"description":"strange"})", "application/json")}, {}, 1,
       "Telegram từ chối (200): strange"},
      {"no description", {R::Raw(404, R"({"ok":false})", "application/json")}, {}, 1, "Telegram từ chối (404): "},
      {"redirect", {R::Raw(302, "{}", "application/json")}, {}, 1, "Telegram từ chối (302): "},
      {"html page", {R::Raw(200, "<html>proxy</html>")}, {}, 1, "Telegram trả lời không phải JSON (HTTP 200)"},
      {"html 404", {R::Raw(404, "<html>not found</html>")}, {}, 1, "Telegram trả lời không phải JSON (HTTP 404)"},
      {"html 502", {R::Raw(502, "<html>bad gateway</html>"), R::Raw(502, ""), R::Raw(502, "<html>")}, {1, 4, 9},
       3, "Telegram lỗi máy chủ 502: phản hồi không phải JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTelegram fake;
    fake.Script(c.replies);
    RecordedWaits waits;
    auto tg = NewTelegram(kToken, "1", {.api_base = fake.BaseURL(), .wait = waits.Func()});
    auto sent = tg.Send(Context::Background(), "hi");
    if (*c.error) {
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error().message, c.error);
    } else {
      EXPECT_TRUE(sent) << sent.error().message;
    }
    EXPECT_EQ(waits.seconds, c.waits);
    EXPECT_EQ(fake.Count(), c.requests);
  }
}

TEST_F(TelegramTest, CancellingDuringAWaitReturnsTheContextError) {
  fake_.SetDefault(FakeTelegram::ServerError());
  auto [ctx, cancel] = Context::Background().WithCancel();
  std::vector<long long> asked;
  // The real wait, with the context cancelled as the 4-second wait begins.
  WaitFunc wait = [&, cancel = cancel](const Context& c, std::chrono::seconds d) {
    asked.push_back(d.count());
    if (d == std::chrono::seconds(4)) cancel();
    return c.SleepFor(d == std::chrono::seconds(1) ? std::chrono::seconds(0) : d);
  };
  auto tg = NewTelegram(kToken, "1", {.api_base = fake_.BaseURL(), .wait = wait});
  auto start = std::chrono::steady_clock::now();
  auto sent = tg.Send(ctx, "hi");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "đã dừng vì chương trình tắt hoặc thao tác bị huỷ (context canceled)");
  EXPECT_EQ(asked, (std::vector<long long>{1, 4}));
  EXPECT_EQ(fake_.Count(), 2u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST_F(TelegramTest, RealWaitEndsWithTheContext) {
  fake_.SetDefault(FakeTelegram::ServerError());
  auto [ctx, cancel] = Context::Background().WithCancel();
  auto tg = NewTelegram(kToken, "1", {.api_base = fake_.BaseURL()});
  std::jthread canceller([&, cancel = cancel] {
    fake_.WaitForRequests(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto sent = tg.Send(ctx, "hi");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "đã dừng vì chương trình tắt hoặc thao tác bị huỷ (context canceled)");
  EXPECT_EQ(fake_.Count(), 1u);
  // Without the cancellation the three waits would take 14 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST_F(TelegramTest, AHangingReplyEndsWithTheDeadline) {
  fake_.Script({FakeTelegram::Hang()});
  auto tg = NewTelegram(kToken, "1", {.api_base = fake_.BaseURL()});  // the real wait
  auto sent = tg.Send(Context::Background().WithTimeout(std::chrono::milliseconds(300)), "hi");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "quá thời gian chờ (context deadline exceeded)");
  EXPECT_EQ(fake_.Count(), 1u);
  fake_.Release();
}

TEST_F(TelegramTest, CancellingDuringARequestStopsIt) {
  fake_.Script({FakeTelegram::Hang()});
  auto [ctx, cancel] = Context::Background().WithCancel();
  auto tg = NewTelegram(kToken, "1", {.api_base = fake_.BaseURL()});
  std::jthread canceller([&, cancel = cancel] {
    fake_.WaitForRequests(1);
    cancel();
  });
  auto sent = tg.Send(ctx, "hi");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "đã dừng vì chương trình tắt hoặc thao tác bị huỷ (context canceled)");
  fake_.Release();
}

TEST_F(TelegramTest, ReadsAtMost64KiBOfAReply) {
  // The same reply, once under and once over the cap: only the short one
  // can be read as JSON.
  auto reply = [](size_t padding) {
    return FakeTelegram::Raw(200, nlohmann::json{{"ok", true}, {"description", std::string(padding, 'd')}}.dump(),
                             "application/json");
  };
  fake_.Script({reply(60 * 1024), reply(70 * 1024), FakeTelegram::Raw(400, std::string(1 << 20, 'e'))});
  auto tg = Client();
  auto small = tg.Send(Context::Background(), "a");
  EXPECT_TRUE(small) << small.error().message;
  auto big = tg.Send(Context::Background(), "b");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message, "Telegram trả lời không phải JSON (HTTP 200)");
  auto huge = tg.Send(Context::Background(), "c");
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message, "Telegram trả lời không phải JSON (HTTP 400)");
  EXPECT_EQ(fake_.Count(), 3u);

  // A description just under the cap reaches the error whole.
  std::string desc(60 * 1024, 'q');
  fake_.Script({FakeTelegram::Refuse(400, desc)});
  auto refused = tg.Send(Context::Background(), "d");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Telegram từ chối (400): " + desc);
}

TEST_F(TelegramTest, TransportErrorsHideTheToken) {
  const std::string base = "http://127.0.0.1:" + std::to_string(ClosedPort());
  RecordedWaits waits;
  auto tg = NewTelegram(kToken, "1", {.api_base = base, .wait = waits.Func()});
  auto sent = tg.Send(Context::Background(), "hi");
  ASSERT_FALSE(sent);
  const std::string& msg = sent.error().message;
  EXPECT_EQ(msg.find(kToken), std::string::npos) << msg;
  // The lead-in says what happened; curl's words follow in parentheses.
  const std::string lead = "không kết nối được máy chủ (máy chủ chưa chạy, sai địa chỉ hoặc bị chặn) (";
  EXPECT_TRUE(msg.starts_with(lead + "Post \"" + base + "/bot<mã-bot>/sendMessage\": ")) << msg;
  EXPECT_GT(msg.size(), (lead + "Post \"" + base + "/bot<mã-bot>/sendMessage\": ").size() + 1) << msg;
  EXPECT_EQ(waits.seconds, (std::vector<long long>{1, 4, 9}));
}

TEST(RedactTest, ReplacesEveryOccurrence) {
  auto tg = NewTelegram("42:tok", "1");
  EXPECT_EQ(tg.redact(Error("a 42:tok b 42:tok42:tok")).message, "a <mã-bot> b <mã-bot><mã-bot>");
  EXPECT_EQ(tg.redact(Error("nothing here")).message, "nothing here");
  auto none = NewTelegram("", "1");
  EXPECT_EQ(none.redact(Error("keep as is")).message, "keep as is");
}

TEST_F(TelegramTest, RefusesTokensThatWouldChangeTheAddress) {
  for (const char* token : {"123:abc/def", "123:abc?x=1", "123:abc#frag", "123 abc", "123:ab%2Fc", "123:ábc",
                            "123:abc\r\nHost: evil", "../../x", "123:abc@evil.com", "123:abc\\x"}) {
    auto tg = Client(token);
    ASSERT_TRUE(tg.Enabled()) << token;
    auto sent = tg.Send(Context::Background(), "hi");
    ASSERT_FALSE(sent) << token;
    EXPECT_EQ(sent.error().message, "Bot Token không hợp lệ: chỉ được gồm chữ cái, chữ số và các dấu : _ - . ~");
    EXPECT_EQ(sent.error().message.find(token), std::string::npos);
  }
  EXPECT_EQ(fake_.Count(), 0u);
  EXPECT_TRUE(waits_.seconds.empty());
}

TEST_F(TelegramTest, EnvironmentChoosesTheAPIAddress) {
  {
    ScopedTelegramAPI api(fake_.BaseURL());
    auto tg = NewTelegram(kToken, "77");
    auto sent = tg.Send(Context::Background(), "hi");
    ASSERT_TRUE(sent) << sent.error().message;
  }
  auto calls = fake_.Calls("sendMessage");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, std::string("/bot") + kToken + "/sendMessage");
  EXPECT_EQ(calls[0].token, kToken);

  ScopedTelegramAPI bad("ftp://127.0.0.1:1");
  auto sent = NewTelegram(kToken, "77").Send(Context::Background(), "hi");
  ASSERT_FALSE(sent);
  EXPECT_NE(sent.error().message.find("VLMR_TELEGRAM_API"), std::string::npos) << sent.error().message;
  EXPECT_EQ(fake_.Count(), 1u);
}

TEST(DecodeReplyTest, ReadsOnlyTheKnownKeys) {
  auto r = decodeReply(R"({"ok":false,"error_code":429,"description":"slow","parameters":{"retry_after":12}})");
  EXPECT_TRUE(r.json);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.description, "slow");
  EXPECT_EQ(r.retry_after, 12);
  auto odd = decodeReply(R"({"ok":"yes","description":5,"parameters":{"retry_after":"3"}})");
  EXPECT_TRUE(odd.json);
  EXPECT_FALSE(odd.ok);
  EXPECT_EQ(odd.description, "");
  EXPECT_EQ(odd.retry_after, 0);
  for (const char* body : {"", "<html>", "[1,2]", "{\"ok\":tr"}) {
    auto bad = decodeReply(body);
    EXPECT_FALSE(bad.json) << body;
    EXPECT_FALSE(bad.ok);
  }
}

TEST(FormatWaitTest, HoursMinutesSeconds) {
  EXPECT_EQ(FormatWait(std::chrono::seconds(5)), "5s");
  EXPECT_EQ(FormatWait(std::chrono::seconds(60)), "1m0s");
  EXPECT_EQ(FormatWait(std::chrono::seconds(90)), "1m30s");
  EXPECT_EQ(FormatWait(std::chrono::seconds(3600)), "1h0m0s");
  EXPECT_EQ(FormatWait(std::chrono::seconds(3725)), "1h2m5s");
}

}  // namespace
}  // namespace velmora::notify
