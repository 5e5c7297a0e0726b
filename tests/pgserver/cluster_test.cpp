// The cluster's files: password, root folder, run folders, and what the
// server handle shows of them.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "base/path.h"
#include "pgserver/cluster_fixture.h"
#include "pgserver/internal.h"
#include "platform/platform.h"
#include "support/helpers.h"
#include "support/temp_dir_test.h"

namespace velmora::pgserver {
namespace {

namespace fs = std::filesystem;
using velmora::testing::ReadFile;
using velmora::testing::JoinNative;
using velmora::testing::WriteFile;

#ifndef _WIN32
// Permission bits, which only Linux files carry (the checks of them are
// Linux's alone).
unsigned Mode(const fs::path& p) {
  struct stat st{};
  if (stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}
#endif

bool IsLowerHex(const std::string& s) {
  return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

class SecretTest : public testing::TempDirTest {
 protected:
  fs::path data_root() const { return fs::path(temp_dir()) / "POSTGRES"; }
  fs::path data_dir() const { return data_root() / "data"; }
};

TEST_F(SecretTest, FollowsTheFileAndTheCluster) {
  enum Want { kKept, kNew, kLost };
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nullopt: no secret file
    bool cluster;                     // data/PG_VERSION exists
    Want want;
    std::string kept;
  };
  const Case cases[] = {
      {"sixteen_chars", "0123456789abcdef", false, kKept, "0123456789abcdef"},
      {"trimmed", "  0123456789abcdef \n", true, kKept, "0123456789abcdef"},
      {"short_no_cluster", "0123456789abcde", false, kNew, ""},
      {"blank_no_cluster", "   \n", false, kNew, ""},
      {"missing_no_cluster", std::nullopt, false, kNew, ""},
      {"short_with_cluster", "0123456789abcde\n", true, kLost, ""},
      {"missing_with_cluster", std::nullopt, true, kLost, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_root());
    fs::path secret = data_root() / "secret";
    if (c.file) WriteFile(secret, *c.file);
    if (c.cluster) WriteFile(data_dir() / "PG_VERSION", "15\n");
    auto got = loadOrCreateSecret(data_root().string(), data_dir().string());
    switch (c.want) {
      case kKept:
        ASSERT_TRUE(got.has_value()) << got.error().message;
        EXPECT_EQ(*got, c.kept);
        EXPECT_EQ(ReadFile(secret), *c.file);  // left as it was
        break;
      case kNew: {
        ASSERT_TRUE(got.has_value()) << got.error().message;
        EXPECT_EQ(got->size(), 48u);
        EXPECT_TRUE(IsLowerHex(*got)) << *got;
        EXPECT_EQ(ReadFile(secret), *got + "\n");
#ifndef _WIN32
        EXPECT_EQ(Mode(secret), 0600u);
        if (!c.file) {
          EXPECT_EQ(Mode(data_root()), 0700u);  // made here
        }
#endif
        // Stable from then on.
        auto again = loadOrCreateSecret(data_root().string(), data_dir().string());
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(*again, *got);
        break;
      }
      case kLost:
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().message,
                  "mất file " + secret.string() +
                      " nên không mở được dữ liệu cũ — khôi phục từ bản sao lưu (DU_LIEU\\SAO_LUU) hoặc đổi tên "
                      "thư mục " +
                      data_dir().string() + " để tạo mới");
        // Nothing repaired behind the user's back.
        if (c.file) {
          EXPECT_EQ(ReadFile(secret), *c.file);
        } else {
          EXPECT_FALSE(fs::exists(secret));
        }
        EXPECT_EQ(ReadFile(data_dir() / "PG_VERSION"), "15\n");
        break;
    }
  }
}

TEST_F(SecretTest, TwoNewSecretsDiffer) {
  auto a = loadOrCreateSecret((fs::path(temp_dir()) / "a").string(), data_dir().string());
  auto b = loadOrCreateSecret((fs::path(temp_dir()) / "b").string(), data_dir().string());
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
}

TEST_F(ClusterRootTest, AsciiDataRootIsItsOwnRoot) {
  std::string data_root = (fs::path(temp_dir()) / "a" / "POSTGRES").string();
  auto root = clusterRoot(data_root, Fallback(), "");
  ASSERT_TRUE(root.has_value()) << root.error().message;
  EXPECT_EQ(*root, data_root);
#ifndef _WIN32
  EXPECT_EQ(Mode(data_root), 0700u);
#endif
  EXPECT_FALSE(fs::exists(fs::path(data_root) / "cluster-root.txt"));
  EXPECT_FALSE(fs::exists(Fallback()));
}

TEST_F(ClusterRootTest, RecordedRootIsTrimmedAndNotChecked) {
  std::string data_root = (fs::path(temp_dir()) / "POSTGRES").string();
  WriteFile(fs::path(data_root) / "cluster-root.txt", "  /nowhere/at/all  \nignored\n");
  auto root = clusterRoot(data_root, Fallback(), "");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(*root, "/nowhere/at/all");
}

TEST(AsciiPathTest, PlainPathsAreTheirOwnForm) {
  EXPECT_EQ(asciiPath("/tmp/abc def"), "/tmp/abc def");
  EXPECT_EQ(asciiPath("/home/Nguyễn/x"), std::nullopt);  // no short names here
}

class PruneWorkTest : public testing::TempDirTest {};

TEST_F(PruneWorkTest, KeepsTheNewestRunFolders) {
  fs::path work = fs::path(temp_dir()) / "work";
  const std::pair<const char*, int> runs[] = {{"run-a", 300}, {"run-b", 100}, {"run-c", 200}};
  for (auto [name, age] : runs) {
    WriteFile(work / name / "postgres.log", "x");
    testing::MakeOlder(work / name, std::chrono::seconds(age));
  }
  WriteFile(work / "velmora.lock", "");
  fs::create_directories(work / "other");
  fs::create_directories(work / "run-");  // the prefix alone is no run folder

  auto names = [&] {
    std::set<std::string> out;
    for (auto& e : fs::directory_iterator(work)) out.insert(e.path().filename().string());
    return out;
  };
  pruneWork(work.string(), 2);
  EXPECT_EQ(names(), (std::set<std::string>{"run-b", "run-c", "velmora.lock", "other", "run-"}));
  pruneWork(work.string(), 1);
  EXPECT_EQ(names(), (std::set<std::string>{"run-b", "velmora.lock", "other", "run-"}));
  pruneWork((work / "missing").string(), 1);  // no folder: nothing to do

  auto fresh = newRunDir(work.string());
  ASSERT_TRUE(fresh.has_value());
  EXPECT_TRUE(isRunDirName(fs::path(*fresh).filename().string()));
  EXPECT_NE(*fresh, newRunDir(work.string()).value());
}

class LogTailTest : public testing::TempDirTest {};

TEST_F(LogTailTest, RedactsThePasswordEvenWhereTheWindowCutsIt) {
  const std::string pw = "00112233445566778899aabbccddeeff0011223344556677";
  fs::path log = fs::path(temp_dir()) / "postgres.log";
  // The last 32 KiB start five bytes before the end of the first copy.
  std::string text = "head " + pw + std::string(32768 - 5 - pw.size() - 3, 'z') + "[" + pw + "]\n";
  WriteFile(log, text);
  std::string tail = redactedTail(log.string(), pw, 32768);
  EXPECT_LE(tail.size(), 32768u);
  EXPECT_EQ(tail.find(pw), std::string::npos);
  EXPECT_EQ(tail.find(pw.substr(pw.size() - 5)), std::string::npos);
  EXPECT_NE(tail.find("[[redacted]]\n"), std::string::npos);
  EXPECT_EQ(redactedTail((fs::path(temp_dir()) / "none").string(), pw, 100), "");
  EXPECT_EQ(redact("a" + pw + pw + "b", pw), "a[redacted][redacted]b");
}

TEST(ServerURLTest, EncodesPasswordAndDatabase) {
  EXPECT_EQ(serverURL("abc123", 5433, "velmora"), "postgresql://velmora:abc123@127.0.0.1:5433/velmora?sslmode=disable");
  EXPECT_EQ(serverURL("p@ss w/rd", 1, "t_1"), "postgresql://velmora:p%40ss%20w%2Frd@127.0.0.1:1/t_1?sslmode=disable");
}

TEST(DescribeExitTest, NamesTheReason) {
  const std::pair<std::optional<int>, const char*> cases[] = {
      {64 + 1, "postgres dừng với mã 1"},
      {128 + 9, "postgres dừng vì tín hiệu 9"},
      {3, "không chạy được postgres"},
      {-1, "tiến trình giám sát Postgres bị dừng đột ngột"},
      {std::nullopt, "tiến trình giám sát Postgres bị dừng đột ngột"},
  };
  for (auto [code, want] : cases) EXPECT_EQ(describeExit(code), want);
}

}  // namespace
}  // namespace velmora::pgserver
