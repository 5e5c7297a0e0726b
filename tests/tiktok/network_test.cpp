// The proxy and cookies file of the yt-dlp calls: the settings' checks, the
// masked address, and the arguments every TikTok call carries (the fake
// yt-dlp records them).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tiktok/asr.h"
#include "tiktok/fake_ytdlp.h"
#include "tiktok/network.h"
#include "tiktok/tools.h"
#include "tiktok/ytdlp.h"

namespace velmora::tiktok {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

constexpr const char* kUrl = "https://www.tiktok.com/@bepnhaminh/video/7345678901234567890";
constexpr const char* kProxyHint = " — nếu bị chặn liên tục, thử đặt proxy ở Cài đặt → Công cụ";

Context Guard() { return Context().WithTimeout(std::chrono::seconds(60)); }

TEST(Proxy, Checks) {
  const std::string example =
      "proxy phải có dạng http://máy:cổng, https://…, socks5://… hoặc socks5h://… (vd http://127.0.0.1:8080 hoặc "
      "socks5://tên:mật-khẩu@1.2.3.4:1080)";
  const std::string port = "cổng proxy phải là số từ 1 đến 65535";
  const std::string host = "proxy thiếu tên máy hoặc tên máy không hợp lệ (vd http://127.0.0.1:8080)";
  struct Case {
    std::string proxy, error;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"http://127.0.0.1:8080", ""},
      {"HTTPS://proxy.example.vn:443/", ""},
      {"socks5://user:p%40ss@10.0.0.1:1080", ""},
      {"socks5h://user@proxy-1.example.vn", ""},
      {"http://[::1]:3128", ""},
      {"  http://127.0.0.1:8080  ", ""},
      {"127.0.0.1:8080", example},
      {"ftp://127.0.0.1:21", example},
      {"socks4://127.0.0.1:1080", example},
      {"-x http://a", "địa chỉ proxy không được có khoảng trắng hay ký tự điều khiển"},
      {"http://a b:80", "địa chỉ proxy không được có khoảng trắng hay ký tự điều khiển"},
      {"http://127.0.0.1:0", port},
      {"http://127.0.0.1:65536", port},
      {"http://127.0.0.1:99999999999", port},
      {"http://127.0.0.1:", port},
      {"http://127.0.0.1:80a", port},
      {"http://", host},
      {"http://:8080", host},
      {"http://user:pw@", host},
      {"http://ex%61mple.vn", host},
      {"http://[::1", "địa chỉ IPv6 của proxy thiếu dấu ]"},
      {"http://:pw@host:1", "proxy có mật khẩu thì phải có tên đăng nhập (tên:mật-khẩu@máy:cổng)"},
      {"http://host:1/path", "địa chỉ proxy chỉ gồm máy và cổng, không có đường dẫn hay tham số phía sau"},
      {"http://host:1?x=1", "địa chỉ proxy chỉ gồm máy và cổng, không có đường dẫn hay tham số phía sau"},
  };
  for (const Case& c : cases) {
    auto err = CheckProxy(c.proxy);
    EXPECT_EQ(err ? err->message : "", c.error) << c.proxy;
  }
}

TEST(Proxy, MaskedAndHidden) {
  struct Case {
    std::string proxy, masked;
  } cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"socks5://user:s3cr%40t@10.0.0.1:1080", "socks5://user:***@10.0.0.1:1080"},
      {"HTTP://user:pw@host/", "http://user:***@host"},
      {"http://user@host:1", "http://user@host:1"},
      {"http://user:@host:1", "http://user:@host:1"},
      {"not an address", "not an address"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskProxy(c.proxy), c.masked) << c.proxy;

  const std::string proxy = "socks5://user:s3cr%40t@10.0.0.1:1080";
  EXPECT_EQ(HideProxyPassword("ERROR: Unable to connect to proxy socks5://user:s3cr%40t@10.0.0.1:1080 (s3cr@t)", proxy),
            "ERROR: Unable to connect to proxy socks5://user:***@10.0.0.1:1080 (***)");
  EXPECT_EQ(HideProxyPassword("nothing secret", proxy), "nothing secret");
  EXPECT_EQ(HideProxyPassword("http://user@host", "http://user@host"), "http://user@host");
}

class CookiesFile : public testing::TempDirTest {};

TEST_F(CookiesFile, MustBeAReadableFile) {
  std::string file = TempPath("cookies.txt");
  std::ofstream(file) << "# Netscape HTTP Cookie File\n.tiktok.com\tTRUE\t/\tTRUE\t0\tsessionid\tabc\n";
  fs::create_directories(TempPath("folder"));
  struct Case {
    std::string path, error;
  } cases[] = {
      {"", ""},
      {file, ""},
      {"  " + file + " ", ""},
      {TempPath("missing.txt"), "không có file cookies " + TempPath("missing.txt")},
      {TempPath("folder"), "file cookies phải là một file (cookies.txt), không phải thư mục: " + TempPath("folder")},
  };
  for (const Case& c : cases) {
    auto err = CheckCookiesFile(c.path);
    EXPECT_EQ(err ? err->message : "", c.error) << c.path;
  }
}

class NetworkArgsTest : public testing::FakeYtDlpTest {};

TEST_F(NetworkArgsTest, EveryTikTokCallCarriesProxyAndCookies) {
  std::string cookies = TempPath("cookies.txt");
  std::ofstream(cookies) << "# Netscape HTTP Cookie File\n";
  const std::string proxy = "socks5h://user:s3cr%40t@10.0.0.1:1080";
  struct Setup {
    const char* name;
    std::string proxy, cookies;
    Args first;
  } setups[] = {
      {"none", "", "", {}},
      {"proxy", proxy, "", {"--proxy", proxy}},
      {"cookies", "", cookies, {"--cookies", cookies}},
      {"both", proxy, cookies, {"--proxy", proxy, "--cookies", cookies}},
  };
  using Op = std::function<void(const Tools&)>;
  const std::pair<const char*, Op> ops[] = {
      {"listing", [](const Tools& t) { (void)ScanChannel(Guard(), "bepnhaminh", "", 50, t); }},
      {"video info", [](const Tools& t) { (void)GetVideoInfo(Guard(), kUrl, t); }},
      {"download", [this](const Tools& t) { (void)DownloadVideo(Guard(), kUrl, TempPath("dl"), 50, t); }},
      {"subtitles", [](const Tools& t) { (void)FetchASRSubtitle(Guard(), kUrl, t); }},
      {"audio", [this](const Tools& t) { (void)DownloadAudioHead(Guard(), kUrl, TempPath("audio"), 4.5, t); }},
  };
  fs::create_directories(TempPath("dl"));
  fs::create_directories(TempPath("audio"));
  for (const Setup& s : setups) {
    Tools t = tools();
    t.Proxy = s.proxy;
    t.Cookies = s.cookies;
    for (const auto& [what, op] : ops) {
      SCOPED_TRACE(std::string(s.name) + " / " + what);
      size_t before = Calls().size();
      op(t);
      ASSERT_EQ(Calls().size(), before + 1);
      Args args = LastArgs();
      ASSERT_GE(args.size(), s.first.size());
      EXPECT_EQ(Args(args.begin(), args.begin() + static_cast<long>(s.first.size())), s.first);
      // Nowhere else, and only once.
      Args rest(args.begin() + static_cast<long>(s.first.size()), args.end());
      for (const char* opt : {"--proxy", "--cookies"}) {
        EXPECT_EQ(std::count(rest.begin(), rest.end(), opt), 0) << opt;
      }
    }
    // The program's own look at the tool goes without them.
    size_t before = Calls().size();
    (void)Check(Guard(), t);
    auto calls = Calls();
    ASSERT_GT(calls.size(), before);
    EXPECT_EQ(calls[before]["args"], nlohmann::json({"--version"}));
  }
}

TEST_F(NetworkArgsTest, RefusalsPointToTheProxyOnlyWhenNoneIsSet) {
  const std::string proxy = "http://user:s3cr%40t@10.0.0.1:3128";
  struct Case {
    const char* err;
    std::string proxy;
    std::string want;
  } cases[] = {
      {"403", "", "TikTok từ chối (403) — chờ lượt sau" + std::string(kProxyHint)},
      {"challenge", "", "TikTok chặn tạm thời (challenge) — chờ lượt sau" + std::string(kProxyHint)},
      {"403", proxy, "TikTok từ chối (403) — chờ lượt sau"},
      {"private", "", "kênh ở chế độ riêng tư"},
      // yt-dlp naming the proxy in its error: the password stays out.
      {"'ERROR: Unable to connect to proxy http://user:s3cr%40t@10.0.0.1:3128 (s3cr@t refused)'", proxy,
       "yt-dlp báo lỗi (exit status 1): ERROR: Unable to connect to proxy http://user:***@10.0.0.1:3128 (*** refused)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    Control(std::string("err=") + c.err);
    Tools t = tools();
    t.Proxy = c.proxy;
    ScanResult r = ScanChannel(Guard(), "bepnhaminh", "", 50, t);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->message, c.want);
    auto info = GetVideoInfo(Guard(), kUrl, t);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().message, c.want);
  }
}

}  // namespace
}  // namespace velmora::tiktok
