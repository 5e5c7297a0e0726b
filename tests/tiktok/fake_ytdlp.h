#pragma once
// A test folder holding a link to tests/fixtures/fake-yt-dlp named yt-dlp.
// The fake reads its orders from <folder>/control and appends each call to
// <folder>/calls.jsonl (see the top of the script), so tests with their own
// folders never share state and need no environment variables.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir_test.h"
#include "support/locations.h"
#include "tiktok/tools.h"

namespace velmora::testing {

class FakeYtDlpTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    namespace fs = std::filesystem;
    yt_dlp_ = TempPath(ToolFile("yt-dlp"));
    InstallFakeTool(yt_dlp_, "fake-yt-dlp");
    tools_.YtDlp = yt_dlp_;
  }

  // Replaces the fake's orders: one control line per element.
  void Control(const std::vector<std::string>& lines) {
    std::ofstream f(TempPath("control"), std::ios::trunc);
    for (const auto& l : lines) f << l << "\n";
  }
  void Control(const std::string& line) { Control(std::vector<std::string>{line}); }

  // Every call the fake saw, oldest first.
  std::vector<nlohmann::json> Calls() const {
    std::vector<nlohmann::json> calls;
    std::ifstream f(TempPath("calls.jsonl"));
    for (std::string line; std::getline(f, line);) {
      if (!line.empty()) calls.push_back(nlohmann::json::parse(line));
    }
    return calls;
  }
  // The arguments of the latest call (empty when there was none).
  std::vector<std::string> LastArgs() const {
    auto calls = Calls();
    if (calls.empty()) return {};
    return calls.back()["args"].get<std::vector<std::string>>();
  }

  // Waits (up to 60 s) until the fake, started with sleep=, is hanging:
  // it writes child.pid just before it waits on its child.
  bool WaitUntilHanging() const {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      if (!ReadText(TempPath("child.pid")).empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::string ReadText(const std::string& path) const {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

  const tiktok::Tools& tools() const { return tools_; }
  const std::string& yt_dlp() const { return yt_dlp_; }

 private:
  std::string yt_dlp_;
  tiktok::Tools tools_;
};

}  // namespace velmora::testing
