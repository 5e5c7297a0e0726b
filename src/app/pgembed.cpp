// The private PostgreSQL server as the application uses it: started on
// demand by the address choice, watched, restarted through the reconnect
// loop after an unexpected stop, and stopped at exit.
#include "app/app.h"
#include "app/services.h"
#include "backup/backup.h"

namespace velmora::app {

using namespace std::chrono_literals;

namespace {

// Double-quoted with backslashes and quotes escaped, as paths are shown in
// log lines.
std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

Result<std::shared_ptr<pgserver::Server>> App::ensurePG(const std::string& bundle) {
  std::lock_guard lock(pg_mu_);
  if (pg_ && !pg_->Done()) return pg_;
  pg_.reset();
  pg_port_ = 0;
  if (quitting_) return Fail("không mở được Postgres kèm app: ứng dụng đang thoát");
  pgserver::Options opts = pgserver::BundleOptions(bundle);
  opts.DataRoot = config::PGDir();
  logInfo("mở Postgres kèm app từ {}, dữ liệu ở {}", bundle, opts.DataRoot);
  auto started = pgserver::Start(ctx_, opts);
  if (!started) return Fail(Wrap("không mở được Postgres kèm app: ", started.error()));
  std::shared_ptr<pgserver::Server> server = std::move(*started);
  pg_ = server;
  backup::SetPgDumpPath(server->Tool("pg_dump"));
  pg_port_ = static_cast<int>(server->Port());
  logInfo("Postgres kèm app chạy ở cổng {} (pg_dump: {})", server->Port(), Quote(server->Tool("pg_dump")));
  startBackground([this, server] { watchPG(server); });
  return server;
}

int App::pgPort() { return pg_port_.load(); }

void App::watchPG(std::shared_ptr<pgserver::Server> server) {
  while (!server->WaitDone(500ms)) {
    if (ctx_.Done()) return;
  }
  if (quitting_ || ctx_.Done()) return;
  const std::string logs = server->Logs();
  logError("Postgres kèm app dừng bất ngờ: {}\n{}", server->Err(), logs);
  // A full disk is the one stop the user must act on; the reconnect loop
  // below starts the server again once there is room.
  std::string text = pgserver::DiskFullText(config::PGDir(), logs);
  if (text.empty()) text = "Postgres kèm app dừng bất ngờ — đang mở lại";
  std::unique_ptr<Services> old;
  std::shared_ptr<db::DB> old_db;
  {
    std::unique_lock lock(mu_);
    // A connection to an external server does not depend on the private
    // one; only a connection to this server goes down with it.
    if (db_mode_ == "embedded") {
      old = stopServices();
      old_db = std::move(db_);
      db_.reset();
      db_err_ = text;
      ++swap_gen_;
    }
  }
  bool affected = old_db != nullptr || old != nullptr;
  old.reset();
  if (old_db) old_db->Close();
  if (!affected) {
    std::shared_lock lock(mu_);
    if (db_mode_ != "embedded") return;
  }
  emit("db:down", text);
  scheduleReconnect();
}

void App::stopPG() {
  std::shared_ptr<pgserver::Server> server;
  {
    std::lock_guard lock(pg_mu_);
    server = std::move(pg_);
    pg_.reset();
    pg_port_ = 0;
  }
  if (!server) return;
  if (auto r = server->Stop(4s); !r) logWarning("tắt Postgres kèm app: {}", r.error().message);
}

}  // namespace velmora::app
