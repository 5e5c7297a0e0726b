/*
 * Reads the launch arguments and passes them to the copy already running on the same data folder.
 * The outcome becomes an exit status: 0 on success, 1 when the copy cannot be reached or does not
 * end in time.
 */
#include "app/handover.h"

#include <charconv>
#include <chrono>
#include <cstdio>

#include "platform/platform.h"

namespace velmora::app {

using namespace std::chrono_literals;

bool HasArg(const std::vector<std::string>& args, std::string_view name) {
  for (const auto& a : args)
    if (a == name) return true;
  return false;
}

// Accepts "--port 8080" and "--port=8080". With several, the last wins, but a malformed one
// anywhere rejects them all.
std::optional<int> PortArg(const std::vector<std::string>& args) {
  int port = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string v;
    if (args[i] == "--port") {
      if (i + 1 >= args.size()) return std::nullopt;
      v = args[++i];
    } else if (args[i].starts_with("--port=")) {
      v = args[i].substr(7);
    } else {
      continue;
    }
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), port);
    // The end check refuses trailing text: "80x" parses as 80 but stops before the "x".
    if (ec != std::errc() || p != v.data() + v.size() || port < 0 || port > 65535) return std::nullopt;
  }
  return port;
}

bool WantsQuit(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--quit" || a == "/quit") return true;
  return false;
}

int HandOver(const std::string& data_dir, const std::vector<std::string>& args) {
  auto reply = platform::SendToInstance(data_dir, args, 10s);
  if (!reply) {
    std::fprintf(stderr, "Lỗi: %s\n", reply.error().message.c_str());
    return 1;
  }
  if (!reply->empty()) std::printf("%s\n", reply->c_str());
  std::fflush(stdout);
  // Waits only after the request was answered, for up to 15 seconds.
  if (WantsQuit(args) && !platform::WaitInstanceGone(data_dir, 15s)) {
    std::fprintf(stderr, "Lỗi: bản Velmora đang chạy chưa thoát sau 15 giây\n");
    return 1;
  }
  return 0;
}

}  // namespace velmora::app
