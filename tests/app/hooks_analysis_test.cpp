// Hooks and channel analysis through the bridge: hooks extracted for the
// alerts of a scan (and what fails handed to the hook worker), the user's
// request, the export, and an analysis over stored transcripts.
#include <atomic>
#include <fstream>
#include <mutex>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app_http_fixture.h"
#include "support/listing.h"

namespace velmora::app::testing {
namespace {

constexpr const char* kGood = "7600000000000000001";
constexpr const char* kBad = "7600000000000000002";

// Two hot videos of channel "abc", ten and eleven hours old.
J HotListing() {
  using velmora::testing::ListedVideo;
  return velmora::testing::ChannelListing(
      "abc", {ListedVideo{kGood, std::string("video ") + kGood, 10, 300000, 9000},
              ListedVideo{kBad, std::string("video ") + kBad, 11, 300000, 9000}});
}

class HooksTest : public AppHttpTest {
 protected:
  void Prepare() override {
    std::ofstream(TempPath("abc.json")) << HotListing().dump();
    std::ofstream(TempPath("control")) << "match=--flat-playlist out=" << TempPath("abc.json") << "\n";
  }
  // The good video has a hook; the other never does.
  void Configure(Options& o) override {
    o.hook_extract = [this](const Context&, const std::string& url, double secs, const tiktok::Tools&) {
      std::lock_guard lock(mu_);
      extracted_.push_back(url.substr(url.rfind('/') + 1));
      seconds_ = secs;
      if (url.ends_with(kGood)) return hook::Result{"ok", "đừng | bỏ qua mẹo này", "asr", "Ra lệnh / cấm đoán", ""};
      return hook::Result{"fail", "", "", "", "video không có phụ đề"};
    };
  }
  std::vector<std::string> Extracted() {
    std::lock_guard lock(mu_);
    return extracted_;
  }

  std::mutex mu_;
  std::vector<std::string> extracted_;
  double seconds_ = 0;
};

TEST_F(HooksTest, AlertsGetHooksAndFailuresGoToTheWorker) {
  UseFakeYtDlp();
  Ok("AddChannels", J::array({"@abc"}));
  EventStream& events = Listen();
  Ok("ScanNow", J::array({0}));
  auto count = [&](const std::string& name) { return std::ranges::count(Names(events), name); };
  ASSERT_TRUE(Eventually([&] { return count("scan:done") == 1 && count("hook:done") == 1; }, 120s))
      << fmt::format("{}", fmt::join(Names(events), " "));

  // The alert notice goes first; the hook follows with the stored fields.
  auto names = Names(events);
  auto alert_at = std::ranges::find(names, "alert:new") - names.begin();
  auto hook_at = std::ranges::find(names, "hook:updated") - names.begin();
  EXPECT_LT(alert_at, hook_at);
  J updated;
  J done;
  for (const auto& e : events.events()) {
    if (e.name == "hook:updated") updated = J::parse(e.data);
    if (e.name == "hook:done") done = J::parse(e.data);
  }
  EXPECT_EQ(updated["tiktok_id"], kGood);
  EXPECT_EQ(updated["hook_status"], "ok");
  EXPECT_EQ(updated["hook_label"], "Ra lệnh / cấm đoán");
  // The worker took the failed one and stored the reason as its text.
  EXPECT_EQ(done["tiktok_id"], kBad);
  EXPECT_EQ(done["hook_status"], "fail");
  EXPECT_EQ(done["hook_text"], "video không có phụ đề");
  EXPECT_EQ(Extracted(), (std::vector<std::string>{kGood, kBad, kBad}));
  EXPECT_DOUBLE_EQ(seconds_, 4.5);

  J hooks = Ok("GetHooks", J::array({J::object()}));
  ASSERT_EQ(hooks.size(), 2u);
  J stats = Ok("GetHookStats");
  ASSERT_FALSE(stats.empty());
  EXPECT_EQ(stats[0]["label"], "Ra lệnh / cấm đoán");

  // A user's request queues it again, however often it failed.
  int64_t bad_id = done["id"];
  Ok("RequestHook", J::array({bad_id}));
  ASSERT_TRUE(Eventually([&] { return count("hook:done") == 2; }, 30s));
  EXPECT_EQ(Extracted().size(), 4u);

  // Without a window the export lands in XUAT_FILE under the offered name.
  std::string md = Ok("ExportHooks", J::array({"md", J::object()}));
  EXPECT_EQ(fs::path(md).parent_path(), fs::path(config::DataDir()) / "XUAT_FILE");
  EXPECT_TRUE(fs::path(md).filename().string().starts_with("hooks-"));
  std::ifstream in(md);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_TRUE(text.starts_with("| Kênh | Đăng | View | Tim | Khuôn hook | Hook | Link |\n")) << text;
  EXPECT_NE(text.find("| @abc |"), std::string::npos) << text;
  EXPECT_NE(text.find("đừng / bỏ qua mẹo này"), std::string::npos) << text;
  EXPECT_EQ(text.find(kBad), std::string::npos) << text;
  // The same export again at once is a file of its own beside the first.
  std::string md_again = Ok("ExportHooks", J::array({"md", J::object()}));
  EXPECT_NE(md_again, md);
  EXPECT_EQ(fs::path(md_again).parent_path(), fs::path(md).parent_path());
  std::ifstream first(md);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(first)), {}), text);
  std::string csv = Ok("ExportHooks", J::array({"csv", J::object()}));
  EXPECT_TRUE(csv.ends_with(".csv"));
  std::ifstream in_csv(csv);
  std::string csv_text((std::istreambuf_iterator<char>(in_csv)), {});
  EXPECT_TRUE(csv_text.starts_with("\xEF\xBB\xBFkenh,video_id,")) << csv_text.substr(0, 40);
  EXPECT_NE(csv_text.find(kBad), std::string::npos);
}

TEST_F(HooksTest, NothingExtractedWhenHooksAreOff) {
  UseFakeYtDlp();
  J settings = Ok("GetSettings");
  settings["hook_enabled"] = false;
  Ok("SaveSettings", J::array({settings}));
  Ok("AddChannels", J::array({"@abc"}));
  EventStream& events = Listen();
  Ok("ScanNow", J::array({0}));
  ASSERT_TRUE(Eventually([&] { return std::ranges::count(Names(events), "scan:done") == 1; }, 120s));
  EXPECT_EQ(std::ranges::count(Names(events), "alert:new"), 1);
  EXPECT_TRUE(Extracted().empty());
  // The alerted video was neither extracted nor queued for the worker.
  J page = Ok("GetVideos", J::array({{{"page", 1}}}));
  ASSERT_FALSE(page["items"].empty());
  for (const J& v : page["items"]) EXPECT_EQ(v["hook_status"], "none") << v["tiktok_id"];
}

// Analysis with the real transcriber: every selected video already has a
// transcript, so no outside program may run (the fake yt-dlp records any
// call it gets).
class AnalysisTest : public AppHttpTest {};

TEST_F(AnalysisTest, RunsOverStoredTranscriptsWithoutTools) {
  UseFakeYtDlp();
  auto d = app_->getDB();
  ASSERT_TRUE(d);
  auto ch = (*d)->AddChannel(Context(), "abc", "");
  ASSERT_TRUE(ch);
  std::vector<model::VideoIn> videos;
  for (int i = 1; i <= 3; ++i) {
    model::VideoIn v;
    v.TikTokID = fmt::format("77000000000000000{:02}", i);
    v.URL = "https://www.tiktok.com/@abc/video/" + v.TikTokID;
    v.Caption = fmt::format("video {}", i);
    v.PostedAt = std::chrono::system_clock::now() - std::chrono::hours(24 * i);
    v.Views = 1000 * i;
    videos.push_back(v);
  }
  ASSERT_TRUE((*d)->UpsertVideos(Context(), ch->id, videos, std::chrono::system_clock::now()));
  J page = Ok("GetVideos", J::array({{{"page", 1}, {"channel_id", ch->id}}}));
  ASSERT_EQ(page["items"].size(), 3u);
  const std::string script = "đừng mua nồi chiên không dầu khi chưa xem video này vì nó có ba điểm yếu lớn";
  for (const J& v : page["items"]) {
    std::string text = v["caption"] == "video 3" ? "nhạc" : script;
    std::string status = v["caption"] == "video 3" ? "music" : "ok";
    ASSERT_TRUE((*d)->UpsertTranscript(Context(), v["id"], status == "ok" ? text : "", "asr", status, 17));
  }

  struct Case {
    J args;
    std::string error;
  };
  const Case refused[] = {
      {J{ch->id, 0, 3}, "Top N phải từ 1 đến 500"},
      {J{ch->id, 501, 3}, "Top N phải từ 1 đến 500"},
      {J{ch->id, 10, -1}, "số tháng phải từ 0 (mọi lúc) đến 120"},
      {J{ch->id, 10, 121}, "số tháng phải từ 0 (mọi lúc) đến 120"},
      {J{424242, 10, 0}, "không thấy kênh"},
  };
  for (const auto& c : refused) EXPECT_EQ(Call("StartChannelAnalysis", c.args), (J{{"error", c.error}})) << c.args;
  EXPECT_EQ(Ok("GetAnalysisStatus")["phase"], "idle");

  EventStream& events = Listen();
  Ok("StartChannelAnalysis", J{ch->id, 10, 0});
  ASSERT_TRUE(Eventually([&] { return std::ranges::count(Names(events), "analysis:done") == 1; }, 60s));
  J status = Ok("GetAnalysisStatus");
  EXPECT_EQ(status["phase"], "done") << status.dump();
  EXPECT_EQ(status["total"], 3);
  EXPECT_EQ(status["cached"], 3);
  EXPECT_EQ(status["ok"], 2);
  EXPECT_EQ(status["music"], 1);
  EXPECT_EQ(status["groups_95"], 1);
  EXPECT_FALSE(fs::exists(TempPath("calls.jsonl"))) << "an outside program ran";

  J run = Ok("GetAnalysisRun", J{ch->id});
  EXPECT_EQ(run["total"], 3);
  J groups = Ok("GetScriptGroups", J{ch->id});
  ASSERT_EQ(groups.size(), 2u);  // one at 0.95, one at 0.80
  EXPECT_EQ(groups[0]["label"], "Ra lệnh / cấm đoán");
  EXPECT_EQ(groups[0]["n_videos"], 2);
  EXPECT_TRUE(Ok("GetABPairs", J{ch->id}).is_array());
  EXPECT_EQ(Ok("GetTranscript", J{page["items"][0]["id"]})["status"], "ok");
  EXPECT_EQ(Call("GetTranscript", J{987654}), (J{{"error", "video này chưa được bóc lời"}}));
  EXPECT_EQ(Ok("CancelChannelAnalysis"), nullptr);
}

}  // namespace
}  // namespace velmora::app::testing
