// The proxy and cookies settings over the bridge: their checks, the masked
// proxy password on the page, and that password kept out of the log, the
// events and the scan log while yt-dlp gets it.
#include "app/app_http_fixture.h"

namespace velmora::app::testing {
namespace {

constexpr const char* kProxy = "http://velmora:s3cret-Pw@127.0.0.1:3128";
constexpr const char* kMasked = "http://velmora:***@127.0.0.1:3128";
constexpr const char* kSecret = "s3cret-Pw";

class YtDlpNetworkTest : public AppHttpTest {
 protected:
  J Save(const std::string& proxy, const std::string& cookies) {
    J s = Ok("GetSettings");
    s["ytdlp_proxy"] = proxy;
    s["ytdlp_cookies_file"] = cookies;
    return Call("SaveSettings", J::array({s}));
  }
};

TEST_F(YtDlpNetworkTest, SavingChecksTheProxyAndTheCookiesFile) {
  std::string cookies = TempPath("cookies.txt");
  std::ofstream(cookies) << "# Netscape HTTP Cookie File\n";
  fs::create_directories(TempPath("folder"));
  struct Case {
    std::string proxy, cookies, error;
  } cases[] = {
      {"127.0.0.1:3128", "",
       "proxy phải có dạng http://máy:cổng, https://…, socks5://… hoặc socks5h://… (vd http://127.0.0.1:8080 hoặc "
       "socks5://tên:mật-khẩu@1.2.3.4:1080)"},
      {"socks5://127.0.0.1:70000", "", "cổng proxy phải là số từ 1 đến 65535"},
      {"", TempPath("missing.txt"), "không có file cookies " + TempPath("missing.txt")},
      {"", TempPath("folder"), "file cookies phải là một file (cookies.txt), không phải thư mục: " + TempPath("folder")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy + " / " + c.cookies);
    EXPECT_EQ(Save(c.proxy, c.cookies), (J{{"error", c.error}}));
  }
  J s = Ok("GetSettings");
  EXPECT_EQ(s["ytdlp_proxy"], "");
  EXPECT_EQ(s["ytdlp_cookies_file"], "");

  EXPECT_EQ(Save(" socks5h://127.0.0.1:1080 ", " " + cookies), (J{{"result", nullptr}}));
  s = Ok("GetSettings");
  EXPECT_EQ(s["ytdlp_proxy"], "socks5h://127.0.0.1:1080");
  EXPECT_EQ(s["ytdlp_cookies_file"], cookies);
}

TEST_F(YtDlpNetworkTest, TheProxyPasswordReachesOnlyYtDlp) {
  UseFakeYtDlp();
  std::string cookies = TempPath("cookies.txt");
  std::ofstream(cookies) << "# Netscape HTTP Cookie File\n";
  ASSERT_EQ(Save(kProxy, cookies), (J{{"result", nullptr}}));
  J page = Ok("GetSettings");
  EXPECT_EQ(page["ytdlp_proxy"], kMasked);
  // The page's copy saved as it came keeps the stored password; a new
  // address replaces it.
  Ok("SaveSettings", J::array({page}));
  EXPECT_EQ(Ok("GetSettings")["ytdlp_proxy"], kMasked);
  EXPECT_EQ(Save("http://velmora:***@10.9.9.9:3128", cookies), (J{{"result", nullptr}}));
  EXPECT_EQ(Ok("GetSettings")["ytdlp_proxy"], "http://velmora:***@10.9.9.9:3128");
  ASSERT_EQ(Save(kProxy, cookies), (J{{"result", nullptr}}));

  // yt-dlp refuses the proxy and prints its address, password and all.
  std::ofstream(TempPath("control"), std::ios::trunc)
      << "match=--flat-playlist err='ERROR: [tiktok:user] bepnhaminh: "
         "Unable to connect to proxy http://velmora:s3cret-Pw@127.0.0.1:3128'\n";
  Ok("AddChannels", J::array({"@bepnhaminh"}));
  EventStream& events = Listen();
  size_t done = 0;
  for (const auto& e : events.events()) done += e.name == "scan:done";
  Ok("ScanNow", J::array({0}));
  ASSERT_TRUE(Eventually(
      [&] {
        size_t n = 0;
        for (const auto& e : events.events()) n += e.name == "scan:done";
        return n > done;
      },
      60s))
      << LogText();

  std::vector<std::string> listing;
  for (const auto& call : FakeCalls()) {
    if (std::find(call.begin(), call.end(), "--flat-playlist") != call.end()) listing = call;
  }
  ASSERT_GE(listing.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(listing.begin(), listing.begin() + 4),
            (std::vector<std::string>{"--proxy", kProxy, "--cookies", cookies}));

  J logs = Ok("GetScanLogs", J::array({10}));
  ASSERT_FALSE(logs.empty());
  std::string message = logs[0]["message"];
  EXPECT_NE(message.find(kMasked), std::string::npos) << message;
  bool progress_error = false;
  for (const auto& e : events.events()) {
    EXPECT_EQ(e.data.find(kSecret), std::string::npos) << e.name << " " << e.data;
    progress_error = progress_error || (e.name == "scan:progress" && e.data.find(kMasked) != std::string::npos);
  }
  EXPECT_TRUE(progress_error);
  std::string log = LogText();
  EXPECT_EQ(log.find(kSecret), std::string::npos) << log;
  EXPECT_NE(log.find(kMasked), std::string::npos) << log;
}

}  // namespace
}  // namespace velmora::app::testing
