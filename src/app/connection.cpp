// The database connection: choosing the address, one attempt with the
// service swap, the reconnect loop and the status for the front end.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "app/app.h"
#include "app/services.h"
#include "base/path.h"
#include "base/strings.h"
#include "platform/platform.h"

namespace velmora::app {

using namespace std::chrono_literals;

// Looks only at the program's file name, lower-cased first, so "Velmora-Dev.exe" counts while a
// folder called "-dev" does not. An unknown program path also counts as a development build.
bool App::isDevBuild() const {
  std::string exe = platform::ExecutablePath();
  if (exe.empty()) return true;
  std::string name = PathText(ToPath(exe).filename());
  std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name.find("-dev") != std::string::npos;
}

// Tries the sources in order: the configured address, the bundled server, the local development
// server. The first that applies decides, so a bundle that fails to start is an error and never
// falls through to the development address. Errors travel inside the result, since connectOnce
// still publishes the mode that goes with them.
App::Resolved App::resolveDSN() {
  {
    // The scope ends the lock before ensurePG, so nobody waits on cfg_mu_ while the server is
    // being prepared.
    std::lock_guard lock(cfg_mu_);
    if (!cfg_.DSN.empty()) return {cfg_.DSN, "external", std::nullopt};
  }
  if (std::string bundle = pgserver::FindBundle(); !bundle.empty()) {
    auto server = ensurePG(bundle);
    if (!server) return {"", "embedded", server.error()};
    return {(*server)->URL(), "embedded", std::nullopt};
  }
  if (isDevBuild()) {
    // A development build falls back to a local server; its password comes
    // from the environment rather than being built in.
    const char* pw = std::getenv("VLMR_DEV_PGPASSWORD");
    // An empty variable counts as unset; the address then names the user without a password.
    std::string auth = pw && *pw ? std::string("postgres:") + pw : std::string("postgres");
    return {"postgresql://" + auth + "@localhost:5432/velmora?sslmode=disable", "external", std::nullopt};
  }
  return {"", "embedded",
          Error(fmt::format("không tìm thấy bộ Postgres kèm app ở {} — cài lại app, hoặc điền DSN "
                            "trong Cài đặt → Cơ sở dữ liệu",
                            pgserver::BundleBesideProgram()))};
}

// Connects and migrates with no lock held, then swaps the state in two locked steps: the first
// takes the old services and connection out, the second puts the new ones in. A failed attempt
// goes through the first step as well, so it also ends a connection that was working before.
Result<void> App::connectOnce() {
  Resolved r = resolveDSN();
  std::shared_ptr<db::DB> fresh;
  std::optional<Error> err = r.error;
  if (!err) {
    // One 20-second limit covers connecting and migrating together.
    Context ctx = ctx_.WithTimeout(20s);
    auto conn = db::DB::Connect(ctx, r.dsn);
    if (!conn) {
      err = conn.error();
    } else if (auto m = (*conn)->Migrate(ctx); !m) {
      (*conn)->Close();
      err = m.error();
    } else {
      fresh = std::move(*conn);
    }
  }
  // Leaves before the swap, so the shared state stays as it was during shutdown.
  if (!err && quitting_) {
    fresh->Close();
    return Fail(ctx_.Err());
  }

  // Swap under the write lock. The old services are stopped after the lock
  // is released (their callbacks read-lock mu_), and the new ones start only
  // once the old ones are gone.
  std::unique_ptr<Services> old;
  std::shared_ptr<db::DB> old_db;
  uint64_t gen;
  {
    std::unique_lock lock(mu_);
    old = stopServices();
    old_db = std::move(db_);
    db_.reset();
    active_dsn_ = r.dsn;
    db_mode_ = r.mode;
    // With db_ null, an empty text here makes getDB answer "still connecting" instead of reporting
    // a failure.
    db_err_ = err ? err->message : std::string();
    // Remembers which swap is ours. If this attempt gets 5 and a restore then raises the counter
    // to 6, the check below sees 5 against 6 and drops this connection instead of installing it
    // over the newer state.
    gen = ++swap_gen_;
  }
  // Services go before the connection they work on is closed.
  old.reset();
  if (old_db) old_db->Close();

  if (err) {
    logError("không kết nối được database: {}", err->message);
    emit("db:down", err->message);
    return Fail(*err);
  }
  // The old services are gone, so nothing of ours is scanning: rows still
  // "running" were cut off by a killed program or server.
  if (auto closed = fresh->CloseInterruptedScanLogs(ctx_.WithTimeout(10s)); !closed) {
    logWarning("đóng các lượt quét bị gián đoạn: {}", closed.error().message);
  } else if (*closed > 0) {
    logWarning("{} lượt quét bị gián đoạn lần trước được ghi là lỗi", *closed);
  }
  {
    std::unique_lock lock(mu_);
    if (gen != swap_gen_ || quitting_) {
      // A newer attempt (or the stop) took over meanwhile.
      lock.unlock();
      fresh->Close();
      return Fail("đã có lần kết nối khác thay thế");
    }
    // The connection and its services appear under one lock, so a reader of mu_ never sees the new
    // database without them.
    db_ = fresh;
    startServices(fresh);
  }
  logInfo("đã kết nối database, dữ liệu ở {}", config::DataDir());
  if (auto s = fresh->GetSettings(ctx_)) {
    bool on = s->Autostart;
    startBackground([this, on] { (void)syncAutostart(on); });
  }
  refreshToolsReady();
  emit("db:ready");
  return {};
}

// Only hands over ownership; nothing stops until the caller destroys the result. Callers hold mu_
// exclusively here and must release it before that destruction.
std::unique_ptr<App::Services> App::stopServices() { return std::move(services_); }

alerts::Options App::notifierOptions() {
  alerts::Options o;
  o.log = &log_;
  o.now = opts_.now;
  // Asks for the current scheduler at each call, because this is built before the scheduler
  // exists. Without one the answer is false.
  o.scanning = [this] {
    auto sched = getSched();
    return sched && (*sched)->Status().Running;
  };
  if (opts_.notify) {
    o.toast = [notify = opts_.notify](const std::string& id, const std::string& title, const std::string& body) {
      return notify(id, title, "", body);
    };
  } else {
    o.toast = [this](const std::string&, const std::string& title, const std::string& body) -> Result<void> {
      // The platform notifier runs an outside program: never on the scan's
      // thread.
      startBackground([this, title, body] {
        if (auto r = platform::ShowNotification(ctx_, title, body); !r) logError("toast: {}", r.error().message);
      });
      // Success here means only that the notification was queued; a later failure reaches the log
      // alone.
      return {};
    };
  }
  o.telegram.wait = opts_.telegram_wait;
  o.report_tick = opts_.report_tick;
  o.health_first = opts_.health_first;
  o.health_every = opts_.health_every;
  o.digest_pause = opts_.digest_pause;
  return o;
}

// Fills in just the dependencies the options left unset, so injected ones win.
scheduler::Deps App::schedulerDeps() const {
  scheduler::Deps deps = opts_.scheduler_deps;
  if (deps.data_dir.empty()) deps.data_dir = config::DataDir();
  if (!deps.free_space) deps.free_space = opts_.free_space;
  return deps;
}

// Called with mu_ held exclusively. The set is built in a local and stored last, once the parts
// are running; getHookWorker waits on mu_ and so meets either the complete set or none.
void App::startServices(const std::shared_ptr<db::DB>& db) {
  auto svc = std::make_unique<Services>();
  svc->db = db;
  // The callbacks below hold the database weakly, so they do not keep it alive; once it is gone,
  // settings return an error and the scan callbacks do nothing.
  std::weak_ptr<db::DB> weak = db;
  Context ctx = ctx_;
  svc->settings = [weak, ctx]() -> Result<model::Settings> {
    auto d = weak.lock();
    if (!d) return Fail("chưa kết nối được cơ sở dữ liệu");
    return d->GetSettings(ctx);
  };
  auto emitter = [this](std::string_view name, const nlohmann::json& payload) { emit(name, payload); };
  svc->hooks = std::make_shared<hook::Worker>(db, svc->settings, emitter, extract_);
  svc->hooks->Start(ctx_);
  svc->anal = opts_.transcribe ? std::make_shared<analysis::Runner>(db, svc->settings, emitter, opts_.transcribe)
                               : std::make_shared<analysis::Runner>(db, svc->settings, emitter);
  auto notifier = std::make_shared<alerts::Notifier>(db, svc->settings, emitter, notifierOptions());
  svc->notifier = notifier;
  auto after_channel = [this, weak, notifier](const Context& scan_ctx, const model::Channel& ch, int) {
    if (auto d = weak.lock()) handleScanned(scan_ctx, d, *notifier, ch);
  };
  // After a run the report goes first, then the daily backup, then the health check, one after
  // another on the same call.
  svc->sched = std::make_shared<scheduler::Scheduler>(
      db, emitter, svc->settings,
      std::move(after_channel),
      [this, weak, notifier](const Context& run_ctx) {
        if (!weak.lock()) return;
        notifier->afterRunReport(run_ctx);
        dailyBackup(run_ctx);
        notifier->afterRunHealth(run_ctx);
      },
      schedulerDeps());
  svc->sched->Start(ctx_);
  notifier->Start(ctx_);
  services_ = std::move(svc);
}

void App::connectDB() {
  // The restore reconnects itself once the database holds the dump.
  if (restoring_) return;
  if (auto r = connectOnce(); !r && !quitting_) scheduleReconnect();
}

// Runs at most one retry loop: the exchange lets the first caller through and later callers return
// at once until the loop clears the flag.
void App::scheduleReconnect() {
  bool expected = false;
  if (!reconnecting_.compare_exchange_strong(expected, true)) return;
  startBackground([this] {
    int n = 1;
    while (true) {
      // The wait comes before each attempt, with a delay chosen from the attempt number; an
      // interrupted wait ends the loop.
      if (!ctx_.SleepFor(opts_.reconnect_delay(n))) break;
      {
        std::shared_lock lock(mu_);
        // Another attempt, such as a saved address or a manual retry, has already connected.
        if (db_) break;
      }
      // A restore in progress skips the attempt without counting it, so the next wait uses the
      // same n.
      if (restoring_) continue;
      // Logs attempts 1 to 10, then 30, 60, 90 and so on, to keep a long outage from filling the
      // log.
      if (n <= 10 || n % 30 == 0) logInfo("database chưa sẵn sàng — tự kết nối lại (lần {})", n);
      ++n;
      if (connectOnce()) {
        // n was raised before the attempt, so n - 1 is the number of tries made.
        logInfo("đã kết nối lại database sau {} lần thử", n - 1);
        break;
      }
      if (quitting_) break;
    }
    reconnecting_ = false;
  });
}

// The address of the latest swap, even if that attempt failed. It can differ from the configured
// one, which is empty when the bundled server is used.
std::string App::currentDSN() {
  std::shared_lock lock(mu_);
  return active_dsn_;
}

// Returns shared ownership, so the object outlives a swap for as long as the caller keeps it,
// though the swap may already have closed it.
Result<std::shared_ptr<db::DB>> App::getDB() {
  std::shared_lock lock(mu_);
  if (db_) return db_;
  if (!db_err_.empty()) return Fail("chưa kết nối được cơ sở dữ liệu: " + db_err_);
  return Fail("đang kết nối cơ sở dữ liệu, thử lại sau giây lát");
}

model::Status App::GetStatus() {
  model::Status st;
  st.Version = std::string(kVersion);
  {
    // One lock for all database fields, so they describe the same moment.
    std::shared_lock lock(mu_);
    st.DBReady = db_ != nullptr;
    st.DBError = db_err_;
    st.DBMode = db_mode_;
    st.DBPort = pgPort();
    st.DSNMasked = config::MaskDSN(active_dsn_);
  }
  st.ToolsReady = tools_ok_;
  st.ConfigDir = config::Dir();
  st.DataDir = config::DataDir();
#ifdef _WIN32
  st.OS = "windows";
#else
  st.OS = "linux";
#endif
  st.Window = static_cast<bool>(opts_.show_window);
  return st;
}

// The password stays out of answers, as in the status's address.
std::string App::GetDSN() {
  std::lock_guard lock(cfg_mu_);
  return config::MaskDSN(cfg_.DSN);
}

// The front end only ever receives the masked address. When that text comes back unchanged, the
// stored address is used, otherwise the mask would replace the real password. Anything else is
// taken as typed, without surrounding spaces.
std::string App::unmaskDSN(const std::string& sent) {
  std::string dsn = Trim(sent);
  std::lock_guard lock(cfg_mu_);
  const std::string masked = config::MaskDSN(cfg_.DSN);
  if (masked != cfg_.DSN && dsn == masked) return cfg_.DSN;
  return dsn;
}

Result<void> App::SaveDSN(const std::string& dsn) {
  // Done before locking, since unmaskDSN takes cfg_mu_ itself.
  const std::string address = unmaskDSN(dsn);
  config::Config snapshot;
  {
    std::lock_guard lock(cfg_mu_);
    cfg_.DSN = address;
    snapshot = cfg_;
  }
  if (auto r = snapshot.Save(); !r) return r;
  // The caller gets its answer before the connection is tried; the outcome arrives as db:ready or
  // db:down.
  startBackground([this] { connectDB(); });
  return {};
}

void App::RetryDB() {
  startBackground([this] { connectDB(); });
}

// Uses a connection of its own, without migrating, so the active database and services are not
// touched.
Result<std::string> App::TestDB(const std::string& dsn) {
  Context ctx = ctx_.WithTimeout(10s);
  auto conn = db::DB::Connect(ctx, unmaskDSN(dsn));
  if (!conn) return Fail(conn.error());
  auto version = (*conn)->ServerVersion(ctx);
  (*conn)->Close();
  return version;
}

}  // namespace velmora::app
