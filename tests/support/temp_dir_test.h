#pragma once
// A fresh temporary folder per test, also made the program's data folder
// (VLMR_DATA_DIR) for the length of the test.
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace velmora::testing {

// Makes a new folder "vlmr-test-XXXXXX" under $TMPDIR (or /tmp) that the
// database server's account can enter, and returns its path.
std::string MakeTempDir();

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The test's own folder; removed after the test.
  const std::string& temp_dir() const { return dir_; }
  // A path inside temp_dir().
  std::string TempPath(const std::string& name) const;

 private:
  std::string dir_;
  std::optional<std::string> old_data_dir_;
  // The user's configuration folder points into the test's folder too, so
  // a start-with-the-system entry never lands in the real one.
  std::optional<std::string> old_config_home_;
};

}  // namespace velmora::testing
