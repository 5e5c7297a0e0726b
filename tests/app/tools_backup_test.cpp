// The tool installer and the backups over the bridge: the catalogue pointed
// at a loopback file server (VLMR_TOOLS_BASE), the events the front end
// sees, the tool check afterwards, and dumps on request and after scan runs.
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <optional>

#include "app/app_http_fixture.h"
#include "backup/backup.h"
#include "support/file_server.h"
#include "tools/tools.h"
#include "support/scoped_env.h"

namespace velmora::app::testing {
namespace {

using velmora::testing::ArchiveKind;
using velmora::testing::FileServer;
using velmora::testing::MakeArchive;
using velmora::testing::Sha256Hex;

using velmora::testing::ScopedEnv;

std::string PathOf(const std::string& url) { return url.substr(url.find('/', url.find("://") + 3)); }
std::string NameOf(const std::string& url) { return url.substr(url.rfind('/') + 1); }

class ToolsBridgeTest : public AppHttpTest {
 protected:
  void Prepare() override {
    base_env_ = std::make_unique<ScopedEnv>(std::string(tools::kToolsBaseEnv).c_str(), files_.BaseURL());
    items_ = tools::Catalogue(tools::Platform::kLinux, files_.BaseURL());
  }
  void TearDown() override {
    AppHttpTest::TearDown();
    base_env_.reset();
  }

  // Both catalogue files, real programs, with their checksum files.
  void ServeCatalogue() {
    const std::string yt_dlp = "#!/bin/sh\necho 2026.10.26\n";
    files_.Serve(PathOf(items_[0].URL), {.body = yt_dlp});
    files_.Serve(PathOf(items_[0].SumsURL), {.body = Sha256Hex(yt_dlp) + "  " + NameOf(items_[0].URL) + "\n"});
    const std::string archive =
        MakeArchive(ArchiveKind::kTarXz, {{"README.txt", "x"}, {items_[1].Inner, "#!/bin/sh\necho 'ffmpeg version 9.0-test'\n"}});
    files_.Serve(PathOf(items_[1].URL), {.body = archive});
    files_.Serve(PathOf(items_[1].SumsURL), {.body = Sha256Hex(archive) + "  " + NameOf(items_[1].URL) + "\n"});
  }

  // The payloads of one event, in order.
  std::vector<J> Payloads(const std::string& name) {
    std::vector<J> out;
    for (const auto& e : Listen().events()) {
      if (e.name == name) out.push_back(J::parse(e.data));
    }
    return out;
  }
  bool DoneCount(size_t n) {
    return Eventually([&] { return Payloads("tools:done").size() >= n; }, 60s);
  }
  void SetYtDlpPath(const std::string& path) {
    J settings = Ok("GetSettings");
    settings["ytdlp_path"] = path;
    Ok("SaveSettings", J::array({settings}));
  }


  FileServer files_;
  std::unique_ptr<ScopedEnv> base_env_;
  std::vector<model::ToolItem> items_;
};

TEST_F(ToolsBridgeTest, AStaleYtDlpIsReplacedByTheDownloadedOne) {
  // The Debian package's version: found, but too old for TikTok.
  std::ofstream(TempPath("control")) << "match=--version stdout=2023.03.04\n";
  UseFakeYtDlp();
  J checks = Ok("CheckTools");
  EXPECT_EQ(checks[0]["version"], "2023.03.04");
  EXPECT_FALSE(checks[0]["ok"].get<bool>());
  EXPECT_NE(checks[0]["error"].get<std::string>().find("quá cũ"), std::string::npos) << checks[0];
  EXPECT_FALSE(Ok("GetStatus")["tools_ready"].get<bool>());

  SetYtDlpPath("");
  ServeCatalogue();
  J items = Ok("GetToolItems");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_FALSE(items[0]["present"].get<bool>());
  EXPECT_EQ(items[0]["item"]["name"], "yt-dlp");
  EXPECT_EQ(items[1]["item"]["inner"], items_[1].Inner);

  Listen();
  EXPECT_EQ(Ok("InstallTools", J::array({J::array()})), J());
  ASSERT_TRUE(DoneCount(1)) << LogText();
  EXPECT_EQ(Payloads("tools:done")[0], "");

  // Each tool's progress in order, yt-dlp first.
  std::vector<std::string> seen;
  for (const J& p : Payloads("tools:progress")) {
    std::string step = p["name"].get<std::string>() + ":" + p["phase"].get<std::string>();
    if (seen.empty() || seen.back() != step) seen.push_back(step);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"yt-dlp:downloading", "yt-dlp:done", "ffmpeg:downloading",
                                            "ffmpeg:extracting", "ffmpeg:done"}));
  // tools:done comes last.
  EXPECT_EQ(Names(Listen()).back(), "tools:done");

  std::string tools_dir = config::ToolsDir();
  J checked = Ok("CheckTools");
  EXPECT_EQ(checked[0]["path"], tools_dir + "/yt-dlp");
  EXPECT_EQ(checked[0]["version"], "2026.10.26");
  EXPECT_TRUE(checked[0]["ok"].get<bool>());
  EXPECT_EQ(checked[1]["path"], tools_dir + "/ffmpeg");
  EXPECT_EQ(checked[1]["version"], "ffmpeg version 9.0-test");
  EXPECT_TRUE(Ok("GetStatus")["tools_ready"].get<bool>());

  items = Ok("GetToolItems");
  EXPECT_TRUE(items[0]["present"].get<bool>());
  EXPECT_EQ(items[0]["installed"], "2026.10.26");
  EXPECT_EQ(items[1]["installed"], "9.0");
  std::string log = LogText();
  EXPECT_NE(log.find("tải công cụ yt-dlp 2026.10.26 (33 MB) từ " + items_[0].URL), std::string::npos) << log;
  EXPECT_NE(log.find("đã tải ffmpeg 9.0"), std::string::npos) << log;

  // Nothing missing: nothing to do but the end event.
  size_t progress = Payloads("tools:progress").size();
  EXPECT_EQ(Ok("InstallTools", J::array({J::array()})), J());
  ASSERT_TRUE(DoneCount(2));
  EXPECT_EQ(Payloads("tools:done")[1], "");
  EXPECT_EQ(Payloads("tools:progress").size(), progress);
}

TEST_F(ToolsBridgeTest, OneInstallationAtATimeAndCancel) {
  files_.Serve(PathOf(items_[0].SumsURL), {.body = std::string(64, 'a') + "  " + NameOf(items_[0].URL) + "\n"});
  files_.Serve(PathOf(items_[0].URL), {.pause = 200ms});
  Listen();
  EXPECT_EQ(Ok("InstallTools", J::array({J::array({"ffmpeg", "yt-dlp", "nothing"})})), J());
  J second = Call("InstallTools", J::array({J::array()}));
  EXPECT_EQ(second, (J{{"error", "đang tải công cụ, chờ xong đã"}}));
  ASSERT_TRUE(Eventually([&] { return files_.SlowBytesSent() > 0; }, 30s));
  EXPECT_EQ(Ok("CancelInstallTools"), J());
  ASSERT_TRUE(DoneCount(1)) << LogText();

  // A cancelled download reads as a stop, not as a failure of the server.
  std::string canceled = "tải yt-dlp: đã dừng vì chương trình tắt hoặc thao tác bị huỷ (Get \"" + items_[0].URL + "\": context canceled)";
  EXPECT_EQ(Payloads("tools:done")[0], canceled);
  std::vector<J> errors;
  for (const J& p : Payloads("tools:progress")) {
    if (p["phase"] == "error") errors.push_back(p);
  }
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0]["name"], "yt-dlp");
  EXPECT_EQ(errors[0]["error"], canceled);
  EXPECT_EQ(errors[1]["name"], "ffmpeg");  // fails at once for the same reason
  EXPECT_NE(errors[1]["error"].get<std::string>().find("context canceled"), std::string::npos);
  EXPECT_NE(LogText().find("tải yt-dlp: " + canceled), std::string::npos);
  EXPECT_FALSE(fs::exists(config::ToolsDir() + "/yt-dlp"));
  EXPECT_EQ(Ok("CancelInstallTools"), J());  // firing again does nothing

  // Free again; a server that answers 404 leaves the old tool in place.
  fs::create_directories(config::ToolsDir());
  std::ofstream(config::ToolsDir() + "/ffmpeg") << "old ffmpeg";
  files_.Serve(PathOf(items_[1].SumsURL), {.body = std::string(64, 'b') + "  " + NameOf(items_[1].URL) + "\n"});
  EXPECT_EQ(Ok("InstallTools", J::array({J::array({"ffmpeg"})})), J());
  ASSERT_TRUE(DoneCount(2));
  EXPECT_EQ(Payloads("tools:done")[1], "tải ffmpeg: máy chủ trả 404 Not Found");
  EXPECT_EQ(Payloads("tools:progress").back()["error"], "tải ffmpeg: máy chủ trả 404 Not Found");
  EXPECT_NE(LogText().find("tải ffmpeg: tải ffmpeg: máy chủ trả 404 Not Found"), std::string::npos);
  std::ifstream in(config::ToolsDir() + "/ffmpeg");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old ffmpeg");
}

TEST_F(ToolsBridgeTest, UpdateYtDlp) {
  UseFakeYtDlp();
  fs::remove(TempPath("calls.jsonl"));
  J out = Ok("UpdateYtDlp");
  EXPECT_NE(out.get<std::string>().find("yt-dlp is up to date"), std::string::npos) << out;
  // The updater ran, then the version check of tools_ready.
  EXPECT_EQ(FakeCalls(), (std::vector<std::vector<std::string>>{{"-U"}, {"--version"}}));

  std::ofstream(TempPath("control"))
      << "match=-U err='ERROR: You installed yt-dlp with pip or using the wheel from PyPi; Use that to update'\n";
  J refused = Call("UpdateYtDlp");
  ASSERT_TRUE(refused.contains("error")) << refused;
  std::string text = refused["error"];
  EXPECT_TRUE(text.starts_with("yt-dlp ở " + yt_dlp_ + " không tự cập nhật được")) << text;
  EXPECT_NE(text.find("tải bản mới ở mục Công cụ"), std::string::npos) << text;

  // Any other failure: a Vietnamese sentence first, yt-dlp's own English
  // after it.
  std::ofstream(TempPath("control"), std::ios::trunc)
      << "match=-U err='ERROR: Unable to obtain version info (HTTP Error 403: rate limit exceeded)'\n";
  J failed = Call("UpdateYtDlp");
  EXPECT_EQ(failed, (J{{"error", "không cập nhật được yt-dlp — yt-dlp báo lỗi (exit status 1): ERROR: Unable to "
                                 "obtain version info (HTTP Error 403: rate limit exceeded)"}}));

  // The distribution's package is its package manager's to update.
  if (fs::exists("/usr/bin/yt-dlp")) {
    SetYtDlpPath("/usr/bin/yt-dlp");
    J packaged = Call("UpdateYtDlp");
    EXPECT_EQ(packaged, (J{{"error", "yt-dlp ở /usr/bin/yt-dlp là gói của hệ thống, không tự cập nhật được — tải bản "
                                     "mới ở mục Công cụ (bản tải về được dùng thay cho bản hệ thống)"}}));
  }
}

class BackupBridgeTest : public AppHttpTest {
 protected:
  void Configure(Options& o) override {
    backup::SetPgDumpPath(velmora::testing::SharedCluster().Tool("pg_dump"));
    o.free_space = [this](const std::string& path) -> Result<uint64_t> {
      EXPECT_EQ(path, config::DataDir());
      return free_space_.load();
    };
    // The scan runs that carry the daily backup go ahead whatever the
    // backups' probe says.
    o.scheduler_deps.free_space = [](const std::string&) -> Result<uint64_t> { return UINT64_MAX; };
  }
  std::atomic<uint64_t> free_space_{UINT64_MAX};
  void TearDown() override {
    AppHttpTest::TearDown();
    backup::SetPgDumpPath("");
  }
  // One scan run (no channels) and its after-run steps.
  void ScanRun() {
    size_t before = ScanDone();
    Ok("ScanNow", J::array({0}));
    ASSERT_TRUE(Eventually([&] { return ScanDone() > before; }, 60s)) << LogText();
  }
  size_t ScanDone() {
    size_t n = 0;
    for (const auto& e : Listen().events()) n += e.name == "scan:done";
    return n;
  }
  size_t Count(const std::string& text) {
    std::string log = LogText();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
};

TEST_F(BackupBridgeTest, BackupNowAndGetBackups) {
  EXPECT_EQ(Ok("GetBackups"), J::array());
  J path = Ok("BackupNow");
  ASSERT_TRUE(path.is_string()) << path;
  EXPECT_TRUE(path.get<std::string>().starts_with(config::BackupDir() + "/velmora_")) << path;
  EXPECT_TRUE(fs::exists(path.get<std::string>()));
  J list = Ok("GetBackups");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["path"], path);
  EXPECT_EQ(list[0]["name"], fs::path(path.get<std::string>()).filename().string());
  EXPECT_GT(list[0]["size_mb"].get<double>(), 0.0);
  EXPECT_TRUE(list[0]["mod_time"].is_string());
}

// Below the settings' floor of free space no dump is made (a dump could
// fill the disk the database lives on), by request, after a scan run or
// before a restore; once space is freed backups work again.
TEST_F(BackupBridgeTest, ALowDiskPostponesBackups) {
  Listen();
  fs::remove_all(config::BackupDir());
  free_space_ = 100ull << 20;
  const std::string low = "ổ đĩa còn 100 MB — cần ít nhất 1 GB trống (thư mục dữ liệu " + config::DataDir() +
                          "); giải phóng bớt dung lượng rồi thử lại";
  EXPECT_EQ(Call("BackupNow"), (J{{"error", "chưa sao lưu: " + low}}));
  size_t before = Count("sao lưu database: chưa sao lưu: " + low);
  ScanRun();
  EXPECT_EQ(Count("sao lưu database: chưa sao lưu: " + low), before + 1) << LogText();
  EXPECT_EQ(Ok("GetBackups"), J::array());
  EXPECT_FALSE(fs::exists(config::BackupDir()) && !fs::is_empty(config::BackupDir()));

  // The floor is the user's setting.
  J settings = Ok("GetSettings");
  EXPECT_EQ(settings["min_free_disk_mb"], 1024);
  settings["min_free_disk_mb"] = 50;
  Ok("SaveSettings", J::array({settings}));
  J path = Ok("BackupNow");
  ASSERT_TRUE(path.is_string()) << path;
  EXPECT_TRUE(fs::exists(path.get<std::string>()));

  settings["min_free_disk_mb"] = 1024;
  Ok("SaveSettings", J::array({settings}));
  std::string name = fs::path(path.get<std::string>()).filename().string();
  EXPECT_EQ(Call("RestoreBackup", J::array({name})),
            (J{{"error", "chưa khôi phục: không đủ chỗ sao lưu dữ liệu hiện tại trước: " + low}}));
  EXPECT_EQ(Ok("GetBackups").size(), 1u);

  free_space_ = 5ull << 30;
  ScanRun();
  EXPECT_EQ(Ok("GetBackups").size(), 1u);  // today's exists: the daily one is done
  J again = Ok("BackupNow");
  EXPECT_TRUE(again.is_string()) << again;
}

TEST_F(BackupBridgeTest, TheDailyBackupIsRetriedAfterEveryRunUntilItWorks) {
  Listen();
  // The scheduler's own first run may already have made today's backup.
  fs::remove_all(config::BackupDir());
  const std::string missing = "sao lưu database: không tìm thấy pg_dump";
  {
    // No pg_dump anywhere; the fake yt-dlp still finds python3.
    backup::SetPgDumpPath("");
    fs::create_directories(TempPath("bin"));
    fs::create_symlink("/usr/bin/python3", TempPath("bin/python3"));
    ScopedEnv path("PATH", TempPath("bin"));
    size_t before = Count(missing);
    ScanRun();
    EXPECT_EQ(Count(missing), before + 1) << LogText();
    ScanRun();
    EXPECT_EQ(Count(missing), before + 2);
    J reply = Call("BackupNow");
    EXPECT_EQ(reply, (J{{"error", "không tìm thấy pg_dump (đi kèm PostgreSQL, thường ở C:\\Program Files\\PostgreSQL\\17\\bin)"}}));
  }
  backup::SetPgDumpPath(velmora::testing::SharedCluster().Tool("pg_dump"));
  ScanRun();
  std::vector<std::string> done;
  for (const auto& e : Listen().events()) {
    if (e.name == "backup:done") done.push_back(J::parse(e.data).get<std::string>());
  }
  ASSERT_EQ(done.size(), 1u) << LogText();
  EXPECT_TRUE(fs::exists(done[0]));
  EXPECT_NE(LogText().find("đã sao lưu database: " + done[0]), std::string::npos);
  // Today is done: the next run makes none.
  ScanRun();
  size_t again = 0;
  for (const auto& e : Listen().events()) again += e.name == "backup:done";
  EXPECT_EQ(again, 1u);
  EXPECT_EQ(Ok("GetBackups").size(), 1u);
}

class RestoreBridgeTest : public BackupBridgeTest {
 protected:
  void SetChatID(const std::string& chat) {
    J settings = Ok("GetSettings");
    settings["telegram_chat_id"] = chat;
    Ok("SaveSettings", J::array({settings}));
  }
  // What the data looks like through the bridge: the chat id and the
  // channels' handles.
  std::string State() {
    std::string out = Ok("GetSettings")["telegram_chat_id"].get<std::string>() + " |";
    for (const J& c : Ok("GetChannels")) out += " " + c["handle"].get<std::string>();
    return out;
  }
  std::vector<std::string> BackupNames() {
    std::vector<std::string> out;
    for (const J& b : Ok("GetBackups")) out.push_back(b["name"]);
    return out;
  }
  size_t Seen(const std::string& name) {
    size_t n = 0;
    for (const auto& e : Listen().events()) n += e.name == name;
    return n;
  }
};

TEST_F(RestoreBridgeTest, RestoreBringsBackTheBackedUpDataAndCanBeUndone) {
  UseFakeYtDlp();
  SetChatID("-1001");
  Ok("AddChannels", J::array({"@bepnhaminh"}));
  const std::string before = State();
  std::string name = fs::path(Ok("BackupNow").get<std::string>()).filename().string();

  SetChatID("-2002");
  Ok("DeleteChannel", J::array({Ok("GetChannels")[0]["id"]}));
  Ok("AddChannels", J::array({"@moi"}));
  const std::string changed = State();
  ASSERT_NE(changed, before);

  Listen();
  size_t ready = Seen("db:ready");
  J safety = Ok("RestoreBackup", J::array({name}));
  ASSERT_TRUE(safety.is_string()) << safety;
  EXPECT_EQ(State(), before);
  // The data replaced is kept in a fresh backup, listed beside the others.
  std::vector<std::string> names = BackupNames();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], safety.get<std::string>());
  EXPECT_TRUE(names[0].ends_with("_truoc-khoi-phuc.dump")) << names[0];
  ASSERT_TRUE(Eventually([&] { return Seen("backup:restored") == 1 && Seen("db:ready") > ready; }, 10s));
  std::vector<std::string> order;
  for (const std::string& n : Names(Listen())) {
    if (n == "backup:restoring" || n == "backup:restored") order.push_back(n);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"backup:restoring", "backup:restored"}));
  std::string log = LogText();
  EXPECT_NE(log.find("khôi phục database từ " + name + "; dữ liệu trước đó đã sao lưu ở " + safety.get<std::string>()),
            std::string::npos)
      << log;

  // The services are back: a scan runs on the restored data.
  ScanRun();

  // Restoring the safety backup undoes the restore.
  J undo = Ok("RestoreBackup", J::array({safety}));
  ASSERT_TRUE(undo.is_string()) << undo;
  EXPECT_EQ(State(), changed);
}

TEST_F(RestoreBridgeTest, OnlyListedBackupsByName) {
  std::string path = Ok("BackupNow").get<std::string>();
  std::ofstream(config::Dir() + "/velmora_2020-01-01_0000.dump") << "outside the backups folder";
  for (const std::string& name :
       {std::string(), path, std::string("../CAU_HINH/config.json"), std::string("../velmora_2020-01-01_0000.dump"),
        std::string("velmora_1999-01-01_0000.dump"), fs::path(path).filename().string() + ".tmp"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Call("RestoreBackup", J::array({name})),
              (J{{"error", "không có bản sao lưu \"" + name + "\" trong SAO_LUU"}}));
  }
  EXPECT_EQ(BackupNames().size(), 1u);
}

TEST_F(RestoreBridgeTest, ADamagedBackupIsRefusedWithNothingChanged) {
  SetChatID("-1001");
  std::string good = Ok("BackupNow").get<std::string>();
  std::string whole;
  {
    std::ifstream in(good, std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), {});
  }
  fs::remove(good);
  // A dump cut short, as after a full disk, and one that is no dump at all.
  std::ofstream(config::BackupDir() + "/velmora_2020-01-02_0000.dump", std::ios::binary)
      << whole.substr(0, whole.size() * 2 / 3);
  std::ofstream(config::BackupDir() + "/velmora_2020-01-01_0000.dump") << "not a dump";
  SetChatID("-2002");
  Listen();
  for (const char* name : {"velmora_2020-01-02_0000.dump", "velmora_2020-01-01_0000.dump"}) {
    SCOPED_TRACE(name);
    J reply = Call("RestoreBackup", J::array({name}));
    ASSERT_TRUE(reply.contains("error")) << reply;
    std::string text = reply["error"];
    EXPECT_TRUE(text.starts_with(std::string("bản sao lưu ") + name +
                                 " hỏng hoặc không đọc được — dữ liệu hiện tại giữ nguyên: không đọc được bản sao lưu: "))
        << text;
  }
  EXPECT_EQ(Ok("GetSettings")["telegram_chat_id"], "-2002");
  EXPECT_EQ(BackupNames().size(), 2u);  // no safety backup: nothing was about to change
  EXPECT_EQ(Seen("backup:restoring"), 0u);
  EXPECT_TRUE(Ok("GetStatus")["db_ready"].get<bool>());
}

TEST_F(RestoreBridgeTest, ARunningScanIsStoppedBeforeTheRestore) {
  Ok("AddChannels", J::array({"@bepnhaminh"}));
  std::string name = fs::path(Ok("BackupNow").get<std::string>()).filename().string();
  Ok("AddChannels", J::array({"@moi"}));
  UseFakeYtDlp();
  std::ofstream(TempPath("control"), std::ios::trunc) << "match=--flat-playlist out=empty.json sleep=60\n";
  fs::remove(TempPath("child.pid"));
  Ok("ScanNow", J::array({0}));
  ASSERT_TRUE(Eventually([&] { return fs::exists(TempPath("child.pid")); }, 30s)) << LogText();
  ASSERT_TRUE(Ok("GetScanStatus")["running"].get<bool>());
  pid_t hanging = 0;
  std::ifstream(TempPath("pid")) >> hanging;
  ASSERT_GT(hanging, 0);

  J safety = Ok("RestoreBackup", J::array({name}));
  ASSERT_TRUE(safety.is_string()) << safety;
  // The listing was killed with its scan, and the restored data has no
  // half-written scan in it.
  EXPECT_TRUE(Eventually([&] { return ::kill(hanging, 0) != 0; }, 10s));
  J channels = Ok("GetChannels");
  ASSERT_EQ(channels.size(), 1u);
  EXPECT_EQ(channels[0]["handle"], "bepnhaminh");
  EXPECT_EQ(Ok("GetScanLogs", J::array({10})), J::array());

  // The safety backup caught the channel added after the backup.
  J undo = Ok("RestoreBackup", J::array({safety}));
  ASSERT_TRUE(undo.is_string()) << undo;
  EXPECT_EQ(Ok("GetChannels").size(), 2u);
}

}  // namespace
}  // namespace velmora::app::testing
