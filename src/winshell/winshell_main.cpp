// Entry point of the Windows program. A double click opens the front end in
// its own window (Microsoft Edge in app mode on our loopback address, with
// a profile in the data folder) and puts the icon in the tray; closing the
// window leaves the program running there. One running copy per data
// folder. With --headless (or --help, or a malformed --port) it runs
// exactly as the head-less program does (src/main.cpp, linked in under
// another name).
#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/handover.h"
#include "applog/applog.h"
#include "base/path.h"
#include "config/config.h"
#include "platform/platform.h"
#include "platform/shell.h"
#include "platform/windows/win.h"
#include "server/bridge_app.h"
#include "server/frontend.h"
#include "server/server.h"

int VelmoraHeadlessMain(int argc, char** argv);

namespace {

using namespace std::chrono_literals;

// The program is a window program: started from a console it has none of
// its own, so what it prints (the address, a hand-over's answer, the usage)
// goes to the console it was started from. Output already redirected to a
// file or a pipe stays there.
void UseParentConsole() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  (void)!std::freopen("CONOUT$", "w", stdout);
  (void)!std::freopen("CONOUT$", "w", stderr);
}

}  // namespace

int main(int argc, char** argv) {
  using velmora::app::HasArg;
  std::vector<std::string> args = velmora::platform::Arguments(argc, argv);
  std::optional<int> port = velmora::app::PortArg(args);
  if (HasArg(args, "--headless") || HasArg(args, "--help") || HasArg(args, "-h") || !port) {
    UseParentConsole();
    return VelmoraHeadlessMain(argc, argv);
  }

  const std::string data_dir = velmora::config::DataDir();
  auto instance = velmora::platform::ClaimInstance(data_dir);
  if (!instance) {
    UseParentConsole();
    std::fprintf(stderr, "Lỗi: %s\n", instance.error().message.c_str());
    return 1;
  }
  if (!*instance) {
    UseParentConsole();
    return velmora::app::HandOver(data_dir, args);
  }
  if (velmora::app::WantsQuit(args)) {
    UseParentConsole();
    std::printf("Không có bản Velmora nào đang chạy.\n");
    return 0;
  }

  velmora::platform::PrepareStopWait();
  velmora::applog::Logger log(velmora::config::LogDir(), true);

  // Set once they exist; the tray's thread may act before.
  std::atomic<velmora::server::BridgeServer*> server{nullptr};
  std::atomic<velmora::app::App*> app{nullptr};
  std::promise<void> stopped;
  std::shared_future<void> stopped_future = stopped.get_future().share();
  std::string browser = velmora::platform::FindEdge();
  if (browser.empty()) log.Warning("không tìm thấy Microsoft Edge: giao diện mở trong trình duyệt mặc định");
  velmora::platform::AppWindow window({
      .browser = browser,
      .profile_dir = velmora::PathText(velmora::ToPath(data_dir) / "WEBVIEW"),
  });
  auto show_window = [&window, &server, &log] {
    velmora::server::BridgeServer* s = server;
    if (!s) return;
    auto shown = window.Show([s] { return s->FreshURL(); });
    if (!shown) log.Errorf("không mở được cửa sổ: {}", shown.error().message);
  };

  std::unique_ptr<velmora::platform::Tray> tray;
  auto started_tray = velmora::platform::StartTray({
      .show_window = show_window,
      .scan_now = [&app] {
        if (velmora::app::App* a = app) (void)a->ScanNow(0);
      },
      .quit = [&app] {
        if (velmora::app::App* a = app) a->QuitApp();
      },
      .session_end = [&app, stopped_future] {
        if (velmora::app::App* a = app) a->QuitApp();
        else velmora::platform::RequestStop();
        stopped_future.wait_for(5s);
      },
  });
  if (started_tray) tray = std::move(*started_tray);
  else log.Warningf("không có khay hệ thống: {}", started_tray.error().message);

  velmora::app::Options opts;
  opts.log = &log;
  opts.args = args;
  opts.quit = [] { velmora::platform::RequestStop(); };
  opts.show_window = show_window;
  opts.pick_directory = [&window](const std::string& title,
                                  const std::string& start) -> velmora::Result<std::string> {
    return velmora::platform::PickFolderDialog(title, start, window.MainWindow());
  };
  opts.save_file = [&window](const velmora::app::SaveDialog& d) -> velmora::Result<std::string> {
    return velmora::platform::SaveFileDialog(
        {.title = d.title, .folder = d.folder, .name = d.name, .filter_name = d.filter_name,
         .filter_pattern = d.filter_pattern},
        window.MainWindow());
  };
  if (tray) {
    // Toasts from the tray icon, handed over without waiting.
    opts.notify = [&tray](const std::string&, const std::string& title, const std::string& subtitle,
                          const std::string& body) -> velmora::Result<void> {
      tray->Notify(title, subtitle.empty() ? body : subtitle + "\n" + body);
      return {};
    };
  }
  velmora::app::App application(std::move(opts));
  app = &application;

  auto served = velmora::server::AppBridge(application, *port, velmora::frontend::ProgramFiles());
  velmora::server::BridgeServer& bridge = *served;
  if (auto r = bridge.Start(); !r) {
    log.Errorf("không mở được cổng giao diện: {}", r.error().message);
    UseParentConsole();
    std::fprintf(stderr, "Lỗi: %s\n", r.error().message.c_str());
    return 1;
  }
  server = &bridge;
  log.Infof("giao diện phục vụ tại 127.0.0.1:{}", bridge.Port());

  // A later launch: no arguments bring the window back, --tray changes
  // nothing, --quit or /quit end this copy.
  auto listening = (*instance)->Listen([&application](const std::vector<std::string>& later) -> std::string {
    application.onSecondInstance(later);
    return velmora::app::WantsQuit(later) ? "Velmora đang thoát." : "";
  });
  if (!listening) log.Warningf("không nhận được lệnh từ các lần mở sau: {}", listening.error().message);

  application.startup();
  if (!HasArg(args, "--tray")) show_window();

  if (!application.quitting()) velmora::platform::WaitForStop();
  (*instance)->StopListening();
  // The window closes while the services stop: both within the 5 s a quit
  // may take.
  auto closing = std::async(std::launch::async, [&window] { window.Close(2s); });
  application.shutdown();
  closing.wait();
  // The icon goes last: at the end of a Windows session the tray's thread
  // waits for this point before it lets Windows end the process.
  stopped.set_value();
  tray.reset();
  server = nullptr;
  app = nullptr;
  bridge.Stop();
  return 0;
}
