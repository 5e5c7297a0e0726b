#include "applog/applog.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "base/path.h"
#include "base/timefmt.h"

namespace velmora::applog {
namespace fs = std::filesystem;

namespace {

std::string MonthFile(const std::string& dir, const std::tm& tm) {
  char name[32];
  std::snprintf(name, sizeof name, "velmora_%04d-%02d.log", tm.tm_year + 1900, tm.tm_mon + 1);
  return PathText(ToPath(dir) / name);
}

}  // namespace

Logger::Logger(std::string dir, bool echo, Clock now)
    : dir_(std::move(dir)), echo_(echo), now_(now ? std::move(now) : Clock([] {
        return std::chrono::system_clock::now();
      })) {}

void Logger::Fatal(std::string_view msg) {
  write("FATAL", msg);
  std::exit(1);
}

std::string Logger::File() const { return MonthFile(dir_, LocalTm(now_())); }

void Logger::write(std::string_view level, std::string_view msg) {
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) msg.remove_suffix(1);
  if (msg.empty()) return;
  // The desktop shell reports this routine notice at every start.
  if (msg.find("Unknown message from front end: runtime:ready") != std::string_view::npos) return;

  std::tm tm = LocalTm(now_());
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string line;
  line.reserve(msg.size() + 32);
  line.append(stamp).append(" ").append(level).append(" ").append(msg).append("\n");

  if (echo_) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }

  std::lock_guard lock(mu_);
  std::error_code ec;
  fs::create_directories(ToPath(dir_), ec);
  if (ec) return;
  std::string path = MonthFile(dir_, tm);
  FILE* f = OpenFile(ToPath(path), "ab");
  if (!f) return;
  std::fwrite(line.data(), 1, line.size(), f);
  std::fclose(f);
}

}  // namespace velmora::applog
