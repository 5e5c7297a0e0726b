#include "app/handover.h"

#include <chrono>
#include <cstdio>

#include "platform/platform.h"

namespace velmora::app {

using namespace std::chrono_literals;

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
  if (WantsQuit(args) && !platform::WaitInstanceGone(data_dir, 15s)) {
    std::fprintf(stderr, "Lỗi: bản Velmora đang chạy chưa thoát sau 15 giây\n");
    return 1;
  }
  return 0;
}

}  // namespace velmora::app
