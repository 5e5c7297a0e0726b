// Scanning end to end through the bridge server: channels added from
// pasted text, a scan of everything requested over HTTP, the events on the
// stream, and the videos, scan-log rows and alerts that the store then
// holds. yt-dlp is the fake under tests/fixtures; the database is real.
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app_http_fixture.h"

namespace velmora::app::testing {
namespace {

// A channel listing as yt-dlp prints it: one video ten hours old (with
// 250,000 views when `hot`: the seeded rule "Nổ 24h" fires on it), one from
// last month, and an entry without an id that must be skipped.
J Listing(const std::string& prefix, bool hot) {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  auto entry = [](std::string id, int64_t ts, int64_t views) {
    // (ids of the two channels differ in their prefix)
    return J{{"id", id},
             {"url", "https://www.tiktok.com/@abc/video/" + id},
             // A caption over 200 characters for the older video.
             {"title", id.ends_with("2") ? "  " + std::string(420, 'x') + "ạ" : "video " + id},
             {"timestamp", ts},
             {"duration", 30},
             {"view_count", views},
             {"like_count", views / 20},
             {"comment_count", nullptr},
             {"repost_count", 3},
             {"channel", "Kênh ABC"},
             {"unknown_key", {{"x", 1}}}};
  };
  return J{{"id", "MS4wLjABAAAAabc"},
           {"title", "abc"},
           {"entries",
            J::array({entry(prefix + "001", now.count() - 10 * 3600, hot ? 250000 : 900),
                      entry(prefix + "002", now.count() - 30 * 86400, 1200),
                      J{{"title", "no id"}, {"timestamp", now.count()}}})}};
}

class ScanFlowTest : public AppHttpTest {
 protected:
  void Prepare() override {
    std::ofstream(TempPath("abc.json")) << Listing("7400000000000000", true).dump();
    std::ofstream(TempPath("bep.json")) << Listing("7500000000000000", false).dump();
    // bepnhaminh is added from a video link, which records its sec_uid:
    // its listing then goes through the tiktokuser: form.
    std::ofstream(TempPath("control")) << "match=tiktokuser: out=" << TempPath("bep.json") << "\n"
                                       << "match=--flat-playlist out=" << TempPath("abc.json") << "\n";
  }
};

TEST_F(ScanFlowTest, AddScanAndSeeVideosLogsAndAlerts) {
  UseFakeYtDlp();
  J checks = Ok("CheckTools");
  ASSERT_FALSE(checks.empty());
  EXPECT_EQ(checks[0]["path"], yt_dlp_);
  EXPECT_TRUE(app_->GetStatus().ToolsReady);

  // The bare handle and a video link of the same channel: added once. The
  // fake's video answer belongs to bepnhaminh, so that one is added too.
  J added = Ok("AddChannels", J::array({"@Abc, https://www.tiktok.com/@bepnhaminh/video/7451234567890123456\n"
                                        "x;@abc;bad handle"}));
  EXPECT_EQ(added["added"], (J{"abc", "bepnhaminh"}));
  EXPECT_EQ(added["existed"], J::array());
  EXPECT_EQ(added["invalid"], (J{"x", "bad handle"}));
  J channels = Ok("GetChannels");
  ASSERT_EQ(channels.size(), 2u);
  for (const J& ch : channels) {
    if (ch["handle"] == "bepnhaminh") {
      EXPECT_EQ(ch["sec_uid"], "MS4wLjABAAAAPtYgjmUhBel31iEl2hpChYgCfrL1spNxnyVmihA_2O76UMFxFkM_R5Kjp1vRt-1f");
      EXPECT_EQ(ch["name"], "Bếp Nhà Mình");
    }
  }
  EXPECT_EQ(Ok("AddChannels", J::array({"abc"}))["existed"], J{"abc"});

  EventStream& events = Listen();
  Ok("ScanNow", J::array({0}));
  auto names = [&] { return Names(events); };
  auto has = [&](const std::string& name) { return std::ranges::count(names(), name) > 0; };
  ASSERT_TRUE(Eventually([&] { return has("scan:done"); }, 120s)) << fmt::format("{}", fmt::join(names(), " "));

  EXPECT_TRUE(has("scan:status"));
  EXPECT_TRUE(has("scan:progress"));
  J alert_event;
  J done_event;
  for (const auto& e : events.events()) {
    if (e.name == "alert:new") alert_event = J::parse(e.data);
    if (e.name == "scan:done") done_event = J::parse(e.data);
  }
  ASSERT_TRUE(alert_event.is_array()) << fmt::format("{}", fmt::join(names(), " "));
  ASSERT_FALSE(alert_event.empty());
  EXPECT_EQ(alert_event[0]["video"]["views"], 250000);
  bool listed_by_sec_uid = false;
  std::ifstream calls(TempPath("calls.jsonl"));
  for (std::string call; std::getline(calls, call);)
    if (call.find("tiktokuser:MS4wLjABAAAAPtYg") != std::string::npos) listed_by_sec_uid = true;
  EXPECT_TRUE(listed_by_sec_uid);
  EXPECT_EQ(done_event["channels"], 2);
  EXPECT_EQ(done_event["found"], 4);
  EXPECT_EQ(done_event["errors"], 0);

  J page = Ok("GetVideos", J::array({{{"page", 1}}}));
  EXPECT_EQ(page["total"], 4);
  J logs = Ok("GetScanLogs", J::array({10}));
  ASSERT_EQ(logs.size(), 2u);
  for (const J& l : logs) EXPECT_EQ(l["status"], "ok") << l.dump();
  J alerts = Ok("GetAlerts", J::array({J::object()}));
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]["video"]["channel_handle"], "abc");
  J status = Ok("GetScanStatus");
  EXPECT_EQ(status["running"], false);
  EXPECT_FALSE(status["last_run_at"].is_null());
}

TEST_F(ScanFlowTest, RequestChecksAndQuickLookup) {
  UseFakeYtDlp();

  struct Case {
    std::string method;
    J args;
    std::string error;
  };
  const Case cases[] = {
      {"DeepScanChannel", J{1, 99}, "số video quét sâu phải từ 100 đến 20.000"},
      {"DeepScanChannel", J{1, 20001}, "số video quét sâu phải từ 100 đến 20.000"},
      {"DeepScanChannel", J{424242, 100}, "không thấy kênh"},
      {"QuickLookup", J{"@abc", 49}, "số video phải từ 50 đến 10.000"},
      {"QuickLookup", J{"@abc", 10001}, "số video phải từ 50 đến 10.000"},
      {"QuickLookup", J{"a", 50}, "không đọc được kênh — dán handle, @handle hoặc link kênh TikTok"},
  };
  for (const auto& c : cases) EXPECT_EQ(Call(c.method, c.args), (J{{"error", c.error}})) << c.method << c.args;

  Ok("AddChannels", J::array({"abc"}));
  J quick = Ok("QuickLookup", J::array({"https://www.tiktok.com/@ABC?lang=vi", 50}));
  EXPECT_EQ(quick["handle"], "abc");
  EXPECT_EQ(quick["name"], "Kênh ABC");
  EXPECT_EQ(quick["tracked"], true);
  EXPECT_GT(quick["channel_id"].get<int64_t>(), 0);
  EXPECT_EQ(quick["limit"], 50);
  ASSERT_EQ(quick["videos"].size(), 2u);
  EXPECT_EQ(quick["videos"][0]["tiktok_id"], "7400000000000000001");
  EXPECT_EQ(quick["videos"][0]["comments"], nullptr);  // listed as null: unknown, not 0
  EXPECT_EQ(quick["videos"][0]["shares"], 3);
  EXPECT_EQ(quick["videos"][1]["caption"], std::string(200, 'x') + "…");
  // Nothing of a lookup is stored.
  EXPECT_EQ(Ok("GetVideos", J::array({{{"page", 1}}}))["total"], 0);

  // Deep scans and plain requests share one waiting slot.
  int64_t id = quick["channel_id"];
  J first = Call("DeepScanChannel", J{id, 100});
  J second = Call("ScanNow", J{0});
  J third = Call("ScanNow", J{0});
  int refused = 0;
  for (const J& r : {first, second, third}) {
    if (r.contains("error")) {
      EXPECT_EQ(r["error"], "đã có yêu cầu quét đang chờ, thử lại sau");
      ++refused;
    }
  }
  EXPECT_LE(refused, 2);
}

TEST_F(ScanFlowTest, QuickLookupIsOneAtATime) {
  UseFakeYtDlp();
  std::ofstream(TempPath("control"), std::ios::trunc) << "match=--flat-playlist out=empty.json sleep=30\n";
  std::jthread first([&] { (void)Call("QuickLookup", J{"@slow", 50}); });
  ASSERT_TRUE(Eventually([&] { return fs::exists(TempPath("child.pid")); }, 30s));
  EXPECT_EQ(Call("QuickLookup", J{"@other", 50}), (J{{"error", "đang tra 1 kênh khác, chờ xong rồi tra tiếp"}}));
  // Ending the program kills the hanging listing.
  app_->shutdown();
}

}  // namespace
}  // namespace velmora::app::testing
