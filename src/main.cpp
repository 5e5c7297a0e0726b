// Entry point. Until the desktop shell exists the program runs head-less:
// it serves the front end and the bridge on 127.0.0.1 and prints the
// address to open in a browser.
#include <signal.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "applog/applog.h"
#include "config/config.h"
#include "server/bridge_app.h"
#include "server/frontend.h"
#include "server/server.h"

namespace {

struct Args {
  std::vector<std::string> app_args;  // everything, for the application
  int port = 0;
  bool help = false;
  std::string error;
};

Args ParseArgs(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    std::string s = argv[i];
    a.app_args.push_back(s);
    if (s == "--help" || s == "-h") {
      a.help = true;
    } else if (s == "--port" || s.starts_with("--port=")) {
      std::string v;
      if (s == "--port") {
        if (i + 1 >= argc) {
          a.error = "--port cần một số cổng";
          break;
        }
        v = argv[++i];
        a.app_args.push_back(v);
      } else {
        v = s.substr(7);
      }
      int port = -1;
      auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), port);
      if (ec != std::errc() || p != v.data() + v.size() || port < 0 || port > 65535) {
        a.error = "cổng không hợp lệ: " + v;
        break;
      }
      a.port = port;
    }
  }
  return a;
}

constexpr const char* kUsage =
    "Velmora - Ostrind Group\n"
    "Cách dùng: velmora [--headless] [--port N] [--tray] [--quit]\n"
    "  --headless  không mở cửa sổ; in địa chỉ để mở trong trình duyệt\n"
    "  --port N    cổng cố định cho giao diện (mặc định: một cổng trống)\n"
    "  --tray      khởi động ẩn\n"
    "  --quit      thoát bản đang chạy\n";

}  // namespace

int main(int argc, char** argv) {
  Args args = ParseArgs(argc, argv);
  if (args.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!args.error.empty()) {
    std::fprintf(stderr, "Error: %s\n", args.error.c_str());
    return 2;
  }

  // Signals are taken by this thread only (sigwait below); every thread
  // started from here on inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  velmora::applog::Logger log(velmora::config::LogDir(), true);

  std::atomic<bool> quit_requested{false};
  velmora::app::Options opts;
  opts.log = &log;
  opts.args = args.app_args;
  // Wakes the wait below; safe from any thread.
  opts.quit = [&quit_requested] {
    quit_requested = true;
    kill(getpid(), SIGTERM);
  };
  velmora::app::App app(std::move(opts));

  velmora::server::ServerOptions sopts;
  sopts.port = args.port;
  // VLMR_FRONTEND_DIR serves a front-end build from disk instead of the
  // copy compiled in.
  if (const char* dir = std::getenv("VLMR_FRONTEND_DIR"); dir && *dir) {
    sopts.files = velmora::server::FolderSource(dir);
  } else {
    sopts.files = velmora::server::EmbeddedSource(velmora::frontend::Files());
  }
  sopts.dispatch = [&app](std::string_view method, const nlohmann::json& a) {
    return velmora::server::Dispatch(app, method, a);
  };
  velmora::server::BridgeServer server(std::move(sopts));
  app.SetEventSink([&server](std::string_view name, const nlohmann::json& payload) {
    server.Events().Publish(name, payload);
  });

  bool first_quit = false;
  for (const auto& a : args.app_args) first_quit |= a == "--quit" || a == "/quit";
  if (!first_quit) {
    if (auto r = server.Start(); !r) {
      std::fprintf(stderr, "Error: %s\n", r.error().message.c_str());
      return 1;
    }
    // The address carries this launch's secret: printed for the user, never
    // written to the log.
    std::printf("Velmora: %s\n", server.URL().c_str());
    std::fflush(stdout);
  }

  app.startup();
  if (!app.quitting()) {
    int sig = 0;
    sigwait(&stop_signals, &sig);
  }
  app.shutdown();
  server.Stop();
  return 0;
}
