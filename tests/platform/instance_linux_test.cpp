// One running copy per data folder: whatever sits where the copy's socket
// belongs is cleared when the folder is claimed, so later launches always
// reach the copy; a folder with content there stops the claim instead.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform_test_util.h"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::TempDir;

// A socket file with nobody listening: what a copy killed outright leaves.
void StaleSocket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);
}

bool IsSocket(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

TEST(Instance, ReplacesWhatIsNotALiveSocketAndLaterLaunchesReachTheCopy) {
  struct Case {
    const char* name;
    std::function<void(const TempDir& dir, const std::string& sock)> make;
  };
  const Case cases[] = {
      {"nothing", [](const TempDir&, const std::string&) {}},
      {"stale socket", [](const TempDir&, const std::string& sock) { StaleSocket(sock); }},
      {"plain file", [](const TempDir&, const std::string& sock) { std::ofstream(sock) << "x"; }},
      {"empty folder", [](const TempDir&, const std::string& sock) { fs::create_directory(sock); }},
      {"fifo", [](const TempDir&, const std::string& sock) { ASSERT_EQ(mkfifo(sock.c_str(), 0600), 0); }},
      {"link to a file elsewhere",
       [](const TempDir& dir, const std::string& sock) {
         std::ofstream(dir / "elsewhere") << "kept";
         fs::create_symlink(dir / "elsewhere", sock);
       }},
      {"link to a folder elsewhere",
       [](const TempDir& dir, const std::string& sock) {
         fs::create_directory(dir / "folder");
         std::ofstream(dir / "folder/file") << "kept";
         fs::create_directory_symlink(dir / "folder", sock);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string sock = dir / "velmora.sock";
    c.make(dir, sock);

    auto claim = ClaimInstance(dir.path());
    ASSERT_TRUE(claim) << claim.error().message;
    ASSERT_TRUE(*claim);
    auto listening = (*claim)->Listen([](const std::vector<std::string>& args) {
      return "nhận " + (args.empty() ? std::string() : args[0]);
    });
    ASSERT_TRUE(listening) << listening.error().message;
    EXPECT_TRUE(IsSocket(sock));

    auto reply = SendToInstance(dir.path(), {"--tray"}, 2s);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(*reply, "nhận --tray");
    // A link is removed, never what it points at.
    if (fs::exists(dir / "elsewhere")) EXPECT_EQ(velmora::testing::ReadFile(dir / "elsewhere"), "kept");
    if (fs::exists(dir / "folder")) EXPECT_EQ(velmora::testing::ReadFile(dir / "folder/file"), "kept");
  }
}

TEST(Instance, RefusesToClaimWhenAFolderWithContentHoldsTheSocketsPlace) {
  TempDir dir;
  const std::string sock = dir / "velmora.sock";
  fs::create_directory(sock);
  std::ofstream(sock + "/notes.txt") << "someone's file";

  auto claim = ClaimInstance(dir.path());
  ASSERT_FALSE(claim);
  const std::string& text = claim.error().message;
  EXPECT_TRUE(text.starts_with("Velmora không khởi động được: " + sock + " là một thư mục có nội dung")) << text;
  EXPECT_EQ(velmora::testing::ReadFile(sock + "/notes.txt"), "someone's file");

  // The refused claim holds no lock: once the folder is gone, the next
  // start claims the data folder.
  fs::remove_all(sock);
  auto again = ClaimInstance(dir.path());
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_TRUE(*again);
}

}  // namespace
}  // namespace velmora::platform
