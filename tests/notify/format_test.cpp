// The alert, instant and digest texts, written out by hand.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alert_fixture.h"
#include "base/timefmt.h"
#include "notify/display_zone.h"
#include "notify/format.h"
#include "support/telegram_html.h"

namespace velmora::notify {
namespace {

using testing::SampleAlert;

// The sample alert's lines after the gain line.
const std::string kSampleRest =
    "🎣 Hook: \"Xin chào. Bạn ổn không?tôi ổn\" [Câu hỏi]\n"
    "👁 120.000 view · 💬 1,5K · ↗ 46K · 🔖 999\n"
    "⏱ Đăng 10 giờ trước (05/03 14:07) · ⏳ 37s\n"
    "📏 Luật: Nổ 24h (≤24h &amp; ≥100.000 view)\n"
    "📝 Mẹo nấu ăn #fyp\n"
    "🔗 https://www.tiktok.com/@abc/video/7300000000000000001";

TEST(DisplayZoneTest, ShowsVietnamTime) {
  auto t = *ParseTime("2024-03-05T07:07:00Z");
  EXPECT_EQ(DisplayTime(t), "05/03 14:07");
  EXPECT_EQ(DisplayTime(*ParseTime("2024-12-31T17:30:59Z")), "01/01 00:30");
  auto ict = DisplayZone::Fixed("ICT", std::chrono::hours(7));
  EXPECT_EQ(ict.Name(), "ICT");
  EXPECT_EQ(ict.DayMonthTime(t), "05/03 14:07");
}

TEST(DisplayZoneTest, UsesTheZoneDatabaseWhenPresent) {
  const DisplayZone& zone = PackageZone();
  if (!zone.FromDatabase()) GTEST_SKIP() << "no zone database on this machine";
  EXPECT_EQ(zone.Name(), "Asia/Ho_Chi_Minh");
  // Saigon kept +8 from 1959 to 1975; a fixed +7 would show 07:00.
  EXPECT_EQ(zone.DayMonthTime(*ParseTime("1970-01-01T00:00:00Z")), "01/01 08:00");
}

TEST(FormatAlertTest, FirstFiring) {
  EXPECT_EQ(FormatAlert(SampleAlert()), "🔥 <b>TRENDING</b> — @abc\n" + kSampleRest);
}

TEST(FormatAlertTest, RefiredWithGain) {
  auto a = SampleAlert();
  a.FireCount = 3;
  a.ViewGain = 52000;
  a.ViewGainHours = 6;
  EXPECT_EQ(FormatAlert(a),
            "🔥🔥 <b>TRENDING ×3</b> — @abc\n🚀 +52.000 view trong 6 giờ qua\n" + kSampleRest);
}

TEST(FormatInstantTest, Template) {
  EXPECT_EQ(FormatInstant(150000, SampleAlert()),
            "⚡ <b>NỔ MẠNH +150.000 view/24h</b> — @abc (báo ngay, vẫn có trong bảng xếp hạng)\n"
            "🚀 +150.000 view trong 24 giờ qua\n" +
                kSampleRest);
}

TEST(AlertBodyTest, GainLine) {
  struct Case {
    long long gain;
    int hours;
    long long views;
    const char* want_first_line;  // "" = no gain line
  };
  const Case cases[] = {
      {52000, 6, 120000, "🚀 +52.000 view trong 6 giờ qua"},
      {1234567, 24, 999'999, "🚀 +1.234.567 view trong 24 giờ qua"},
      {1234567, 24, 1'000'000, "🚀 ít nhất +1.234.567 view trong 24 giờ qua"},
      {300000, 24, 2'000'000, "🚀 ít nhất +300.000 view trong 24 giờ qua"},
      {0, 24, 120000, ""},
      {-5, 24, 120000, ""},
      {52000, 0, 120000, ""},
  };
  for (const auto& c : cases) {
    auto a = SampleAlert();
    a.Views = c.views;
    std::string body = AlertBody(c.gain, c.hours, a);
    std::string first = body.substr(0, body.find('\n'));
    if (*c.want_first_line) {
      EXPECT_EQ(first, c.want_first_line);
    } else {
      EXPECT_TRUE(first.starts_with("🎣")) << first;
    }
  }
}

TEST(AlertBodyTest, HookLine) {
  struct Case {
    const char* status;
    const char* label;
    const char* want;  // the hook line, "" = none
  };
  const Case cases[] = {
      {"ok", "Câu hỏi", "🎣 Hook: \"Xin chào. Bạn ổn không?tôi ổn\" [Câu hỏi]\n"},
      {"ok", "Khác", "🎣 Hook: \"Xin chào. Bạn ổn không?tôi ổn\"\n"},
      {"ok", "", "🎣 Hook: \"Xin chào. Bạn ổn không?tôi ổn\"\n"},
      {"ok", "A<B>", "🎣 Hook: \"Xin chào. Bạn ổn không?tôi ổn\" [A&lt;B&gt;]\n"},
      {"music", "Câu hỏi", "🎣 Hook: (video không có lời)\n"},
      {"none", "Câu hỏi", ""},
      {"pending", "", ""},
      {"running", "", ""},
      {"fail", "", ""},
  };
  for (const auto& c : cases) {
    auto a = SampleAlert();
    a.Video.HookStatus = c.status;
    a.Video.HookLabel = c.label;
    std::string body = AlertBody(0, 0, a);
    std::string want = std::string(c.want) + kSampleRest.substr(kSampleRest.find("👁"));
    EXPECT_EQ(body, want) << c.status << " " << c.label;
  }
}

TEST(AlertBodyTest, HookTextIsEscaped) {
  auto a = SampleAlert();
  a.Video.HookText = "mua 1 <tặng> 2 & \"free\" nhé";
  std::string body = AlertBody(0, 0, a);
  EXPECT_TRUE(body.starts_with("🎣 Hook: \"Mua 1 &lt;tặng&gt; 2 &amp; &quot;free&quot; nhé\" [Câu hỏi]\n")) << body;
}

TEST(AlertBodyTest, CaptionLine) {
  const std::string c160(160, 'x');
  struct Case {
    std::string caption;
    std::string want;  // the caption line, "" = none
  };
  const std::vector<Case> cases = {
      {" \n\t ", ""},
      {"", ""},
      {c160, "📝 " + c160 + "\n"},
      {c160 + "y", "📝 " + c160 + "…\n"},
      // Escaping comes after the cut: the line grows beyond 160 characters.
      {std::string(159, 'x') + "<<", "📝 " + std::string(159, 'x') + "&lt;…\n"},
      {"Tôm & cua 'ngon' 😋", "📝 Tôm &amp; cua 'ngon' 😋\n"},
      {std::string(200, 'a').replace(0, 3, "😋😋😋"), "📝 😋😋😋" + std::string(157, 'a') + "…\n"},
  };
  for (const auto& c : cases) {
    auto a = SampleAlert();
    a.Video.Caption = c.caption;
    std::string body = AlertBody(0, 0, a);
    auto rule_end = body.find('\n', body.find("📏")) + 1;
    auto link = body.find("🔗");
    EXPECT_EQ(body.substr(rule_end, link - rule_end), c.want) << c.caption;
  }
}

TEST(AlertBodyTest, EscapesUserTextAndTheLink) {
  auto a = SampleAlert();
  a.Video.ChannelHandle = "tom&jerry";
  a.RuleName = "A&B";
  a.RuleDesc = "<x>";
  a.Video.URL = "https://www.tiktok.com/@tom&jerry/video/1?a=1&b=2<b>\"";
  std::string text = FormatAlert(a);
  EXPECT_TRUE(text.starts_with("🔥 <b>TRENDING</b> — @tom&amp;jerry\n")) << text;
  EXPECT_NE(text.find("📏 Luật: A&amp;B (&lt;x&gt;)\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\n🔗 https://www.tiktok.com/@tom&amp;jerry/video/1?a=1&amp;b=2&lt;b&gt;&quot;")) << text;
  // Telegram takes the text and its reader sees the address as it is.
  auto parsed = velmora::testing::ParseTelegramHTML(text);
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_TRUE(parsed.text.ends_with("\n🔗 " + a.Video.URL)) << parsed.text;
}

// Only a web address makes the link line; anything else leaves it out, and
// the text then ends with the line before it.
TEST(AlertBodyTest, LinksOnlyToWebAddresses) {
  struct Case {
    std::string url;
    bool linked;
  };
  const Case cases[] = {
      {"https://www.tiktok.com/@abc/video/1", true},
      {"http://www.tiktok.com/@abc/video/1", true},
      {"HTTPS://WWW.TIKTOK.COM/@abc/video/1", true},
      {"", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"tg://resolve?domain=x", false},
      {"https://", false},
      {" https://www.tiktok.com/@abc/video/1", false},
      {"https://www.tiktok.com/@abc/video/1\n📝 khác", false},
      {"https://www.tiktok.com/@abc/video 1", false},
      {"www.tiktok.com/@abc/video/1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto a = SampleAlert();
    a.Video.URL = c.url;
    for (const std::string& text : {FormatAlert(a), FormatInstant(150000, a), FormatDigestEntry(1, {a, 10, false})}) {
      if (c.linked) {
        EXPECT_TRUE(text.ends_with("\n🔗 " + c.url)) << text;
      } else {
        EXPECT_EQ(text.find("🔗"), std::string::npos) << text;
        EXPECT_TRUE(text.ends_with("\n📝 Mẹo nấu ăn #fyp")) << text;
      }
    }
  }
}

TEST(DigestHeaderTest, OneOrTwoLines) {
  auto t = *ParseTime("2024-03-05T07:07:00Z");
  EXPECT_EQ(DigestHeader(20, 20, t), "📊 <b>TOP 20 TRENDING</b> — lượt quét 05/03 14:07 · 20 video trúng luật");
  EXPECT_EQ(DigestHeader(20, 35, t),
            "📊 <b>TOP 20 TRENDING</b> — lượt quét 05/03 14:07 · 35 video trúng luật\n"
            "… chỉ gửi 20 video đầu, còn 15 video nữa — xem trang Cảnh báo trong app.");
  EXPECT_EQ(DigestHeader(3, 3, t), "📊 <b>TOP 3 TRENDING</b> — lượt quét 05/03 14:07 · 3 video trúng luật");
}

TEST(FormatDigestEntryTest, Tags) {
  auto a = SampleAlert();
  EXPECT_EQ(FormatDigestEntry(1, {a, 150000, false}),
            "<b>1.</b> @abc · MỚI\n🚀 +150.000 view trong 24 giờ qua\n" + kSampleRest);
  a.FireCount = 3;
  a.ViewGain = 999;  // the entry shows the 24-hour gain, not the rule's
  a.ViewGainHours = 6;
  EXPECT_EQ(FormatDigestEntry(12, {a, 0, true}), "<b>12.</b> @abc · ×3 ⚡\n" + kSampleRest);
  a.FireCount = 0;
  EXPECT_EQ(FormatDigestEntry(2, {a, 10, true}),
            "<b>2.</b> @abc · MỚI ⚡\n🚀 +10 view trong 24 giờ qua\n" + kSampleRest);
}

TEST(SortDigestTest, GainThenViewsThenOlderAlert) {
  auto entry = [](long long id, long long gain, long long views) {
    DigestEntry e;
    e.Alert.ID = id;
    e.Alert.Views = views;
    e.Gain24 = gain;
    return e;
  };
  std::vector<DigestEntry> entries = {entry(3, 100, 5), entry(4, 200, 1), entry(7, 100, 9),
                                      entry(1, 100, 5), entry(2, 100, 5), entry(9, -3, 50)};
  SortDigest(entries);
  std::vector<long long> ids;
  for (const auto& e : entries) ids.push_back(e.Alert.ID);
  EXPECT_EQ(ids, (std::vector<long long>{4, 7, 1, 2, 3, 9}));
}

// An alert whose FormatAlert text is exactly `bytes` long (the link pads
// it; `pad` is the link's filler, one character of it may be several bytes).
model::Alert AlertOfSize(size_t bytes, const std::string& pad = "x") {
  auto a = SampleAlert();
  a.Video.URL = "https://x/";
  size_t base = FormatAlert(a).size() - a.Video.URL.size();
  while (base + a.Video.URL.size() + pad.size() <= bytes) a.Video.URL += pad;
  a.Video.URL += std::string(bytes - base - a.Video.URL.size(), 'x');
  EXPECT_EQ(FormatAlert(a).size(), bytes);
  return a;
}

TEST(BuildMessagesTest, PacksByBytes) {
  struct Case {
    std::vector<size_t> sizes;
    std::vector<size_t> want;  // byte sizes of the messages
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{2000, 2000, 2000}, {2000, 2000, 2000}},
      {{1000, 1000, 1000}, {3004}},
      {{1899, 1899}, {3800}},  // 1899 + 2 + 1899 fits exactly
      {{1900, 1899}, {1900, 1899}},
      {{1000, 5000, 1000}, {1000, 5000, 1000}},  // too long alone: its own message, uncut
      {{5000}, {5000}},
  };
  for (const auto& c : cases) {
    std::vector<model::Alert> alerts;
    for (size_t s : c.sizes) alerts.push_back(AlertOfSize(s));
    auto messages = BuildMessages(alerts);
    std::vector<size_t> got;
    for (const auto& m : messages) got.push_back(m.size());
    EXPECT_EQ(got, c.want) << c.sizes.size() << " alerts";
  }
}

TEST(BuildMessagesTest, CountsBytesNotCharactersAndKeepsTextsWhole) {
  // About 800 characters but 2,000 bytes each: by characters two would fit.
  std::vector<model::Alert> alerts = {AlertOfSize(2000, "ữ"), AlertOfSize(2000, "😀")};
  auto messages = BuildMessages(alerts);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], FormatAlert(alerts[0]));
  EXPECT_EQ(messages[1], FormatAlert(alerts[1]));

  std::vector<model::Alert> three = {AlertOfSize(1000), AlertOfSize(1000, "ữ"), AlertOfSize(1000, "😀")};
  auto one = BuildMessages(three);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], FormatAlert(three[0]) + "\n\n" + FormatAlert(three[1]) + "\n\n" + FormatAlert(three[2]));
}

}  // namespace
}  // namespace velmora::notify
