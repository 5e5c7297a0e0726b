// The hint table, shortErr and the missing-tool sentinel.
#include <string>

#include <gtest/gtest.h>

#include "tiktok/ytdlp.h"
#include "tiktok/ytdlp_internal.h"

namespace velmora::tiktok {
namespace {

// Checks how a failed yt-dlp run is turned into one short message. classify takes the run's error
// and the text from standard error, and the first hint row whose pattern occurs in that text
// supplies the message. Text that matches no row comes out as the error and the text joined, the
// same shape the ShortErr tests pin down byte by byte. The last test covers the separate error for
// an absent program, which has to stay recognisable after a name is added to it.
constexpr const char* kOffline =
    "mất mạng: không phân giải được tiktok.com (máy vừa thức dậy hoặc rớt mạng)";
constexpr const char* kSecUid =
    "không lấy được secUid: kênh tắt nhúng hoặc đổi tên — vào Kênh → Thêm kênh, dán link 1 video của "
    "kênh này để velmora lấy mã kênh";
constexpr const char* kPrivate = "kênh ở chế độ riêng tư";
constexpr const char* k403 = "TikTok từ chối (403) — chờ lượt sau";
constexpr const char* kWebpage = "không tải được trang (mạng hoặc TikTok chặn)";
constexpr const char* kOutdated =
    "yt-dlp quá cũ, không hiểu tùy chọn cần dùng — cập nhật: pip install -U yt-dlp curl_cffi";

// The field is stderr_text because stderr is a macro from <cstdio> and cannot be relied on as a
// member name.
struct ClassifyCase {
  const char* name;
  std::string stderr_text;
  // The complete message, compared exactly; when a row matches, nothing of the run's error or of
  // the English text is left in it.
  std::string want;
};

// Patterns are plain substrings, so one text can match several rows and the table order decides.
// "HTTP Error 403 on a private account" contains both "private" (row 5) and "HTTP Error 403" (row
// 8), and row 5 gives the message.
TEST(Classify, MapsYtDlpErrorsToHints) {
  const ClassifyCase cases[] = {
      // Row 1 wins over row 9, which the same text also contains.
      {"curl resolve",
       "ERROR: [tiktok:user] somehandle: Unable to download webpage: Failed to perform, curl: (6) "
       "Could not resolve host: www.tiktok.com. See https://curl.se/libcurl/c/libcurl-errors.html",
       kOffline},
      {"windows getaddrinfo",
       "ERROR: [tiktok:user] somehandle: Unable to download webpage: <urlopen error [Errno 11001] "
       "getaddrinfo failed> (caused by URLError(gaierror(11001, 'getaddrinfo failed')))",
       kOffline},
      {"secondary user id",
       "ERROR: [tiktok:user] somehandle: Unable to extract secondary user ID. If you are able to get "
       "the channel_id from a video posted by this user, try using \"tiktokuser:channel_id\"",
       kSecUid},
      {"no videos", "ERROR: [tiktok:user] somehandle: This account does not have any videos posted",
       "kênh chưa đăng video nào"},
      {"private account",
       "ERROR: [tiktok:user] somehandle: This user's account is private. Log into an account that has "
       "access",
       kPrivate},
      {"private inside a longer word", "ERROR: [TikTok] 1: served privately", kPrivate},
      {"status 10222", "ERROR: [TikTok] 7345678901234567890: Video not available, status code 10222",
       kPrivate},
      {"challenge", "ERROR: [tiktok:user] somehandle: Unable to extract challenge data",
       "TikTok chặn tạm thời (challenge) — chờ lượt sau"},
      // Row 8 before row 9.
      {"403",
       "ERROR: [tiktok:user] somehandle: Unable to download webpage: HTTP Error 403: Forbidden "
       "(caused by <HTTPError 403: Forbidden>)",
       k403},
      {"webpage", "ERROR: [TikTok] 1: Unable to download webpage: The read operation timed out",
       kWebpage},
      {"impersonate",
       "yt-dlp: error: Impersonate target \"chrome\" is not available. Use --list-impersonate-targets "
       "to see available targets.",
       "thiếu curl_cffi cho --impersonate (pip install curl_cffi)"},
      {"not found", "ERROR: [tiktok:user] nosuchhandle: User not found",
       "không tìm thấy kênh (sai handle?)"},
      {"yt-dlp without --impersonate",
       "Usage: yt-dlp [OPTIONS] URL [URL...]\n\nyt-dlp: error: no such option: --impersonate", kOutdated},
      // Two rows match: the earlier one decides.
      {"resolve and private", "Could not resolve host; also private", kOffline},
      {"private and 403", "HTTP Error 403 on a private account", kPrivate},
      // The patterns are case-sensitive: "Not Found" is no hint.
      {"no row", "ERROR: [TikTok] 1: HTTP Error 404: Not Found",
       "exit status 1: ERROR: [TikTok] 1: HTTP Error 404: Not Found"},
      {"empty stderr", "", "exit status 1"},
  };
  // Each case gets the same run error, which shows in the result just for the two cases without a
  // matching row.
  for (const auto& c : cases) {
    EXPECT_EQ(classify(Error("exit status 1"), c.stderr_text).message, c.want) << c.name;
  }
}

TEST(Classify, TableIsInItsFixedOrder) {
  const char* patterns[] = {"Could not resolve host", "getaddrinfo failed",
                            "Unable to extract secondary user ID", "does not have any videos",
                            "private", "10222", "challenge", "HTTP Error 403",
                            "Unable to download webpage", "Impersonate target", "not found",
                            "no such option"};
  auto hints = errorHints();
  // Must stop the test on a mismatch, since the loop below indexes patterns by the size of hints.
  ASSERT_EQ(hints.size(), std::size(patterns));
  // Classifying a pattern by itself also proves that no earlier row with a different message hides
  // inside it. A new row placed too early, with a pattern that is part of a later one, fails here.
  for (size_t i = 0; i < hints.size(); ++i) {
    EXPECT_EQ(hints[i].pattern, patterns[i]) << i;
    // Each pattern alone yields its own row's message.
    EXPECT_EQ(classify(Error("x"), hints[i].pattern).message, hints[i].message) << i;
  }
}

// The text is trimmed first and measured afterwards, so outer whitespace does not use up the 300
// bytes. The "…" comes on top of them, and ": " appears only when both error and text are present.
TEST(ShortErr, TrimsCutsAndJoins) {
  // The distinct first and last bytes make a cut that is off by one visible at either end.
  const std::string s300 = "A" + std::string(298, 'b') + "Z";  // 300 bytes
  const std::string s301 = "X" + s300;
  struct Case {
    const char* name;
    std::optional<Error> err;
    std::string text;
    std::string want;
  } cases[] = {
      {"text alone, trimmed", std::nullopt, "  ERROR: boom \n", "ERROR: boom"},
      {"nothing", std::nullopt, " \n", ""},
      {"error alone", Error("exit status 2"), "\n", "exit status 2"},
      {"error and text", Error("exit status 2"), "ERROR: boom\n", "exit status 2: ERROR: boom"},
      {"300 bytes stay whole", std::nullopt, s300, s300},
      {"300 bytes after trimming stay whole", std::nullopt, "\n  " + s300 + "  \n", s300},
      {"301 bytes keep the last 300", std::nullopt, s301, "…" + s300},
      {"cut tail with error", Error("exit status 1"), s301, "exit status 1: …" + s300},
  };
  for (const auto& c : cases) EXPECT_EQ(shortErr(c.err, c.text), c.want) << c.name;
}

TEST(ShortErr, NeverCutsACharacterInHalf) {
  // "ệ" is three bytes; put the 300-byte boundary inside it.
  std::string text = "ệ" + std::string(299, 'x');  // 302 bytes
  // The last 300 of 302 bytes begin at offset 2, on the third byte of "ệ". That leftover byte is
  // dropped rather than replaced, which leaves 299 bytes after the "…".
  std::string got = shortErr(std::nullopt, text);
  EXPECT_EQ(got, "…" + std::string(299, 'x'));
  // Bytes that are not UTF-8 at all become U+FFFD.
  EXPECT_EQ(shortErr(std::nullopt, "bad \xff byte"), "bad \xEF\xBF\xBD byte");
}

TEST(MissingTool, IsRecognisableThroughItsWrapping) {
  EXPECT_EQ(ErrMissingTool.message, "thiếu công cụ");
  // The name goes after the sentinel's text, and IsMissingTool has to accept both this form and
  // the bare sentinel.
  Error e = MissingTool("yt-dlp");
  EXPECT_EQ(e.message, "thiếu công cụ: yt-dlp");
  EXPECT_TRUE(IsMissingTool(e));
  EXPECT_TRUE(IsMissingTool(ErrMissingTool));
  // The sentinel's words behind another prefix do not count, so a program that ran and failed with
  // this text in its output is not reported as absent.
  EXPECT_FALSE(IsMissingTool(Error("exit status 1: thiếu công cụ")));
  EXPECT_FALSE(IsMissingTool(Error("không chạy được yt-dlp")));
}

}  // namespace
}  // namespace velmora::tiktok
