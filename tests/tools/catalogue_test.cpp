// This system's own catalogue installed end to end from a loopback mirror
// (VLMR_TOOLS_BASE): each download checked against the checksum file
// published beside it, FFmpeg taken out of an archive laid out like the
// real one, and the placed programs then found by discovery and run.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/path.h"
#include "config/config.h"
#include "support/file_server.h"
#include "support/helpers.h"
#include "support/locations.h"
#include "support/temp_dir_test.h"
#include "tiktok/tools.h"
#include "tools/tools.h"

namespace velmora::tools {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveKind;
using testing::FileServer;
using testing::MakeArchive;
using testing::Sha256Hex;

// The stand-in both programs are: it answers yt-dlp's --version with its
// release and anything else (FFmpeg's -version) with nothing.
std::string StandInProgram() {
#ifdef _WIN32
  return testing::ReadFile(ToPath(testing::ProgramPath("fake_tool")));
#else
  return testing::ReadFile(ToPath(testing::FixturesDir()) / "fake-yt-dlp");
#endif
}

class CatalogueInstallTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (const char* old = std::getenv(std::string(kToolsBaseEnv).c_str())) old_base_ = old;
    setenv(std::string(kToolsBaseEnv).c_str(), server_.BaseURL().c_str(), 1);
  }
  void TearDown() override {
    if (old_base_) {
      setenv(std::string(kToolsBaseEnv).c_str(), old_base_->c_str(), 1);
    } else {
      unsetenv(std::string(kToolsBaseEnv).c_str());
    }
    TempDirTest::TearDown();
  }

  // The path the mirror serves `url` at (the catalogue's own path).
  std::string PathOf(const std::string& url) const {
    EXPECT_TRUE(url.starts_with(server_.BaseURL() + "/")) << url;
    return url.substr(server_.BaseURL().size());
  }

  // Serves the item's download and its checksum file: the program itself,
  // or an archive with the program at its inner path among the build's
  // other files. A checksum file named after the download holds the bare
  // digest; a release's list names other files too.
  void Mirror(const ToolItem& item, const std::string& program) {
    std::string body = program;
    if (!item.Inner.empty()) {
      const std::string ext = item.Inner.ends_with(".exe") ? ".exe" : "";
      const std::string top = item.Inner.substr(0, item.Inner.find('/'));
      std::vector<std::pair<std::string, std::string>> entries = {
          {top + "/LICENSE", "GNU GENERAL PUBLIC LICENSE"},
          {top + "/bin/ffplay" + ext, "player"},
          {top + "/bin/ffprobe" + ext, "probe"},
          {item.Inner, program},
          {top + "/doc/ffmpeg.html", "<html></html>"},
      };
      ArchiveKind kind = item.URL.ends_with(".zip") ? ArchiveKind::kZip : ArchiveKind::kTarXz;
      body = MakeArchive(kind, entries);
    }
    server_.Serve(PathOf(item.URL), {.body = body});
    const std::string name = item.URL.substr(item.URL.rfind('/') + 1);
    std::string sums;
    if (item.SumsURL == item.URL + ".sha256") {
      sums = Sha256Hex(body) + "\n";
    } else {
      sums = Sha256Hex("another file") + "  " + name + ".zip\n" + Sha256Hex(body) + "  " + name + "\n";
    }
    ASSERT_FALSE(item.SumsURL.empty()) << item.Name;
    server_.Serve(PathOf(item.SumsURL), {.body = sums});
  }

  FileServer server_;
  std::optional<std::string> old_base_;
};

TEST_F(CatalogueInstallTest, InstalledToolsAreFoundAndRun) {
  const std::vector<ToolItem> items = Catalogue();
  ASSERT_EQ(items.size(), 2u);
  const std::string program = StandInProgram();
  ASSERT_FALSE(program.empty());
  for (const ToolItem& item : items) Mirror(item, program);

  const std::string folder = config::ToolsDir();
  for (const ToolItem& item : items) {
    SCOPED_TRACE(item.Name);
    auto r = Install(Context::Background(), nullptr, folder, nullptr, item);
    ASSERT_TRUE(r) << r.error().message;
  }
  // Every download was checked against its published digest first.
  std::vector<std::string> asked;
  for (const auto& req : server_.Requests()) asked.push_back(req.path);
  EXPECT_EQ(asked, (std::vector<std::string>{PathOf(items[0].SumsURL), PathOf(items[0].URL),
                                             PathOf(items[1].SumsURL), PathOf(items[1].URL)}));

  std::vector<ToolStatus> status = Check(folder, items);
  ASSERT_EQ(status.size(), 2u);
  for (size_t i = 0; i < status.size(); ++i) {
    SCOPED_TRACE(items[i].Name);
    EXPECT_TRUE(status[i].Present);
    EXPECT_EQ(status[i].Path, PathText(ToPath(folder) / ToPath(items[i].File)));
    EXPECT_EQ(status[i].Installed, items[i].Version);
    EXPECT_EQ(testing::ReadFile(ToPath(status[i].Path)), program);
  }

  // Discovery takes the tool folder's copies first; the check runs them.
  tiktok::Tools found = tiktok::ResolveTools(model::Settings{});
  EXPECT_EQ(found.YtDlp, status[0].Path);
  EXPECT_EQ(found.Ffmpeg, status[1].Path);
  std::vector<tiktok::ToolCheck> rows = tiktok::Check(Context::Background().WithTimeout(std::chrono::seconds(60)), found);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_TRUE(rows[0].OK) << rows[0].Error;
  EXPECT_EQ(rows[0].Version, "2024.12.23");  // the stand-in's release
  EXPECT_TRUE(rows[1].OK) << rows[1].Error;
}

}  // namespace
}  // namespace velmora::tools
