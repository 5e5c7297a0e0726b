// Fitting alert texts into Telegram's 1,000-character caption.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alert_fixture.h"
#include "notify/format.h"
#include "notify/telegram.h"
#include "notify/utf8.h"
#include "support/telegram_html.h"

namespace velmora::notify {
namespace {

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

// An alert-shaped text of the given line lengths (in characters, prefix
// included): hook, counts, age, rule, caption, link.
struct Shape {
  size_t hook = 40, counts = 40, age = 40, rule = 40, caption = 40, link = 60;
};
std::vector<std::string> Lines(const Shape& s) {
  auto line = [](const std::string& prefix, size_t chars) {
    return prefix + std::string(chars - RuneCount(prefix), 'x');
  };
  return {line("🎣 Hook: \"", s.hook), line("👁 ", s.counts), line("⏱ ", s.age),
          line("📏 ", s.rule),        line("📝 ", s.caption), line("🔗 ", s.link)};
}

TEST(FitCaptionTest, WithinLimitIsUnchanged) {
  const std::string exact(1000, 'a');
  EXPECT_EQ(FitCaption(exact), exact);
  // Characters, not bytes: a thousand emoji outside the BMP fit.
  const std::string emoji = Repeat("😀", 1000);
  EXPECT_EQ(FitCaption(emoji), emoji);
  // A real alert stays as it is.
  std::string alert = FormatAlert(testing::SampleAlert());
  EXPECT_EQ(FitCaption(alert), alert);
}

TEST(FitCaptionTest, DropsLineKindsInOrderUntilItFits) {
  // 6 lines with 5 line breaks. Each case makes the text too long by a
  // margin that dropping the listed kinds (and no more) removes.
  struct Case {
    Shape shape;
    std::vector<int> kept;  // indexes into Lines(shape)
  };
  const std::vector<Case> cases = {
      // 996 characters in lines and 5 breaks: 1,001; without the caption
      // line it fits.
      {{.hook = 200, .counts = 200, .age = 200, .rule = 200, .caption = 96, .link = 100}, {0, 1, 2, 3, 5}},
      // Each further case is still 1,001 characters after the drops before
      // it (every dropped line takes 101 characters with its break).
      {{.hook = 400, .counts = 100, .age = 100, .rule = 100, .caption = 100, .link = 297}, {0, 1, 2, 5}},
      {{.hook = 400, .counts = 100, .age = 100, .rule = 100, .caption = 100, .link = 398}, {0, 1, 5}},
      {{.hook = 400, .counts = 100, .age = 100, .rule = 100, .caption = 100, .link = 499}, {0, 5}},
  };
  for (const auto& c : cases) {
    auto lines = Lines(c.shape);
    std::string text = Join(lines);
    ASSERT_GT(RuneCount(text), 1000u);
    std::vector<std::string> want;
    for (int i : c.kept) want.push_back(lines[i]);
    EXPECT_EQ(FitCaption(text), Join(want)) << RuneCount(text);
  }
}

TEST(FitCaptionTest, DropsEveryLineOfAKind) {
  std::vector<std::string> lines = {"📝 " + std::string(600, 'a'), "🔗 x", "📝 " + std::string(600, 'b')};
  EXPECT_EQ(FitCaption(Join(lines)), "🔗 x");
}

TEST(FitCaptionTest, CutsTheHookLineTo999Characters) {
  auto a = testing::SampleAlert();
  a.Video.HookText = Repeat("rất dài 🎤 ", 300);
  std::string text = FormatAlert(a);
  std::string fitted = FitCaption(text);
  EXPECT_EQ(RuneCount(fitted), 999u);
  // Header and link stay; the four droppable kinds are gone; the hook line
  // ends in the ellipsis and a closing quote.
  EXPECT_TRUE(fitted.starts_with("🔥 <b>TRENDING</b> — @abc\n🎣 Hook: \"Rất dài 🎤 rất dài")) << fitted;
  EXPECT_TRUE(fitted.ends_with("…\"\n🔗 https://www.tiktok.com/@abc/video/7300000000000000001")) << fitted;
  for (const char* gone : {"👁", "⏱", "📏", "📝"}) EXPECT_EQ(fitted.find(gone), std::string::npos) << gone;
}

// A hook full of characters that HTML escapes is cut where the text before
// escaping would be cut: never inside "&amp;" and the like, which would show
// as "&am…". Wherever the limit falls in an entity, the reader sees a start
// of the hook, the ellipsis and the closing quote, and the caption stays
// within Telegram's limit.
TEST(FitCaptionTest, CutsAnEscapedHookBetweenCharacters) {
  for (const char* special : {"&", "<", ">", "\""}) {
    for (size_t shift = 0; shift < 7; ++shift) {
      SCOPED_TRACE(std::string(special) + " shifted by " + std::to_string(shift));
      auto a = testing::SampleAlert();
      a.Video.HookText = std::string(shift, 'x') + Repeat(special, 400);
      const std::string hook = TidyHook(a.Video.HookText);
      std::string fitted = FitCaption(FormatAlert(a));
      EXPECT_LE(RuneCount(fitted), kCaptionLimit);
      EXPECT_GE(RuneCount(fitted), kCaptionLimit - 7) << "cut no shorter than one entity needs";

      auto parsed = velmora::testing::ParseTelegramHTML(fitted);
      ASSERT_TRUE(parsed.ok) << parsed.error;
      const std::string opening = "🎣 Hook: \"";
      size_t start = parsed.text.find(opening);
      ASSERT_NE(start, std::string::npos) << parsed.text;
      start += opening.size();
      size_t end = parsed.text.find("…\"\n", start);
      ASSERT_NE(end, std::string::npos) << parsed.text;
      std::string shown = parsed.text.substr(start, end - start);
      EXPECT_GT(shown.size(), 100u);
      EXPECT_TRUE(hook.starts_with(shown)) << shown;
    }
  }
}

TEST(FitCaptionTest, LeavesAHookLineThatWouldKeepTwelveCharactersOrFewer) {
  // keep = hook chars − total chars + 997. With a 20-character hook line and
  // one line break, a link of L characters gives keep = 996 − L.
  const std::string hook = "🎣 Hook: \"" + std::string(11, 'h');  // 9 + 11 characters
  struct Case {
    size_t link;
    bool cut;
  };
  for (const Case c : {Case{983, true}, Case{984, false}, Case{1200, false}}) {
    std::string link = "🔗 " + std::string(c.link - 2, 'l');
    std::string text = hook + "\n" + link;
    std::string fitted = FitCaption(text);
    if (c.cut) {
      EXPECT_EQ(fitted, "🎣 Hook: \"hhhh…\"\n" + link);
      EXPECT_EQ(RuneCount(fitted), 999u);
    } else {
      EXPECT_EQ(fitted, text) << c.link;
      EXPECT_GT(RuneCount(fitted), 1000u);
    }
  }
}

TEST(FitCaptionTest, TextWithoutKnownLinesStaysTooLong) {
  const std::string long_text(10'000, 'z');
  EXPECT_EQ(FitCaption(long_text), long_text);
}

}  // namespace
}  // namespace velmora::notify
