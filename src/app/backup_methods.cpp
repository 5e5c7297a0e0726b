// Database backups: on request, once a day after a scan run, and the
// restore of one of them.
#include <filesystem>

#include "app/app.h"
#include "app/services.h"
#include "backup/backup.h"
#include "base/path.h"
#include "base/disk_floor.h"
#include "platform/platform.h"

namespace velmora::app {

namespace {

constexpr int kBackupsKept = 7;
// Marks the backup made just before a restore.
constexpr std::string_view kBeforeRestore = "truoc-khoi-phuc";

}  // namespace

std::string App::lowDiskForBackup() {
  // Without the settings (no database yet) the default floor holds.
  int floor_mb = model::Settings{}.MinFreeDiskMB;
  if (auto d = getDB()) {
    if (auto s = (*d)->GetSettings(ctx_)) floor_mb = s->MinFreeDiskMB;
  }
  const std::string dir = config::DataDir();
  auto free = opts_.free_space ? opts_.free_space(dir) : platform::FreeDiskSpace(dir);
  // A disk that cannot be measured is no reason to skip the backup.
  if (!free) return {};
  std::string low = LowDiskSpace(*free, floor_mb);
  if (low.empty()) return {};
  return fmt::format("{} trống (thư mục dữ liệu {}); giải phóng bớt dung lượng rồi thử lại", low, dir);
}

Result<std::string> App::BackupNow() {
  {
    std::lock_guard lock(cfg_mu_);
    if (!cfg_loaded_) return Fail("chưa đọc được cấu hình");
  }
  if (std::string low = lowDiskForBackup(); !low.empty()) return Fail("chưa sao lưu: " + low);
  return backup::Run(ctx_, currentDSN(), config::BackupDir(), kBackupsKept);
}

std::vector<model::BackupInfo> App::GetBackups() { return backup::List(config::BackupDir()); }

Result<std::string> App::RestoreBackup(const std::string& name) {
  namespace fs = std::filesystem;
  {
    std::lock_guard lock(cfg_mu_);
    if (!cfg_loaded_) return Fail("chưa đọc được cấu hình");
  }
  // Only a dump the list shows, chosen by its name: the front end never
  // hands over a path.
  std::string path;
  for (const model::BackupInfo& b : backup::List(config::BackupDir())) {
    if (b.Name == name) path = b.Path;
  }
  if (path.empty()) return Fail(fmt::format("không có bản sao lưu \"{}\" trong SAO_LUU", name));

  bool expected = false;
  if (!restoring_.compare_exchange_strong(expected, true)) {
    return Fail("đang khôi phục một bản sao lưu khác, chờ xong đã");
  }
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = false; }
  } release{restoring_};

  if (auto d = getDB(); !d) return Fail(d.error());
  const std::string dsn = currentDSN();

  // The dump is read in full before anything changes: a damaged file stops
  // here with the database untouched.
  // The script is the whole database in plain text, the bot token
  // included: it is written only inside the private backups folder.
  auto work = backup::RestoreWork::Make(config::BackupDir());
  if (!work) return Fail(work.error());
  const std::string script = PathText(ToPath(work->path()) / "restore.sql");
  if (auto read = backup::PrepareRestore(ctx_, path, script); !read) {
    return Fail(fmt::format("bản sao lưu {} hỏng hoặc không đọc được — dữ liệu hiện tại giữ nguyên: {}", name,
                            read.error().message));
  }

  // So the restore itself can be undone; the safety dump needs the room
  // any backup does.
  if (std::string low = lowDiskForBackup(); !low.empty()) {
    return Fail("chưa khôi phục: không đủ chỗ sao lưu dữ liệu hiện tại trước: " + low);
  }
  auto safety = backup::RunTagged(ctx_, dsn, config::BackupDir(), kBeforeRestore);
  if (!safety) {
    return Fail("chưa khôi phục: không sao lưu được dữ liệu hiện tại: " + safety.error().message);
  }
  const std::string safety_name = PathText(ToPath(*safety).filename());
  logInfo("khôi phục database từ {}; dữ liệu trước đó đã sao lưu ở {}", name, safety_name);
  emit("backup:restoring", name);

  // The services go first: a running scan is cancelled and waited for, and
  // nothing of ours holds the database while the dump replaces it.
  std::unique_ptr<Services> old;
  std::shared_ptr<db::DB> old_db;
  {
    std::unique_lock lock(mu_);
    old = stopServices();
    old_db = std::move(db_);
    db_.reset();
    db_err_ = "đang khôi phục dữ liệu từ bản sao lưu " + name;
    ++swap_gen_;
  }
  old.reset();
  if (old_db) old_db->Close();

  auto applied = backup::ApplyRestore(ctx_, dsn, script);
  // Either way the program reconnects: the migrations bring an older dump
  // up to the current schema and the services start again.
  auto back = connectOnce();
  if (!back && !quitting_) scheduleReconnect();
  if (!applied) {
    logError("khôi phục {} lỗi: {}", name, applied.error().message);
    return Fail(fmt::format("khôi phục {} lỗi: {} — dữ liệu trước khi khôi phục đã sao lưu ở {}", name,
                            applied.error().message, safety_name));
  }
  if (!back) {
    logError("đã khôi phục {} nhưng chưa kết nối lại được: {}", name, back.error().message);
    return Fail(fmt::format("đã khôi phục {} nhưng chưa kết nối lại được: {} — dữ liệu trước khi khôi phục đã sao "
                            "lưu ở {}",
                            name, back.error().message, safety_name));
  }
  logInfo("đã khôi phục database từ {}", name);
  emit("backup:restored", name);
  return safety_name;
}

void App::dailyBackup(const Context& ctx) {
  {
    std::lock_guard lock(cfg_mu_);
    if (!cfg_loaded_) return;
  }
  if (backup::HasToday(config::BackupDir())) return;
  // Tried again after the next run, as after any failure.
  if (std::string low = lowDiskForBackup(); !low.empty()) {
    logError("sao lưu database: chưa sao lưu: {}", low);
    return;
  }
  auto r = backup::Run(ctx, currentDSN(), config::BackupDir(), kBackupsKept);
  if (!r) {
    logError("sao lưu database: {}", r.error().message);
    return;
  }
  emit("backup:done", *r);
}

}  // namespace velmora::app
