// Lifecycle of the application object: start, stop, second launches and
// the events it sends to the front end.
#include "app/app.h"

#include <filesystem>
#include <future>

#include "app/services.h"
#include "backup/backup.h"
#include "base/path.h"
#include "platform/platform.h"

namespace velmora::app {

using namespace std::chrono_literals;

namespace {

bool HasArg(const std::vector<std::string>& args, std::initializer_list<std::string_view> names) {
  for (const auto& a : args)
    for (auto n : names)
      if (a == n) return true;
  return false;
}

// A JSON value printed the way the log lines show values: texts bare,
// everything else in its JSON form.
std::string ValueText(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "<nil>";
  return v.dump();
}

std::chrono::milliseconds DefaultReconnectDelay(int attempt) {
  auto d = std::chrono::seconds(15) * attempt;
  // Attempt 1 waits 15 s and attempt 4 waits 60 s; attempt 9 would give 135 s and is cut to 120 s.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::min<std::chrono::seconds>(d, 120s));
}

}  // namespace

// log_ binds through opts_, not the moved-from parameter, which works because opts_ is declared
// first in the class. opts_.log is dereferenced here, so it must not be null.
App::App(Options opts) : opts_(std::move(opts)), log_(*opts_.log) {
  if (!opts_.reconnect_delay) opts_.reconnect_delay = DefaultReconnectDelay;
  if (!opts_.open_folder) opts_.open_folder = platform::OpenFolder;
  if (!opts_.open_link) opts_.open_link = platform::OpenLink;
  if (!opts_.quit) opts_.quit = [] {};
  if (!opts_.now) opts_.now = [] { return std::chrono::system_clock::now(); };
  extract_ = opts_.hook_extract ? opts_.hook_extract : hook::Extractor(hook::Extract);
  ctx_ = Context::FromToken(stop_.get_token());
}

App::~App() {
  // Stopping comes before the swap: startBackground tests the stop flag under tasks_mu_, so no
  // task can join the list once it has been taken. The joins happen outside the lock, since a task
  // still running may itself call startBackground and need that mutex.
  stop_.request_stop();
  std::vector<std::unique_ptr<ServiceThread>> tasks;
  {
    std::lock_guard lock(tasks_mu_);
    tasks.swap(tasks_);
  }
  tasks.clear();  // joins
}

void App::SetEventSink(EventSink sink) {
  std::lock_guard lock(sink_mu_);
  sink_ = std::move(sink);
}

void App::startBackground(std::function<void()> fn) {
  std::lock_guard lock(tasks_mu_);
  if (stop_.stop_requested()) return;
  // Join finished tasks so the list stays short over a long run.
  std::erase_if(tasks_, [](const std::unique_ptr<ServiceThread>& t) { return t->Done(); });
  tasks_.push_back(std::make_unique<ServiceThread>());
  tasks_.back()->Start(ctx_, [fn = std::move(fn)](const Context&) { fn(); });
}

void App::startup() {
  // Launched only to quit: configuration, folders and database stay untouched.
  if (HasArg(opts_.args, {"--quit", "/quit"})) {
    quitting_ = true;
    startBackground([this] { opts_.quit(); });
    return;
  }
  {
    auto loaded = config::Load();
    std::lock_guard lock(cfg_mu_);
    // The returned configuration is stored even when loading reported an error, which is only
    // logged.
    cfg_ = loaded.config;
    cfg_loaded_ = true;
    if (loaded.error) logError("đọc config: {}", loaded.error->message);
  }
  if (auto r = config::EnsureDirs(); !r) logError("tạo thư mục dữ liệu: {}", r.error().message);
  {
    // A program killed during a backup or a restore left its temporary
    // files; earlier versions also put the restore's script in the
    // system's temporary folder.
    std::error_code ec;
    std::string temp = PathText(std::filesystem::temp_directory_path(ec));
    if (int n = backup::Tidy(config::BackupDir(), ec ? std::string() : temp); n > 0) {
      logInfo("đã dọn {} file tạm của lần sao lưu hoặc khôi phục bị dừng giữa chừng", n);
    }
  }
  // Connecting in the background lets startup return without waiting for the database.
  startBackground([this] { connectDB(); });
}

void App::shutdown() {
  quitting_ = true;
  stop_.request_stop();
  // Shared with the detached thread, because after a timeout this function returns while that
  // thread may still have to set the promise.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // Detached: when the stop overruns, the process ends without it.
  std::thread([this, done] {
    std::unique_ptr<Services> old;
    std::shared_ptr<db::DB> db;
    {
      std::unique_lock lock(mu_);
      // Services and database leave the object under mu_ but are stopped after its release, as
      // service callbacks take mu_. Raising swap_gen_ keeps a slow connection attempt from
      // installing itself afterwards. Services end before the connection they use is closed, and
      // the private server stops last.
      old = stopServices();
      db = std::move(db_);
      ++swap_gen_;
    }
    old.reset();
    if (db) db->Close();
    stopPG();
    done->set_value();
  }).detach();
  if (finished.wait_for(5s) != std::future_status::ready)
    logWarning("dịch vụ nền chưa dừng sau 5s — thoát cưỡng bức");
}

void App::onSecondInstance(const std::vector<std::string>& args) {
  if (quitting_) return;
  bool quit = false;
  // The first recognised argument decides: "--tray --quit" does nothing, while "--quit --tray"
  // quits.
  for (const auto& a : args) {
    if (a == "--tray") return;
    if (a == "--quit" || a == "/quit") {
      quit = true;
      break;
    }
  }
  if (!quit) {
    logInfo("bản thứ hai được mở → hiện lại cửa sổ");
    if (opts_.show_window) opts_.show_window();
    return;
  }
  logInfo("nhận --quit từ bản thứ hai → thoát");
  quitting_ = true;
  opts_.quit();
}

void App::QuitApp() {
  quitting_ = true;
  opts_.quit();
}

// Logs first, even with no sink set. The sink is copied and called outside sink_mu_, so it may
// itself emit or replace the sink without deadlocking.
void App::emit(std::string_view name, const nlohmann::json& payload) {
  logEvent(name, payload);
  EventSink sink;
  {
    std::lock_guard lock(sink_mu_);
    sink = sink_;
  }
  if (sink) sink(name, payload);
}

void App::logEvent(std::string_view name, const nlohmann::json& p) {
  // A missing key, a null value and a payload that is no object all print as "<nil>".
  auto field = [&](const char* key) { return p.contains(key) ? ValueText(p[key]) : "<nil>"; };
  if (name == "scan:done") {
    if (p.is_object())
      logInfo("lượt quét xong: {} kênh · {} video · {} mới · {} lỗi (quét sâu: {})", field("channels"),
              field("found"), field("new"), field("errors"), field("deep"));
  } else if (name == "scan:error" || name == "telegram:error") {
    // For an array only the first element is logged: ["timeout", 3] prints timeout.
    if (!p.is_null()) logError("{}: {}", name, ValueText(p.is_array() && !p.empty() ? p[0] : p));
  } else if (name == "backup:done") {
    if (!p.is_null()) logInfo("đã sao lưu database: {}", ValueText(p));
  } else if (name == "scan:progress") {
    // Progress is logged only when it carries a non-empty error text, so ordinary steps leave no
    // line.
    if (p.is_object() && p.contains("error") && p["error"].is_string() &&
        !p["error"].get<std::string>().empty())
      logWarning("quét @{} lỗi: {}", field("handle"), p["error"].get<std::string>());
  }
}

}  // namespace velmora::app
