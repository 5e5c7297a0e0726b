// The videos list exported as CSV and one video's growth series, through
// the bridge: the file's bytes (mark, header, quoting, local times), the
// filter and order applied, the save dialog, and a video that is gone.
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>

#include "app/video_export.h"
#include "app_http_fixture.h"
#include "base/timefmt.h"

namespace velmora::app::testing {
namespace {

// 2025-03-05 07:07 UTC, 14:07 in a zone seven hours east.
constexpr const char* kPosted = "2025-03-05T07:07:00Z";

class VideoExportTest : public AppHttpTest {
 protected:
  void SetUp() override {
    // Local times are checked as text: a fixed zone of UTC+7.
    old_tz_ = std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
    setenv("TZ", "ICT-7", 1);
    tzset();
    AppHttpTest::SetUp();
  }
  void TearDown() override {
    AppHttpTest::TearDown();
    if (old_tz_) setenv("TZ", old_tz_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  void Configure(Options& o) override {
    if (!dialog_) return;
    o.save_file = [this](const SaveDialog& d) -> Result<std::string> {
      asked_ = d;
      return dialog_answer_;
    };
  }

  // Stores the videos of one channel; returns the channel id.
  int64_t Store(const std::string& handle, const std::vector<model::VideoIn>& videos) {
    auto d = app_->getDB();
    EXPECT_TRUE(d);
    auto ch = (*d)->AddChannel(Context(), handle, "");
    EXPECT_TRUE(ch);
    auto n = (*d)->UpsertVideos(Context(), ch->id, videos, std::chrono::system_clock::now());
    EXPECT_TRUE(n) << n.error().message;
    return ch->id;
  }
  static model::VideoIn Video(std::string id, std::string caption, int64_t views) {
    model::VideoIn v;
    v.TikTokID = std::move(id);
    v.URL = "https://www.tiktok.com/@x/video/" + v.TikTokID;
    v.Caption = std::move(caption);
    v.PostedAt = *ParseTime(kPosted);
    v.Duration = 31;
    v.Views = views;
    v.Likes = 1234567;
    v.Comments = 89;
    v.Shares = 7;
    v.Saves = 3;
    return v;
  }
  // True when `name` is the export name of a second from `from` to `to`.
  static bool NamedWithin(const std::string& name, std::chrono::system_clock::time_point from,
                          std::chrono::system_clock::time_point to) {
    for (auto t = from; t <= to + std::chrono::seconds(1); t += std::chrono::seconds(1)) {
      if (name == VideoExportFileName(t)) return true;
    }
    return false;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::optional<std::string> old_tz_;
  bool dialog_ = false;
  std::string dialog_answer_;
  std::optional<SaveDialog> asked_;
};

TEST_F(VideoExportTest, WritesTheFilteredListAsSpreadsheetFriendlyCSV) {
  int64_t ch = Store("exp_a", {Video("7500000000000000001", "Mẹo hay, phải xem", 500),
                               Video("7500000000000000002", "nói \"không\"\nvới đường", 9000),
                               Video("7500000000000000003", " =1+1", 20),
                               Video("7500000000000000004", "=HYPERLINK(\"http://x\")", 10)});
  Store("exp_b", {Video("7500000000000000009", "kênh khác", 100000)});
  auto d = app_->getDB();
  ASSERT_TRUE((*d)->pool().Exec(Context(),
                                "UPDATE videos SET hook_status = 'ok', hook_label = 'Câu hỏi', hook_text = 'bạn có biết?'"
                                " WHERE tiktok_id = '7500000000000000002'"));
  ASSERT_TRUE((*d)->pool().Exec(Context(),
                                "UPDATE videos SET status = 'removed', hook_status = 'fail', hook_text = 'không có phụ đề'"
                                " WHERE tiktok_id = '7500000000000000003'"));

  // Without a window the file goes to XUAT_FILE under the offered name.
  auto before = std::chrono::system_clock::now();
  std::string path = Ok("ExportVideos", J::array({{{"channel_id", ch}, {"sort", "views"}, {"page", 4}}}));
  EXPECT_EQ(fs::path(path).parent_path(), fs::path(config::DataDir()) / "XUAT_FILE");
  EXPECT_TRUE(NamedWithin(fs::path(path).filename().string(), before, std::chrono::system_clock::now())) << path;
  EXPECT_TRUE(fs::path(path).filename().string().starts_with("videos-"));

  // Most views first (the filter's order), the other channel left out,
  // paging ignored; counters as plain integers, ids marked as text so that
  // no digit is lost, a caption that would run as a formula marked too,
  // times local.
  const std::string want =
      "\xEF\xBB\xBF"
      "Kênh,ID video,Đăng lúc,Thời lượng (giây),View,Tim,Bình luận,Chia sẻ,Lưu,Trạng thái,Khuôn hook,Hook,Caption,Link\n"
      "exp_a,'7500000000000000002,2025-03-05 14:07,31,9000,1234567,89,7,3,đang có,Câu hỏi,bạn có biết?,"
      "\"nói \"\"không\"\"\nvới đường\",https://www.tiktok.com/@x/video/7500000000000000002\n"
      "exp_a,'7500000000000000001,2025-03-05 14:07,31,500,1234567,89,7,3,đang có,,,"
      "\"Mẹo hay, phải xem\",https://www.tiktok.com/@x/video/7500000000000000001\n"
      "exp_a,'7500000000000000003,2025-03-05 14:07,31,20,1234567,89,7,3,đã gỡ,,,"
      "\" =1+1\",https://www.tiktok.com/@x/video/7500000000000000003\n"
      "exp_a,'7500000000000000004,2025-03-05 14:07,31,10,1234567,89,7,3,đang có,,,"
      "\"'=HYPERLINK(\"\"http://x\"\")\",https://www.tiktok.com/@x/video/7500000000000000004\n";
  EXPECT_EQ(ReadFile(path), want);

  // A second export right after gets a file of its own and leaves the
  // first as it was; a filter nothing matches leaves the header alone.
  std::string second = Ok("ExportVideos", J::array({{{"search", "không có video nào như thế"}}}));
  EXPECT_NE(second, path);
  EXPECT_EQ(ReadFile(second), VideoCSVHeader());
  EXPECT_EQ(ReadFile(path), want);
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(path).parent_path()), fs::directory_iterator()), 2);
}

TEST_F(VideoExportTest, SeriesThroughTheBridgeAndAVideoThatIsGone) {
  int64_t ch = Store("series_a", {Video("7600000000000000001", "a", 10)});
  J page = Ok("GetVideos", J::array({{{"channel_id", ch}}}));
  ASSERT_EQ(page["items"].size(), 1u);
  const int64_t id = page["items"][0]["id"];

  J s = Ok("GetVideoSeries", J::array({id}));
  EXPECT_EQ(s["video"]["tiktok_id"], "7600000000000000001");
  ASSERT_EQ(s["points"].size(), 1u);  // the first listing's snapshot
  EXPECT_EQ(s["points"][0]["views"], 10);
  EXPECT_TRUE(s["points"][0]["at"].is_string());
  EXPECT_EQ(s["total"], 1);
  EXPECT_TRUE(s["gain24"].is_number_integer());
  EXPECT_TRUE(s["measured_at"].is_string());

  Ok("DeleteChannel", J::array({ch}));
  J gone = Call("GetVideoSeries", J::array({id}));
  EXPECT_EQ(gone.value("error", ""), "không thấy video: có thể kênh của nó đã bị xóa") << gone.dump();
}

class VideoExportDialogTest : public VideoExportTest {
 protected:
  void Prepare() override { dialog_ = true; }
};

TEST_F(VideoExportDialogTest, SaveDialogChoosesThePathOrCancels) {
  Store("dlg", {Video("7700000000000000001", "a", 1)});
  // Cancelled: no path, no file.
  dialog_answer_ = "";
  auto before = std::chrono::system_clock::now();
  EXPECT_EQ(Ok("ExportVideos", J::array({J::object()})), "");
  ASSERT_TRUE(asked_);
  EXPECT_EQ(asked_->title, "Lưu danh sách video");
  EXPECT_EQ(asked_->folder, config::ExportDir());
  EXPECT_TRUE(NamedWithin(asked_->name, before, std::chrono::system_clock::now())) << asked_->name;
  EXPECT_EQ(asked_->filter_name, "CSV (*.csv)");
  EXPECT_EQ(asked_->filter_pattern, "*.csv");
  EXPECT_TRUE(fs::is_empty(config::ExportDir()));

  // The name offered is never one a file of the export folder has: with
  // the names of the next seconds taken, it gets a suffix.
  auto now = std::chrono::system_clock::now();
  for (int i = 0; i < 30; ++i) {
    std::ofstream(fs::path(config::ExportDir()) / VideoExportFileName(now + std::chrono::seconds(i))) << "cũ";
  }
  EXPECT_EQ(Ok("ExportVideos", J::array({J::object()})), "");
  EXPECT_TRUE(asked_->name.ends_with("-2.csv")) << asked_->name;

  dialog_answer_ = TempPath("chosen.csv");
  EXPECT_EQ(Ok("ExportVideos", J::array({J::object()})), dialog_answer_);
  std::string text = ReadFile(dialog_answer_);
  EXPECT_TRUE(text.starts_with(VideoCSVHeader())) << text;
  EXPECT_NE(text.find("dlg,'7700000000000000001,"), std::string::npos) << text;
}

}  // namespace
}  // namespace velmora::app::testing
