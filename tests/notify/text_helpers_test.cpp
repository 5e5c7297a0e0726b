// Number, age, hook and escaping helpers of the Telegram texts.
#include <string>

#include <gtest/gtest.h>

#include "notify/format.h"
#include "notify/utf8.h"

namespace velmora::notify {
namespace {

TEST(EscTest, ReplacesExactlyTheFourCharactersWithNamedEntities) {
  EXPECT_EQ(esc("a&b'c<d>e\"f"), "a&amp;b'c&lt;d&gt;e&quot;f");
  EXPECT_EQ(esc(R"(a & b <i>"x"</i> it's)"), "a &amp; b &lt;i&gt;&quot;x&quot;&lt;/i&gt; it's");
  EXPECT_EQ(esc("&amp;"), "&amp;amp;");
  EXPECT_EQ(esc("Tiếng Việt 🔥 /\\`=;"), "Tiếng Việt 🔥 /\\`=;");
  EXPECT_EQ(esc("Việt Nam"), "Việt Nam");
  EXPECT_EQ(esc(""), "");
}

TEST(FmtCompactTest, FormatsEachRange) {
  struct Case {
    long long n;
    const char* want;
  };
  const Case cases[] = {
      {12'345'678, "12M"},  {10'000'000, "10M"},  {9'999'999, "10,0M"}, {1'530'000, "1,5M"},
      {1'000'000, "1,0M"},  {999'999, "1000K"},   {45'600, "46K"},      {10'000, "10K"},
      {9'999, "10,0K"},     {2'340, "2,3K"},      {1'250, "1,2K"},      {1'000, "1,0K"},
      {999, "999"},         {0, "0"},             {-5, "-5"},           {-5'000, "-5000"},
  };
  for (const auto& c : cases) EXPECT_EQ(FmtCompact(c.n), c.want) << c.n;
}

TEST(AgeTextTest, MinutesHoursDays) {
  struct Case {
    double hours;
    const char* want;
  };
  const Case cases[] = {
      {0.0, "0 phút"},   {0.5, "30 phút"},  {0.999, "60 phút"}, {1.0, "1 giờ"},
      {10.4, "10 giờ"},  {10.5, "11 giờ"},  {47.5, "48 giờ"},   {47.6, "48 giờ"},
      {48.0, "2,0 ngày"}, {50.0, "2,1 ngày"}, {60.0, "2,5 ngày"}, {240.0, "10,0 ngày"},
  };
  for (const auto& c : cases) EXPECT_EQ(AgeText(c.hours), c.want) << c.hours;
}

TEST(TidyHookTest, SentenceCase) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {" XIN CHÀO. bạn ổn không?tôi ổn ", "Xin chào. Bạn ổn không?tôi ổn"},
      {"ĐÂY LÀ MẸO! THỬ ĐI", "Đây là mẹo! Thử đi"},
      {"\"HELLO\" world. ok", "\"hello\" world. Ok"},  // an opening quote keeps the lower case
      {"3.5 TRIỆU VIEW. wow", "3.5 triệu view. Wow"},
      {"a.b c", "A.b c"},
      {"end.\n  next?  yes", "End.\n  Next?  Yes"},
      {"\u00a0\u3000xin chào\u2003", "Xin chào"},  // Unicode blanks are trimmed
      {"ok.", "Ok."},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TidyHook(c.in), c.want) << c.in;
}

TEST(InstantQualifiesTest, NeedsPositiveThresholdReached) {
  EXPECT_TRUE(InstantQualifies(100'000, 100'000));
  EXPECT_TRUE(InstantQualifies(100'001, 100'000));
  EXPECT_FALSE(InstantQualifies(99'999, 100'000));
  EXPECT_FALSE(InstantQualifies(5, 0));
  EXPECT_FALSE(InstantQualifies(5, -1));
}

TEST(Utf8Test, CountsAndCutsByCodePoint) {
  EXPECT_EQ(RuneCount("aé🔥"), 3u);
  // A stray byte counts as one character (cutting: base's FirstRunes).
  EXPECT_EQ(RuneCount("a\xff" "b"), 3u);
  EXPECT_EQ(TrimSpace("\u2028 x y \u00a0"), "x y");
}

}  // namespace
}  // namespace velmora::notify
