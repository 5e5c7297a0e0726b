// Database backups: on request, and once a day after a scan run.
#include "app/app.h"
#include "backup/backup.h"

namespace velmora::app {

namespace {

constexpr int kBackupsKept = 7;

}  // namespace

Result<std::string> App::BackupNow() {
  {
    std::lock_guard lock(cfg_mu_);
    if (!cfg_loaded_) return Fail("chưa đọc được cấu hình");
  }
  return backup::Run(ctx_, currentDSN(), config::BackupDir(), kBackupsKept);
}

std::vector<model::BackupInfo> App::GetBackups() { return backup::List(config::BackupDir()); }

void App::dailyBackup(const Context& ctx) {
  {
    std::lock_guard lock(cfg_mu_);
    if (!cfg_loaded_) return;
  }
  if (backup::HasToday(config::BackupDir())) return;
  auto r = backup::Run(ctx, currentDSN(), config::BackupDir(), kBackupsKept);
  if (!r) {
    logError("sao lưu database: {}", r.error().message);
    return;
  }
  emit("backup:done", *r);
}

}  // namespace velmora::app
