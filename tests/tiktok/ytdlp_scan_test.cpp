// ScanChannel, GetVideoInfo and DownloadVideo against the fake yt-dlp.
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/helpers.h"
#include "tiktok/fake_ytdlp.h"
#include "tiktok/ytdlp.h"

namespace velmora::tiktok {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using velmora::testing::JoinNative;

constexpr const char* kSecUid = "MS4wLjABAAAAPtYgjmUhBel31iEl2hpChYgCfrL1spNxnyVmihA_2O76UMFxFkM_R5Kjp1vRt-1f";
constexpr const char* k403Text =
    "ERROR: [tiktok:user] somehandle: Unable to download webpage: HTTP Error 403: Forbidden (caused by "
    "<HTTPError 403: Forbidden>)";

// Every operation runs under a deadline so a hang fails instead of stalling.
Context Guard() { return Context().WithTimeout(std::chrono::seconds(60)); }

class YtDlpOps : public testing::FakeYtDlpTest {};

// The whole argument vector is compared, so a flag that is added, dropped or moved fails here even
// if yt-dlp would take it the same.
TEST_F(YtDlpOps, ScanChannelArguments) {
  // The nine arguments each listing starts with. What depends on the case comes after them: a
  // limit if there is one, then the address.
  const Args common{"--flat-playlist", "-J", "--impersonate", "chrome", "--extractor-retries", "5",
                    "--socket-timeout", "30", "--no-warnings"};
  struct Case {
    const char* handle;
    const char* sec_uid;
    int limit;
    Args tail;
  } cases[] = {
      {"bepnhaminh", "", 0, {"https://www.tiktok.com/@bepnhaminh"}},
      {"bepnhaminh", "", 50, {"--playlist-end", "50", "https://www.tiktok.com/@bepnhaminh"}},
      // A known sec_uid is listed even though the handle is known too.
      {"bepnhaminh", kSecUid, 5, {"--playlist-end", "5", std::string("tiktokuser:") + kSecUid}},
      {"", kSecUid, 0, {std::string("tiktokuser:") + kSecUid}},
  };
  for (const auto& c : cases) {
    ScanResult r = ScanChannel(Guard(), c.handle, c.sec_uid, c.limit, tools());
    EXPECT_TRUE(r.ok()) << r.error->message;
    // For the third case the nine common arguments are followed by "--playlist-end", "5" and
    // "tiktokuser:" with the id, twelve in all. A limit of 0 leaves the "--playlist-end" pair out
    // altogether.
    Args want = common;
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(LastArgs(), want) << c.handle << " " << c.limit;
  }
  // yt-dlp is asked to write UTF-8.
  auto call = Calls().back();
  EXPECT_EQ(call["PYTHONUTF8"], "1");
  EXPECT_EQ(call["PYTHONIOENCODING"], "utf-8");
}

// What was printed weighs more than the exit status: a listing with videos wins over a failed run,
// a listing without videos lets the run's error through, and unreadable output is reported as a
// JSON error with the run's error appended.
TEST_F(YtDlpOps, ScanChannelOutcomes) {
  // Stops just before the line number, because the position and the decoder's own wording differ
  // with the input. Cases using it therefore set `prefix` and compare only the two ends of the
  // message.
  const std::string json_error =
      "yt-dlp trả JSON không đọc được: sai cú pháp JSON, dữ liệu bị hỏng hoặc bị cắt ngang (parse error at line ";
  struct Case {
    const char* control;
    size_t videos;
    const char* sec_uid;
    std::string error;        // exact, or the start of it when `prefix`
    bool prefix = false;
    std::string suffix = {};  // the end of the error when `prefix`
  } cases[] = {
      {"out=normal.json", 3, kSecUid, ""},
      // A failed run that printed a usable listing counts as a success.
      {"out=normal.json err=private exit=1", 3, kSecUid, ""},
      // Parsed but empty after a failure: the id travels with the error.
      {"out=empty.json err=secuid exit=1", 0, kSecUid,
       "không lấy được secUid: kênh tắt nhúng hoặc đổi tên — vào Kênh → Thêm kênh, dán link 1 video "
       "của kênh này để velmora lấy mã kênh"},
      {"out=null.json err=private exit=1", 0, "", "kênh ở chế độ riêng tư"},
      // Empty after success is simply an empty channel.
      {"out=empty.json", 0, kSecUid, ""},
      {"err=403 exit=1", 0, "", "TikTok từ chối (403) — chờ lượt sau — nếu bị chặn liên tục, thử đặt proxy ở Cài đặt → Công cụ"},
      {"err=forbidden404 exit=1", 0, "",
       "yt-dlp báo lỗi (exit status 1): ERROR: [TikTok] 7345678901234567890: HTTP Error 404: Not Found"},
      {"exit=3", 0, "", "yt-dlp báo lỗi (exit status 3)"},
      {"out=@garbage", 0, "", json_error, true, "; "},
      // A successful run that printed nothing is no listing either.
      {"exit=0", 0, "", json_error, true, "; "},
      {"out=@truncated err=403 exit=1", 0, "", json_error, true, std::string("; yt-dlp báo lỗi (exit status 1): ") + k403Text},
  };
  for (const auto& c : cases) {
    Control(c.control);
    ScanResult r = ScanChannel(Guard(), "bepnhaminh", "", 0, tools());
    // Checked before the error branch, so a failure must also return the right listing: with an
    // empty listing and err=secuid the id still has to be there beside the error.
    EXPECT_EQ(r.listing.videos.size(), c.videos) << c.control;
    EXPECT_EQ(r.listing.sec_uid, c.sec_uid) << c.control;
    if (c.error.empty()) {
      // The text after << is evaluated only when the expectation fails, that is when an error is
      // present, so the optional is not dereferenced while empty.
      EXPECT_FALSE(r.error.has_value()) << c.control << ": " << r.error->message;
      continue;
    }
    // ASSERT rather than EXPECT, since the lines below read the message. A failure here ends the
    // test and the remaining cases do not run.
    ASSERT_TRUE(r.error.has_value()) << c.control;
    if (c.prefix) {
      EXPECT_TRUE(r.error->message.starts_with(c.error)) << c.control << ": " << r.error->message;
      EXPECT_TRUE(r.error->message.ends_with(c.suffix)) << c.control << ": " << r.error->message;
      // Strictly longer than both ends together: something must stand between them, and the start
      // and the end cannot be matched by the same bytes.
      EXPECT_GT(r.error->message.size(), c.error.size() + c.suffix.size()) << "decoder message missing";
    } else {
      EXPECT_EQ(r.error->message, c.error) << c.control;
    }
  }
}

TEST_F(YtDlpOps, ScanChannelKeepsListingPrintedBeforeTheKill) {
  // The fake prints the listing, then hangs until it is killed.
  Control("out=normal.json sleep=30");
  auto [ctx, cancel] = Guard().WithCancel();
  // ScanChannel blocks this thread until the tool has ended, so the cancel has to come from
  // another one. The jthread joins when the test body ends, which keeps `this` valid for as long
  // as it runs.
  std::jthread canceller([this, cancel = cancel] {
    WaitUntilHanging();
    cancel();
  });
  ScanResult r = ScanChannel(ctx, "bepnhaminh", "", 0, tools());
  // The run itself was cancelled, yet a complete listing had arrived, so the cancellation is not
  // reported as an error.
  EXPECT_TRUE(r.ok()) << r.error->message;
  EXPECT_EQ(r.listing.videos.size(), 3u);
}

TEST_F(YtDlpOps, MissingOrBrokenTool) {
  // No path is set for yt-dlp, which the operations treat as a tool that is not installed.
  // ScanChannel adds the install command to its message; GetVideoInfo and DownloadVideo give the
  // short form.
  Tools none;
  ScanResult s = ScanChannel(Guard(), "h", "", 0, none);
  ASSERT_TRUE(s.error.has_value());
  EXPECT_EQ(s.error->message, "thiếu công cụ: yt-dlp (cài bằng: pip install -U yt-dlp curl_cffi)");
  EXPECT_TRUE(IsMissingTool(*s.error));

  auto info = GetVideoInfo(Guard(), "https://www.tiktok.com/@a/video/1", none);
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error().message, "thiếu công cụ: yt-dlp");
  auto file = DownloadVideo(Guard(), "https://www.tiktok.com/@a/video/1", temp_dir(), 49, none);
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().message, "thiếu công cụ: yt-dlp");
  EXPECT_TRUE(IsMissingTool(file.error()));

  // A path that names nothing is a start failure, not a missing tool.
  Tools gone{.YtDlp = TempPath("no-such-yt-dlp")};
  s = ScanChannel(Guard(), "h", "", 0, gone);
  ASSERT_TRUE(s.error.has_value());
  // Only the start is fixed, since the reason that follows comes from the failed start.
  // IsMissingTool must tell the two failures apart, because installing is the answer to just one
  // of them.
  EXPECT_TRUE(s.error->message.starts_with("không chạy được")) << s.error->message;
  EXPECT_FALSE(IsMissingTool(*s.error));
}

TEST_F(YtDlpOps, GetVideoInfo) {
  const std::string url = "https://www.tiktok.com/@bepnhaminh/video/7451234567890123456";
  auto info = GetVideoInfo(Guard(), url, tools());
  ASSERT_TRUE(info.has_value()) << info.error().message;
  EXPECT_EQ(info->video_id, "7451234567890123456");
  EXPECT_EQ(info->handle, "bepnhaminh");
  EXPECT_EQ(info->name, "Bếp Nhà Mình");
  EXPECT_EQ(info->channel_id, kSecUid);
  EXPECT_EQ(LastArgs(), (Args{"-J", "--skip-download", "--impersonate", "chrome", "--extractor-retries", "3",
                              "--socket-timeout", "30", "--no-warnings", url}));

  struct Case {
    const char* control;
    std::string error;  // empty: success with the values below
    // Left empty in the error cases, where they are not read.
    std::string handle, name, channel_id;
  } cases[] = {
      {"out=videoinfo_at.json", "", "some.one", "Some One", "MS4wLjABAAAAsomeone"},
      {"out=videoinfo.json err=403 exit=1", "", "bepnhaminh", "Bếp Nhà Mình", kSecUid},
      {"out=videoinfo_nochannel.json", "dữ liệu video không có mã kênh (channel_id)"},
      {"out=null.json", "dữ liệu video không có mã kênh (channel_id)"},
      {"err=private exit=1", "kênh ở chế độ riêng tư"},
      {"stdout=@@", "yt-dlp trả JSON không đọc được: sai cú pháp JSON, dữ liệu bị hỏng hoặc bị cắt ngang ("},
  };
  for (const auto& c : cases) {
    Control(c.control);
    auto got = GetVideoInfo(Guard(), url, tools());
    // The second case reaches this branch although its run exits with 1: complete video data
    // outweighs the failed status, as a listing does in ScanChannel.
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.control << ": " << got.error().message;
      EXPECT_EQ(got->handle, c.handle) << c.control;
      EXPECT_EQ(got->name, c.name) << c.control;
      EXPECT_EQ(got->channel_id, c.channel_id) << c.control;
    } else {
      ASSERT_FALSE(got.has_value()) << c.control;
      // A full message passes this as well; the start is enough because the JSON case ends at "("
      // and the decoder's detail comes after it.
      EXPECT_TRUE(got.error().message.starts_with(c.error)) << c.control << ": " << got.error().message;
    }
  }
}

TEST_F(YtDlpOps, RefusesLinksThatWouldBeOptions) {
  // The count before the refusals, so that the check at the end does not depend on how many runs
  // came earlier.
  size_t before = Calls().size();
  // A link beginning with a dash would be read by yt-dlp as an option, and an empty one names
  // nothing. Both operations must refuse them before starting a process.
  for (const std::string url : {"--exec=touch /tmp/x", "-o", ""}) {
    auto info = GetVideoInfo(Guard(), url, tools());
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(info.error().message, "đường dẫn video không hợp lệ: " + url);
    EXPECT_FALSE(DownloadVideo(Guard(), url, temp_dir(), 49, tools()).has_value());
  }
  EXPECT_EQ(Calls().size(), before) << "nothing may run";
}

TEST_F(YtDlpOps, DownloadVideo) {
  const std::string url = "https://www.tiktok.com/@bepnhaminh/video/7451234567890123456";
  // The 49 in this text is the limit passed to DownloadVideo below; the two change together.
  const std::string no_video =
      "yt-dlp không tạo file video có hình (quá giới hạn 49 MB hoặc TikTok chỉ cho audio)";
  struct Case {
    const char* control;
    std::string file;   // expected file name in the folder
    std::string error;  // or the error
  } cases[] = {
      {"file=mp4:20000", "v.mp4", ""},
      {"file=mp4:10001", "v.mp4", ""},
      {"file=mp4:10000", "", no_video},  // not more than 10,000 bytes
      {"file=m4a:50000", "", no_video},  // sound only
      {"file=mp3:50000", "", no_video},
      {"file=mp4.part:50000", "", no_video},
      {"file=m4a:50000 file=webm:20000", "v.webm", ""},
      {"file=MKV:20000", "v.MKV", ""},
      {"file=mov:20000", "v.mov", ""},
      // The folder decides, not the exit status.
      {"file=mp4:20000 err=403 exit=1", "v.mp4", ""},
      {"file=m4a:50000 err=403 exit=1", "", "TikTok từ chối (403) — chờ lượt sau — nếu bị chặn liên tục, thử đặt proxy ở Cài đặt → Công cụ"},
      {"exit=2", "", "yt-dlp báo lỗi (exit status 2)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    Control(c.control);
    // A folder of its own for each case, dl0 to dl11. The result is judged by what lies in the
    // folder, so a file left by an earlier case would be taken for this one's.
    std::string folder = TempPath("dl" + std::to_string(n++));
    fs::create_directory(folder);
    auto got = DownloadVideo(Guard(), url, folder, 49, tools());
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.control << ": " << got.error().message;
      EXPECT_EQ(*got, (fs::path(folder) / c.file).string()) << c.control;
    } else {
      ASSERT_FALSE(got.has_value()) << c.control << " gave " << *got;
      EXPECT_EQ(got.error().message, c.error) << c.control;
    }
  }
  // The arguments of the last case: n has reached 12, so its folder is dl11. The limit 49 becomes
  // "49M". The format choice takes an mp4 with picture first and any other container with picture
  // after the slash, which is why webm, mkv and mov files are accepted above.
  EXPECT_EQ(LastArgs(), (Args{"--no-playlist", "--no-warnings", "--impersonate", "chrome",
                              "--extractor-retries", "3", "-f", "b[vcodec!=none][ext=mp4]/b[vcodec!=none]",
                              "--max-filesize", "49M", "-o",
                              JoinNative(TempPath("dl" + std::to_string(n - 1)), "v.%(ext)s"), url}));
}

}  // namespace
}  // namespace velmora::tiktok
