// One running copy per data folder, as the program itself behaves: a later
// launch hands its arguments to the running copy (no arguments: the address
// again; --quit: the copy ends, services and all), a port in use is refused
// with a clear error, and a copy killed outright never blocks the next start.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "config/config.h"
#include "platform/platform.h"
#include "support/helpers.h"
#include "support/pg_cluster.h"
#include "support/temp_dir_test.h"
#include "support/locations.h"

namespace velmora::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using velmora::testing::ReadFile;

const std::string kProgram = velmora::testing::ProgramPath("velmora");

class SingleCopyTest : public velmora::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_TRUE(config::Config{velmora::testing::FreshDatabaseURL("single_copy")}.Save());
  }
  void TearDown() override {
    if (primary_) primary_->Kill();
    primary_.reset();
    TempDirTest::TearDown();
  }

  // Starts a head-less copy on this test's data folder; its port.
  int StartPrimary(const std::string& output) {
    platform::SpawnOptions o;
    o.program = kProgram;
    o.args = {"--headless"};
    o.log_file = output;
    auto child = platform::Spawn(o);
    EXPECT_TRUE(child) << (child ? "" : child.error().message);
    if (!child) return 0;
    primary_ = std::move(*child);
    for (int i = 0; i < 400; ++i) {
      std::string text = ReadFile(output);
      if (auto at = text.find("Velmora: http://127.0.0.1:"); at != std::string::npos) {
        return std::stoi(text.substr(at + 26));
      }
      std::this_thread::sleep_for(25ms);
    }
    ADD_FAILURE() << "no address printed: " << ReadFile(output);
    return 0;
  }

  platform::ProcessResult Launch(std::vector<std::string> args,
                                 std::vector<std::pair<std::string, std::string>> env = {}) {
    platform::ProcessOptions o;
    o.program = kProgram;
    o.args = std::move(args);
    o.env = std::move(env);
    auto r = platform::RunProcess(Context().WithTimeout(40s), o);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? *r : platform::ProcessResult{};
  }

  std::unique_ptr<platform::Child> primary_;
};

TEST_F(SingleCopyTest, LaterLaunchesHandOverAndQuitEndsTheRunningCopy) {
  const int port = StartPrimary(TempPath("first.out"));
  ASSERT_GT(port, 0);
  const std::string address = "Velmora: http://127.0.0.1:" + std::to_string(port) + "/?k=";

  // No arguments: the running copy's address again (a fresh one-time one).
  auto again = Launch({});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_TRUE(again.out.starts_with(address)) << again.out;

  // Its own --port changes nothing: the arguments go to the running copy.
  auto same_port = Launch({"--headless", "--port", std::to_string(port)});
  EXPECT_EQ(same_port.exit_code, 0) << same_port.err;
  EXPECT_TRUE(same_port.out.starts_with(address)) << same_port.out;

  // A copy on another data folder may not listen on a port in use.
  const std::string other = TempPath("other");
  fs::create_directories(other);
  auto taken = Launch({"--headless", "--port", std::to_string(port)}, {{"VLMR_DATA_DIR", other}});
  EXPECT_EQ(taken.exit_code, 1) << taken.out;
  EXPECT_NE(taken.err.find("cổng " + std::to_string(port) + " đang được một chương trình khác dùng"),
            std::string::npos)
      << taken.err;

  auto quit = Launch({"--quit"});
  EXPECT_EQ(quit.exit_code, 0) << quit.err;
  EXPECT_NE(quit.out.find("Velmora đang thoát."), std::string::npos) << quit.out;
  // By the time --quit returns, the running copy is gone.
  ASSERT_TRUE(primary_->Wait(2s)) << ReadFile(TempPath("first.out"));
  EXPECT_EQ(primary_->ExitCode(), std::optional<int>(0));
  primary_.reset();
  EXPECT_FALSE(fs::exists(fs::path(config::DataDir()) / "velmora.sock"));

  auto none = Launch({"--quit"});
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_NE(none.out.find("Không có bản Velmora nào đang chạy."), std::string::npos) << none.out;
}

TEST_F(SingleCopyTest, AKilledCopyNeverBlocksTheNextStart) {
  ASSERT_GT(StartPrimary(TempPath("first.out")), 0);
  primary_->Kill();
  ASSERT_TRUE(primary_->Wait(5s));
  primary_.reset();
  const fs::path sock = fs::path(config::DataDir()) / "velmora.sock";
  EXPECT_TRUE(fs::exists(sock));  // left behind by the kill

  const int port = StartPrimary(TempPath("second.out"));
  ASSERT_GT(port, 0);
  auto again = Launch({});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_TRUE(again.out.starts_with("Velmora: http://127.0.0.1:" + std::to_string(port) + "/?k=")) << again.out;
  auto quit = Launch({"--quit"});
  EXPECT_EQ(quit.exit_code, 0) << quit.err;
  ASSERT_TRUE(primary_->Wait(2s));
  primary_.reset();
}

// Something other than a socket at velmora.sock: an empty folder is
// replaced and later launches reach the copy; a folder with content stops
// the start with a sentence saying what to do, before anything runs.
TEST_F(SingleCopyTest, ASocketPlaceTakenByAFolderIsClearedOrRefused) {
  const fs::path sock = fs::path(config::DataDir()) / "velmora.sock";
  fs::create_directories(sock / "ghi-chu");
  std::ofstream(sock / "ghi-chu" / "a.txt") << "giữ lại";

  auto refused = Launch({"--headless"});
  EXPECT_EQ(refused.exit_code, 1) << refused.out;
  EXPECT_NE(refused.err.find("Lỗi: Velmora không khởi động được: " + sock.string() + " là một thư mục có nội dung"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.out.find("Velmora: http://"), std::string::npos) << refused.out;
  EXPECT_EQ(ReadFile(sock / "ghi-chu" / "a.txt"), "giữ lại");

  fs::remove_all(sock / "ghi-chu");  // an empty folder is left
  const int port = StartPrimary(TempPath("first.out"));
  ASSERT_GT(port, 0);
  auto again = Launch({});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_TRUE(again.out.starts_with("Velmora: http://127.0.0.1:" + std::to_string(port) + "/?k=")) << again.out;
  auto quit = Launch({"--quit"});
  EXPECT_EQ(quit.exit_code, 0) << quit.err;
  ASSERT_TRUE(primary_->Wait(2s));
  primary_.reset();
}

}  // namespace
}  // namespace velmora::app
