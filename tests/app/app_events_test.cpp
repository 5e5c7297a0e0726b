// The application object without a database: events and their log lines,
// second launches, folders and links, and the messages of calls that need
// the database.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/app.h"
#include "support/helpers.h"
#include "support/temp_dir_test.h"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;
using velmora::testing::ReadFile;

// The log lines without their time stamps.
std::vector<std::string> Lines(const applog::Logger& log) {
  std::vector<std::string> out;
  std::stringstream ss(ReadFile(log.File()));
  // The first 20 bytes of each log line are its time stamp and are cut off, so the level tag
  // starts the result. substr throws std::out_of_range on a line shorter than that, an empty one
  // included.
  for (std::string line; std::getline(ss, line);) out.push_back(line.substr(20));
  return out;
}

// Records what an App asks of its host: quits, window shows, opened paths and emitted events. Each
// App holds a raw pointer to log_ and callbacks that capture the fixture, so it must be destroyed
// first; the tests keep it in a local variable.
class AppEventsTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    log_ = std::make_unique<applog::Logger>(config::LogDir(), false);
  }
  // Builds an App but does not start it; a test that needs startup() calls it itself. The args
  // stand for the first launch's command line.
  std::unique_ptr<App> MakeApp(std::vector<std::string> args = {}) {
    Options o;
    o.log = log_.get();
    o.args = std::move(args);
    o.quit = [this] { ++quits_; };
    o.show_window = [this] { ++shows_; };
    // Folders and links share opened_, and both callbacks report success, so the App sees every
    // opening as having worked.
    o.open_folder = [this](const std::string& p) -> Result<void> {
      opened_.push_back(p);
      return {};
    };
    o.open_link = [this](const std::string& p) -> Result<void> {
      opened_.push_back(p);
      return {};
    };
    auto app = std::make_unique<App>(std::move(o));
    app->SetEventSink([this](std::string_view name, const nlohmann::json& p) {
      events_.emplace_back(std::string(name), p);
    });
    return app;
  }
  std::unique_ptr<applog::Logger> log_;
  // Atomic because the quit callback may run on another thread while a test polls the counter.
  std::atomic<int> quits_{0};
  int shows_ = 0;
  std::vector<std::string> opened_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

// One App gets all the cases in order, and the whole log is compared at the end, so an extra,
// missing or reordered line fails. The payload decides as well as the name: "scan:progress" is
// logged with an error text but not with an empty one.
TEST_F(AppEventsTest, EmitLogsOnlyTheListedEvents) {
  auto app = MakeApp();
  using J = nlohmann::json;
  struct Case {
    const char* name;
    J payload;
    const char* line;  // nullptr: no line
  };
  const Case cases[] = {
      {"scan:done", J{{"channels", 3}, {"found", 150}, {"new", 2}, {"errors", 1}, {"deep", 0}},
       "INFO  lượt quét xong: 3 kênh · 150 video · 2 mới · 1 lỗi (quét sâu: 0)"},
      {"scan:done", J("not an object"), nullptr},
      {"scan:error", J("không đọc được danh sách kênh"), "LOI   scan:error: không đọc được danh sách kênh"},
      {"scan:error", J(), nullptr},
      {"telegram:error", J("Telegram từ chối"), "LOI   telegram:error: Telegram từ chối"},
      {"backup:done", J("/b/velmora_2025-01-31_2205.dump"),
       "INFO  đã sao lưu database: /b/velmora_2025-01-31_2205.dump"},
      {"scan:progress", J{{"handle", "abc"}, {"error", "hết thời gian"}}, "CANH  quét @abc lỗi: hết thời gian"},
      {"scan:progress", J{{"handle", "abc"}, {"error", ""}}, nullptr},
      {"db:ready", J(), nullptr},
      {"db:down", J("x"), nullptr},
      {"alert:new", J::array(), nullptr},
  };
  std::vector<std::string> want;
  for (const auto& c : cases) {
    app->emit(c.name, c.payload);
    if (c.line) want.push_back(c.line);
  }
  EXPECT_EQ(Lines(*log_), want);
  // Must be an ASSERT: the loop below indexes cases by the position in events_.
  ASSERT_EQ(events_.size(), std::size(cases));  // every event reaches the front end
  for (size_t i = 0; i < events_.size(); ++i) {
    EXPECT_EQ(events_[i].first, cases[i].name);
    EXPECT_EQ(events_[i].second, cases[i].payload);
  }
}

// "--trayx" and "--QUIT" count as unknown arguments, so the window is shown as for a plain launch.
// "--tray" before "--quit" neither shows nor quits, while an unknown "x" before "/quit" does not
// stop the quit.
TEST_F(AppEventsTest, SecondLaunchArgumentsAreComparedWhole) {
  struct Case {
    std::vector<std::string> args;
    int shows, quits;
  };
  const Case cases[] = {
      {{}, 1, 0},
      {{"--tray"}, 0, 0},
      {{"--trayx"}, 1, 0},
      {{"--QUIT"}, 1, 0},
      {{"--tray", "--quit"}, 0, 0},
      {{"x", "/quit"}, 0, 1},
  };
  for (const auto& c : cases) {
    // A new App for each case, since quitting would carry over into the next one.
    auto app = MakeApp();
    shows_ = 0;
    quits_ = 0;
    app->onSecondInstance(c.args);
    EXPECT_EQ(shows_, c.shows) << ::testing::PrintToString(c.args);
    EXPECT_EQ(quits_, c.quits) << ::testing::PrintToString(c.args);
    EXPECT_EQ(app->quitting(), c.quits == 1);
  }
  // While quitting, a second launch changes nothing.
  auto app = MakeApp();
  app->QuitApp();
  shows_ = 0;
  app->onSecondInstance({});
  EXPECT_EQ(shows_, 0);
}

// The same pair of arguments that does nothing on a second launch does quit here, on the first.
TEST_F(AppEventsTest, FirstLaunchWithQuitStartsNothing) {
  auto app = MakeApp({"--tray", "--quit"});
  app->startup();
  // Polls for about a second at least (200 waits of 5 ms), since quit need not have been called
  // when startup() returns.
  for (int i = 0; i < 200 && quits_ == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(quits_, 1);
  EXPECT_TRUE(app->quitting());
  EXPECT_FALSE(fs::exists(config::Dir()));  // no configuration read, no folders made
  EXPECT_FALSE(app->GetStatus().DBReady);
}

TEST_F(AppEventsTest, OpenDataDirAcceptsOnlyTheListedFolders) {
  auto app = MakeApp();
  const std::pair<std::string, std::string> ok[] = {
      {"", config::DataDir()},         {"NHAT_KY", config::LogDir()},
      {"SAO_LUU", config::BackupDir()}, {"CAU_HINH", config::Dir()},
      {"XUAT_FILE", config::ExportDir()},
  };
  for (const auto& [name, path] : ok) {
    // Cleared each round so that the comparison sees this call's path alone.
    opened_.clear();
    ASSERT_TRUE(app->OpenDataDir(name)) << name;
    EXPECT_EQ(opened_, std::vector<std::string>{path}) << name;
  }
  // Names are matched exactly, so lower-case "nhat_ky" fails like a real path does. The opener
  // must not be reached at all.
  for (const char* bad : {"POSTGRES", "CONG_CU", "nhat_ky", "../etc", "/tmp"}) {
    opened_.clear();
    auto r = app->OpenDataDir(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, "thư mục không hợp lệ");
    EXPECT_TRUE(opened_.empty());
  }
}

TEST_F(AppEventsTest, OpenURLOpensOnlyLowerCaseWebLinks) {
  auto app = MakeApp();
  for (const char* url : {"https://www.tiktok.com/@abc", "http://127.0.0.1/", "mailto:a@b.c",
                          "HTTPS://x.y", "javascript:alert(1)", "file:///etc/passwd", ""})
    app->OpenURL(url);
  // A single comparison covers all seven links: the two accepted ones in call order, and nothing
  // from the other five.
  EXPECT_EQ(opened_, (std::vector<std::string>{"https://www.tiktok.com/@abc", "http://127.0.0.1/"}));
}

// startup() is not called, so no database is ever connected. Reading and saving settings must fail
// with the same message, while GetStatus still answers with version and folders.
TEST_F(AppEventsTest, DataCallsExplainWhyThereIsNoDatabase) {
  auto app = MakeApp();
  auto s = app->GetSettings();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "đang kết nối cơ sở dữ liệu, thử lại sau giây lát");
  auto saved = app->SaveSettings(model::Settings{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "đang kết nối cơ sở dữ liệu, thử lại sau giây lát");
  auto st = app->GetStatus();
  // A literal, so it has to change together with the program's version.
  EXPECT_EQ(st.Version, "2.2.0");
  EXPECT_FALSE(st.DBReady);
  EXPECT_EQ(st.DataDir, temp_dir());
  EXPECT_EQ(st.ConfigDir, config::Dir());
}

}  // namespace
}  // namespace velmora::app
