// Entry point of the window program. With a display it shows the front end
// in its own window with a tray icon, one running copy per data folder;
// with --headless, or where there is no display, it runs exactly as the
// head-less program does (src/main.cpp, linked in under another name).
#include <signal.h>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QSocketNotifier>
#include <QThread>

#include "app/app.h"
#include "app/handover.h"
#include "applog/applog.h"
#include "config/config.h"
#include "platform/platform.h"
#include "server/bridge_app.h"
#include "server/frontend.h"
#include "server/server.h"
#include "shell/main_window.h"
#include "shell/tray.h"

int VelmoraHeadlessMain(int argc, char** argv);

namespace {

using namespace std::chrono_literals;

#ifndef _WIN32
int g_signal_pipe[2] = {-1, -1};

void OnStopSignal(int) {
  char c = 1;
  (void)!write(g_signal_pipe[1], &c, 1);
}
#endif

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v && *v) return true;
  }
  return false;
}

// Runs `fn` on the GUI thread and waits for its result. Bridge calls arrive
// on server threads; once the event loop has ended nothing would run the
// call, so the wait gives up then (nullopt).
template <class F>
auto OnGui(QObject* context, const std::atomic<bool>& gui_gone, F fn) -> std::optional<decltype(fn())> {
  using T = decltype(fn());
  if (QThread::currentThread() == context->thread()) return fn();
  auto promise = std::make_shared<std::promise<T>>();
  auto result = promise->get_future();
  QMetaObject::invokeMethod(context, [promise, fn] { promise->set_value(fn()); }, Qt::QueuedConnection);
  while (result.wait_for(100ms) != std::future_status::ready) {
    if (gui_gone) return std::nullopt;
  }
  return result.get();
}

QString FilterText(const velmora::app::SaveDialog& d) {
  if (d.filter_pattern.empty()) return {};
  QString name = QString::fromStdString(d.filter_name);
  if (name.contains('(')) return name;
  return name + " (" + QString::fromStdString(d.filter_pattern) + ")";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = velmora::platform::Arguments(argc, argv);
  std::optional<int> port = velmora::app::PortArg(args);
  using velmora::app::HasArg;
  if (HasArg(args, "--headless") || HasArg(args, "--help") || HasArg(args, "-h") || !port || !HasDisplay())
    return VelmoraHeadlessMain(argc, argv);

  // One running copy per data folder (the head-less program's claim): a
  // later launch hands its arguments over and ends before any of Qt starts.
  const std::string data_dir = velmora::config::DataDir();
  auto instance = velmora::platform::ClaimInstance(data_dir);
  if (!instance) {
    std::fprintf(stderr, "Error: %s\n", instance.error().message.c_str());
    return 1;
  }
  if (!*instance) return velmora::app::HandOver(data_dir, args);
  // A first launch with --quit: nothing runs that it could end.
  if (velmora::app::WantsQuit(args)) {
    std::printf("Không có bản Velmora nào đang chạy.\n");
    return 0;
  }

  // Chromium refuses to run as root inside its sandbox.
  if (velmora::platform::IsPrivileged()) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
#ifndef _WIN32
  signal(SIGPIPE, SIG_IGN);
#endif

  QApplication qapp(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Velmora"));
  QApplication::setQuitOnLastWindowClosed(false);

  velmora::applog::Logger log(velmora::config::LogDir(), true);
  std::atomic<bool> gui_gone{false};
  velmora::app::App* app = nullptr;
  // The window comes after the application has started: the private
  // database server and the web engine then start side by side.
  velmora::shell::MainWindow* window = nullptr;
  auto show_window = [&window] {
    QMetaObject::invokeMethod(qApp, [&window] {
      if (window) window->ShowWindow();
    }, Qt::QueuedConnection);
  };

  velmora::shell::Tray tray({
      .show_window = show_window,
      .scan_now = [&app] {
        if (app) (void)app->ScanNow(0);
      },
      .quit = [&app] {
        if (app) app->QuitApp();
      },
  });

  velmora::app::Options opts;
  opts.log = &log;
  opts.args = args;
  opts.quit = [] { QMetaObject::invokeMethod(qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection); };
  opts.show_window = show_window;
  opts.pick_directory = [&window, &gui_gone](const std::string& title,
                                             const std::string& start) -> velmora::Result<std::string> {
    auto chosen = OnGui(qApp, gui_gone, [&window, title, start] {
      return QFileDialog::getExistingDirectory(window, QString::fromStdString(title), QString::fromStdString(start))
          .toStdString();
    });
    return chosen.value_or(std::string());
  };
  opts.save_file = [&window, &gui_gone](const velmora::app::SaveDialog& d) -> velmora::Result<std::string> {
    auto chosen = OnGui(qApp, gui_gone, [&window, d] {
      QString start = QString::fromStdString(d.folder);
      if (!d.name.empty()) start = QDir(start).filePath(QString::fromStdString(d.name));
      return QFileDialog::getSaveFileName(window, QString::fromStdString(d.title), start, FilterText(d))
          .toStdString();
    });
    return chosen.value_or(std::string());
  };

  if (tray.Start()) {
    // Notifications through the tray, handed over without waiting.
    opts.notify = [&tray](const std::string&, const std::string& title, const std::string& subtitle,
                          const std::string& body) -> velmora::Result<void> {
      QString text = QString::fromStdString(subtitle.empty() ? body : subtitle + "\n" + body);
      QString head = QString::fromStdString(title);
      QMetaObject::invokeMethod(qApp, [&tray, head, text] { tray.Notify(head, text); }, Qt::QueuedConnection);
      return {};
    };
  } else {
    // Without a tray a hidden window could not be found again; the
    // notifications go through the platform's notifier.
    log.Warning("không có khay hệ thống: đóng cửa sổ sẽ thu nhỏ cửa sổ thay vì ẩn");
  }

  velmora::app::App application(std::move(opts));
  app = &application;

  auto bridge = velmora::server::AppBridge(application, *port, velmora::frontend::ProgramFiles());
  velmora::server::BridgeServer& server = *bridge;
  if (auto r = server.Start(); !r) {
    std::fprintf(stderr, "Error: %s\n", r.error().message.c_str());
    return 1;
  }
  application.startup();

  velmora::shell::MainWindow main_window({
      .open_external = [&application](const QUrl& url) {
        application.OpenURL(url.toString(QUrl::FullyEncoded).toStdString());
      },
      .quitting = [&application] { return application.quitting(); },
      .has_tray = [&tray] { return tray.Visible(); },
  });
  window = &main_window;
  // Loading first: the view then has its native surface before the window
  // is mapped, so the window is not re-created once shown.
  main_window.Load(QUrl(QString::fromStdString(server.URL())));
  if (!HasArg(args, "--tray")) main_window.show();

  // A later launch: no arguments bring the window back, --tray changes
  // nothing, --quit or /quit end this copy.
  auto listening = (*instance)->Listen([&application](const std::vector<std::string>& later) -> std::string {
    application.onSecondInstance(later);
    return velmora::app::WantsQuit(later) ? "Velmora đang thoát." : "";
  });
  if (!listening) log.Warningf("không nhận được lệnh từ các lần mở sau: {}", listening.error().message);

#ifndef _WIN32
  // SIGINT/SIGTERM/SIGHUP end the program as "Thoát" does.
  std::unique_ptr<QSocketNotifier> stop_notifier;
  if (pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    stop_notifier = std::make_unique<QSocketNotifier>(g_signal_pipe[0], QSocketNotifier::Read);
    QObject::connect(stop_notifier.get(), &QSocketNotifier::activated, stop_notifier.get(), [&application] {
      char buf[16];
      while (read(g_signal_pipe[0], buf, sizeof buf) > 0) {
      }
      application.QuitApp();
    });
    struct sigaction sa = {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  }
#endif

  QApplication::exec();

  gui_gone = true;
  (*instance)->StopListening();
  tray.Stop();
  main_window.ReleaseWeb();
  window = nullptr;
  application.shutdown();
  server.Stop();
  return 0;
}
