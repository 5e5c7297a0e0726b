#pragma once
// Helpers shared by the platform tests: a scratch folder, environment
// changes that undo themselves, and checks on processes.
#include <errno.h>
#include <stdlib.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "support/helpers.h"
#include "support/scoped_env.h"

namespace velmora::platform::testing {

// A fresh folder under /tmp (Windows: the user's temporary folder),
// removed with everything in it. Made 0755 so system accounts used by the
// tests can pass through it.
class TempDir {
 public:
  TempDir() {
#ifdef _WIN32
    std::error_code ec;
    std::string tmpl = (std::filesystem::temp_directory_path(ec) / "vlmr-platform-XXXXXX").string();
    if (MakeTempDir(tmpl)) path_ = tmpl;
#else
    char tmpl[] = "/tmp/vlmr-platform-XXXXXX";
    char* made = mkdtemp(tmpl);
    if (made != nullptr) {
      path_ = made;
      chmod(made, 0755);
    }
#endif
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets (or, with nullopt, removes) an environment variable and puts the old
// value back on destruction. Only for single-threaded test code.
using velmora::testing::ScopedEnv;

using velmora::testing::ReadFile;
using velmora::testing::WriteFile;

#ifndef _WIN32
// True when `pid` no longer runs: gone entirely, or a zombie whose parent
// (an orphan's new parent) has not reaped it yet. Waits up to `limit`.
inline bool ProcessGone(int pid, std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (kill(pid, 0) < 0 && errno == ESRCH) return true;
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

#endif

// Waits up to `limit` for `path` to hold something; returns its text.
inline std::string WaitForFileText(const std::string& path,
                                   std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::string text = ReadFile(path);
    if (!text.empty() && text.back() == '\n') return text;
    if (std::chrono::steady_clock::now() >= until) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace velmora::platform::testing
