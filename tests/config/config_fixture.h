#pragma once
// The configuration tests' data folder (the test's own) and legacy folder
// (APPDATA pointed into it), the legacy copy run afresh for each test.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "config/config.h"
#include "support/temp_dir_test.h"
#include "support/scoped_env.h"

namespace velmora::config {

// Sets an environment variable for one scope.
using velmora::testing::ScopedEnv;

class ConfigTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Each test gets its own legacy folder, and the once-per-process copy
    // runs again.
    legacy_root_ = std::filesystem::path(temp_dir()) / "roaming";
    appdata_.emplace("APPDATA", legacy_root_.string());
    ResetLegacyMigrationForTest();
  }
  void TearDown() override {
    appdata_.reset();
    TempDirTest::TearDown();
  }
  std::filesystem::path legacy_root_;
  std::optional<ScopedEnv> appdata_;
};

}  // namespace velmora::config
