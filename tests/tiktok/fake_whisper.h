#pragma once
// A test folder with both fake tools: yt-dlp (see fake_ytdlp.h) and
// tests/fixtures/fake-whisper-cli linked as <folder>/whisper/whisper-cli,
// so each fake keeps its own control file and call record. The system's
// temporary folder is pointed at <folder>/tmp for the length of the test,
// so a test can see every "vlmr-" folder the code makes and leaves.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tiktok/fake_ytdlp.h"
#include "support/locations.h"

namespace velmora::testing {

class FakeToolsTest : public FakeYtDlpTest {
 protected:
  void SetUp() override {
    FakeYtDlpTest::SetUp();
    namespace fs = std::filesystem;
    fs::create_directories(TempPath("whisper"));
    fs::create_directories(TempPath("tmp"));
    InstallFakeTool(WhisperPath(ToolFile("whisper-cli")), "fake-whisper-cli");
    std::ofstream(TempPath("ggml-model.bin")) << "model";
    if (const char* old = std::getenv("TMPDIR")) old_tmpdir_ = old;
    setenv("TMPDIR", TempPath("tmp").c_str(), 1);
    all_tools_ = tools();
    all_tools_.Whisper = WhisperPath(ToolFile("whisper-cli"));
    all_tools_.WhisperModel = TempPath("ggml-model.bin");
  }
  void TearDown() override {
    if (old_tmpdir_) {
      setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    FakeYtDlpTest::TearDown();
  }

  std::string WhisperPath(const std::string& name) const { return TempPath("whisper/" + name); }

  // Replaces the fake whisper-cli's orders: one control line per element.
  void WhisperControl(const std::vector<std::string>& lines) {
    std::ofstream f(WhisperPath("control"), std::ios::trunc);
    for (const auto& l : lines) f << l << "\n";
  }
  void WhisperControl(const std::string& line) { WhisperControl(std::vector<std::string>{line}); }

  // Every whisper-cli call, oldest first.
  std::vector<nlohmann::json> WhisperCalls() const {
    std::vector<nlohmann::json> calls;
    std::ifstream f(WhisperPath("calls.jsonl"));
    for (std::string line; std::getline(f, line);) {
      if (!line.empty()) calls.push_back(nlohmann::json::parse(line));
    }
    return calls;
  }

  // Names in the temporary folder (left-overs of the code under test).
  std::vector<std::string> TempLeftovers() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(TempPath("tmp"))) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

  // yt-dlp and whisper-cli with a speech model; no FFmpeg, no VAD model.
  const tiktok::Tools& all_tools() const { return all_tools_; }

 private:
  tiktok::Tools all_tools_;
  std::optional<std::string> old_tmpdir_;
};

}  // namespace velmora::testing
