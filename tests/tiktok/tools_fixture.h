#pragma once
// Discovery and check tests: a test folder whose subfolders stand in for
// every place discovery looks at, with the environment it reads restored
// after each test.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/path.h"
#include "support/helpers.h"
#include "support/temp_dir_test.h"
#include "tiktok/tools.h"

namespace velmora::tiktok {

// The installers' habits this system's discovery follows.
#ifdef _WIN32
inline constexpr ToolLayout kThisLayout = ToolLayout::kWindows;
#else
inline constexpr ToolLayout kThisLayout = ToolLayout::kLinux;
#endif

// A stand-in program: a shell script with the given body (on Windows a
// file whose presence alone counts; it is never run).
inline void WriteScript(const std::filesystem::path& p, const std::string& body) {
  testing::WriteFile(p, "#!/bin/sh\n" + body + "\n", 0755);
}

// Environment variables discovery reads, restored after each test so that
// no test sees another's home folder or search path.
class ScopedEnv {
 public:
  explicit ScopedEnv(std::vector<std::string> names) {
    for (auto& n : names) {
      const char* v = std::getenv(n.c_str());
      saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  ~ScopedEnv() {
    for (auto& [n, v] : saved_) {
      if (v) {
        setenv(n.c_str(), v->c_str(), 1);
      } else {
        unsetenv(n.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class ToolsTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    env_.emplace(std::vector<std::string>{"HOME", "PATH", "XDG_CACHE_HOME", "USERPROFILE", "LOCALAPPDATA",
                                          "APPDATA"});
    root_ = temp_dir();
    // The search path holds only the test's own folder, so the machine's
    // real tools never leak into a case.
    std::filesystem::create_directories(ToPath(Dir("path")));
    setenv("PATH", Dir("path").c_str(), 1);
    setenv("HOME", Dir("home").c_str(), 1);
    unsetenv("XDG_CACHE_HOME");
  }
  void TearDown() override {
    env_.reset();
    TempDirTest::TearDown();
  }

  // `rel` ("a/b") inside the test folder, with this system's separators:
  // what discovery gives back for a file it found there.
  std::string Dir(const std::string& rel) const { return testing::JoinNative(root_, rel); }
  // Dir(rel), or empty text for an empty `rel` (nothing found).
  std::string Found(const std::string& rel) const { return rel.empty() ? "" : Dir(rel); }

  // Places inside the test folder only: system folders are stand-ins too.
  ToolPlaces Places(ToolLayout layout = ToolLayout::kLinux) const {
    ToolPlaces p;
    p.layout = layout;
    p.tool_dir = Dir("tools");
    p.home = Dir("home");
    p.cache = Dir("xdg-cache");
    p.local_app_data = Dir("local");
    p.app_data = Dir("roaming");
    p.system_bins = {Dir("usr-local-bin"), Dir("usr-bin")};
    return p;
  }

  // Writes stand-ins at the given places of the test folder.
  void Put(const std::vector<std::string>& rels) const {
    for (const std::string& r : rels) WriteScript(ToPath(Dir(r)), "echo 1");
  }
  // Removes the given top folders of the test folder.
  void Clear(const std::vector<std::string>& tops) const {
    for (const std::string& t : tops) std::filesystem::remove_all(ToPath(Dir(t)));
  }

  std::string root_;
  std::optional<ScopedEnv> env_;
};

}  // namespace velmora::tiktok
