#include "applog/applog.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/helpers.h"
#include "support/temp_dir_test.h"

namespace velmora::applog {
namespace {

namespace fs = std::filesystem;
using velmora::testing::ReadFile;
using std::chrono::sys_days;
using namespace std::chrono;

class LoggerTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    const char* tz = std::getenv("TZ");
    old_tz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "UTC", 1);
    tzset();
    dir_ = (fs::path(temp_dir()) / "NHAT_KY").string();
  }
  void TearDown() override {
    if (old_tz_) setenv("TZ", old_tz_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
    TempDirTest::TearDown();
  }
  system_clock::time_point now_ = sys_days{year{2025} / January / 31} + hours{22} + minutes{5} + seconds{9};
  Logger MakeLogger() {
    return Logger(dir_, false, [this] { return now_; });
  }
  std::string dir_;
  std::optional<std::string> old_tz_;
};

TEST_F(LoggerTest, WritesLevelWordsOfFiveCharacters) {
  Logger log = MakeLogger();
  log.Print("p");
  log.Trace("t");
  log.Debug("d");
  log.Info("i");
  log.Warning("w");
  log.Error("e");
  EXPECT_EQ(ReadFile(fs::path(dir_) / "velmora_2025-01.log"),
            "2025-01-31 22:05:09       p\n"
            "2025-01-31 22:05:09 TRACE t\n"
            "2025-01-31 22:05:09 DEBUG d\n"
            "2025-01-31 22:05:09 INFO  i\n"
            "2025-01-31 22:05:09 CANH  w\n"
            "2025-01-31 22:05:09 LOI   e\n");
}

TEST_F(LoggerTest, StripsTrailingLineBreaksAndSkipsEmptyOrRoutineMessages) {
  Logger log = MakeLogger();
  log.Info("một dòng\r\n\n\n");
  log.Info("\n\r\n");
  log.Info("");
  log.Info("Unknown message from front end: runtime:ready");
  log.Infof("đã kết nối database, dữ liệu ở {}", "/x");
  EXPECT_EQ(ReadFile(log.File()),
            "2025-01-31 22:05:09 INFO  một dòng\n"
            "2025-01-31 22:05:09 INFO  đã kết nối database, dữ liệu ở /x\n");
}

TEST_F(LoggerTest, StartsANewFileEachMonthAndKeepsTheOld) {
  Logger log = MakeLogger();
  log.Info("tháng một");
  now_ += hours{3};  // 2025-02-01 01:05
  log.Info("tháng hai");
  EXPECT_EQ(log.File(), (fs::path(dir_) / "velmora_2025-02.log").string());
  EXPECT_EQ(ReadFile(fs::path(dir_) / "velmora_2025-01.log"), "2025-01-31 22:05:09 INFO  tháng một\n");
  EXPECT_EQ(ReadFile(fs::path(dir_) / "velmora_2025-02.log"), "2025-02-01 01:05:09 INFO  tháng hai\n");
}

TEST_F(LoggerTest, CreatesTheFolderAndDropsLinesItCannotWrite) {
  Logger log = MakeLogger();
  log.Info("a");
  EXPECT_TRUE(fs::is_directory(dir_));
  // A file where the folder should be: the line is lost, nothing throws.
  std::string blocked = (fs::path(temp_dir()) / "blocked").string();
  std::ofstream(blocked) << "x";
  Logger bad(blocked, false, [this] { return now_; });
  bad.Error("lost");
  EXPECT_EQ(ReadFile(blocked), "x");
}

}  // namespace
}  // namespace velmora::applog
