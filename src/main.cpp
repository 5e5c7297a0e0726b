// Head-less entry point: serves the front end and the bridge on 127.0.0.1
// and prints the address to open in a browser. The window program
// (src/shell) runs it for --headless or where there is no display.
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/handover.h"
#include "applog/applog.h"
#include "config/config.h"
#include "platform/platform.h"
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

Args ParseArgs(const std::vector<std::string>& words) {
  Args a;
  for (size_t i = 0; i < words.size(); ++i) {
    std::string s = words[i];
    a.app_args.push_back(s);
    if (s == "--help" || s == "-h") {
      a.help = true;
    } else if (s == "--port" || s.starts_with("--port=")) {
      std::string v;
      if (s == "--port") {
        if (i + 1 >= words.size()) {
          a.error = "--port cần một số cổng";
          break;
        }
        v = words[++i];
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
  Args args = ParseArgs(velmora::platform::Arguments(argc, argv));
  if (args.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!args.error.empty()) {
    std::fprintf(stderr, "Error: %s\n", args.error.c_str());
    return 2;
  }

  // One running copy per data folder, head-less too: a later launch hands
  // its arguments over and ends.
  const std::string data_dir = velmora::config::DataDir();
  auto instance = velmora::platform::ClaimInstance(data_dir);
  if (!instance) {
    std::fprintf(stderr, "Lỗi: %s\n", instance.error().message.c_str());
    return 1;
  }
  if (!*instance) return velmora::app::HandOver(data_dir, args.app_args);
  if (velmora::app::WantsQuit(args.app_args)) {
    std::printf("Không có bản Velmora nào đang chạy.\n");
    return 0;
  }

  // Stop requests are taken by this thread only (WaitForStop below); on
  // Linux every thread started from here on inherits the signal mask.
  velmora::platform::PrepareStopWait();

  velmora::applog::Logger log(velmora::config::LogDir(), true);

  std::atomic<bool> quit_requested{false};
  velmora::app::Options opts;
  opts.log = &log;
  opts.args = args.app_args;
  // Wakes the wait below; safe from any thread.
  opts.quit = [&quit_requested] {
    quit_requested = true;
    velmora::platform::RequestStop();
  };
  velmora::app::App app(std::move(opts));

  auto bridge = velmora::server::AppBridge(app, args.port, velmora::frontend::ProgramFiles());
  velmora::server::BridgeServer& server = *bridge;

  if (auto r = server.Start(); !r) {
    std::fprintf(stderr, "Lỗi: %s\n", r.error().message.c_str());
    return 1;
  }
  // The address carries this launch's secret: printed for the user, never
  // written to the log.
  std::printf("Velmora: %s\n", server.URL().c_str());
  std::fflush(stdout);

  auto listening = (*instance)->Listen([&app, &server](const std::vector<std::string>& later) -> std::string {
    app.onSecondInstance(later);
    if (velmora::app::WantsQuit(later)) return "Velmora đang thoát.";
    // The first address may have been used already; a new one-time one.
    return "Velmora: " + server.FreshURL();
  });
  if (!listening) {
    // A copy no later launch can reach would run on unnoticed: refuse.
    log.Errorf("không nhận được lệnh từ các lần mở sau: {}", listening.error().message);
    std::fprintf(stderr, "Lỗi: %s\n", listening.error().message.c_str());
    server.Stop();
    return 1;
  }

  app.startup();
  if (!app.quitting()) velmora::platform::WaitForStop();
  (*instance)->StopListening();
  app.shutdown();
  server.Stop();
  // The folder is released last (with `instance`), once everything stopped.
  return 0;
}
