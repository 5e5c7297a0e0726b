// Alert dispatch on the service itself: the resend of one stored alert and
// the digest of what is pending, without the program around it (the whole
// path from a scan to Telegram is tests/app/dispatch_test.cpp).
#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/timefmt.h"
#include "notifier_fixture.h"
#include "support/telegram_html.h"

namespace velmora::alerts::testing {
namespace {

using velmora::testing::FakeTelegram;

class DispatchTest : public NotifierTest {
 protected:
  std::pair<std::string, std::string> Status(int64_t id) {
    auto a = db_->GetAlerts(Context(), {id});
    EXPECT_TRUE(a && a->size() == 1);
    if (!a || a->size() != 1) return {};
    return {(*a)[0].TelegramStatus, (*a)[0].TelegramError};
  }
  size_t Changed() {
    std::lock_guard lock(ev_mu_);
    return std::ranges::count(events_, std::string("alerts:changed"));
  }
};

TEST_F(DispatchTest, ResendAnswersAndMarksTheAlert) {
  const int64_t id = FireAlert("video <nổ>");
  struct Step {
    const char* what;
    std::function<void()> prepare;
    int64_t alert;
    std::string error;  // "" when the resend goes through
    std::pair<std::string, std::string> status;
    size_t events;  // new "alerts:changed"
  };
  const Step steps[] = {
      {"an unknown alert", [] {}, 987654, "không thấy cảnh báo", {"pending", ""}, 0},
      {"no token", [&] { SetRaw("telegram_token", " "); }, id, "chưa cấu hình Bot Token / Chat ID trong Cài đặt",
       {"pending", ""}, 0},
      {"configured, no cover: as text", [&] { SetRaw("telegram_token", "123456:TEST-token"); }, id, "",
       {"sent", "gửi lại kèm chữ"}, 1},
      {"refused",
       [&] { telegram_.Script({FakeTelegram::Refuse(400, "Bad Request: chat not found")}); },
       id,
       "Telegram từ chối (400): Bad Request: chat not found",
       {"failed", "Telegram từ chối (400): Bad Request: chat not found"},
       1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.prepare();
    size_t before = Changed();
    auto r = notifier_->Resend(ctx_, s.alert);
    EXPECT_EQ(r ? std::string() : r.error().message, s.error);
    EXPECT_EQ(Status(id), s.status);
    EXPECT_EQ(Changed(), before + s.events);
  }
  auto sent = Messages();
  ASSERT_FALSE(sent.empty());
  EXPECT_NE(sent[0].text.find("video &lt;nổ&gt;"), std::string::npos) << sent[0].text;
}

TEST_F(DispatchTest, DigestReportsWhatIsPendingOnce) {
  EXPECT_FALSE(notifier_->flushDigestReport(ctx_)) << "nothing pending";
  const int64_t id = FireAlert("video <nổ>");
  SetNow(UTC(2026, 3, 5, 3, 0));
  EXPECT_TRUE(notifier_->flushDigestReport(ctx_));
  auto sent = Messages();
  ASSERT_EQ(sent.size(), 2u);  // the header and the one entry (no cover: text)
  EXPECT_TRUE(sent[0].text.starts_with("📊 <b>TOP 1 TRENDING</b> — lượt quét ")) << sent[0].text;
  EXPECT_EQ(Status(id), (std::pair<std::string, std::string>{"sent", "trong bảng xếp hạng top 20"}));
  EXPECT_EQ(ParseTime(GetRaw("last_report_at")), UTC(2026, 3, 5, 3, 0));
  EXPECT_FALSE(notifier_->flushDigestReport(ctx_)) << "reported already";
  EXPECT_EQ(Messages().size(), 2u);
}

// Telegram refuses a message whose HTML it cannot parse. A video address
// with "&" and "<" in it is text like the rest: the digest and the resend
// go through and the reader sees the address as it is. A refusal is never
// taken for a delivery.
TEST_F(DispatchTest, AnAddressWithHTMLCharactersReachesTelegram) {
  telegram_.CheckHTML();
  const std::string url = "https://www.tiktok.com/@abc/video/7312345678901234567?a=1&b=<i>2";
  const int64_t id = FireAlert("video <nổ> & \"mẹo\"", url);
  auto last_text = [&] {
    auto sent = Messages();
    return sent.empty() ? std::string() : sent.back().text;
  };
  auto parsed = [](const std::string& text) {
    auto p = velmora::testing::ParseTelegramHTML(text);
    EXPECT_TRUE(p.ok) << p.error;
    return p.text;
  };

  EXPECT_TRUE(notifier_->flushDigestReport(ctx_));
  EXPECT_EQ(Status(id), (std::pair<std::string, std::string>{"sent", "trong bảng xếp hạng top 20"}));
  EXPECT_TRUE(parsed(last_text()).ends_with("\n🔗 " + url)) << last_text();

  ASSERT_TRUE(notifier_->Resend(ctx_, id));
  EXPECT_EQ(Status(id), (std::pair<std::string, std::string>{"sent", "gửi lại kèm chữ"}));
  EXPECT_TRUE(parsed(last_text()).ends_with("\n🔗 " + url)) << last_text();
  for (const auto& r : telegram_.Requests()) {
    EXPECT_EQ(r.Json().value("text", "").find("<i>"), std::string::npos) << "a tag from the address";
  }

  const std::string refusal = "Bad Request: can't parse entities: Unsupported start tag \"x\" at byte offset 7";
  telegram_.Script({FakeTelegram::Refuse(400, refusal)});
  auto r = notifier_->Resend(ctx_, id);
  ASSERT_FALSE(r);
  EXPECT_EQ(Status(id), (std::pair<std::string, std::string>{"failed", "Telegram từ chối (400): " + refusal}));
}

}  // namespace
}  // namespace velmora::alerts::testing
