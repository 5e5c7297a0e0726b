#include "support/temp_dir_test.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/path.h"
#include "platform/platform.h"

namespace velmora::testing {

namespace fs = std::filesystem;

std::string MakeTempDir() {
#ifdef _WIN32
  std::error_code ec;
  std::string base = PathText(fs::temp_directory_path(ec));
#else
  std::string base = "/tmp";
  if (const char* t = std::getenv("TMPDIR"); t && *t) base = t;
  // As root the database server runs as `postgres`, which must be able to
  // reach a cluster made inside the folder.
  if (platform::IsPrivileged() && !platform::UserCanTraverse("postgres", base)) base = "/tmp";
#endif
  std::string templ = PathText(ToPath(base) / "vlmr-test-XXXXXX");
  if (!platform::MakeTempDir(templ)) {
    ADD_FAILURE() << "mkdtemp " << templ << " failed";
    return {};
  }
#ifndef _WIN32
  chmod(templ.c_str(), 0755);
#endif
  return templ;
}

void TempDirTest::SetUp() {
  dir_ = MakeTempDir();
  ASSERT_FALSE(dir_.empty());
  if (const char* old = std::getenv("VLMR_DATA_DIR")) old_data_dir_ = old;
  setenv("VLMR_DATA_DIR", dir_.c_str(), 1);
  if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_config_home_ = old;
  setenv("XDG_CONFIG_HOME", PathText(ToPath(dir_) / "xdg-config").c_str(), 1);
}

void TempDirTest::TearDown() {
  if (old_data_dir_) {
    setenv("VLMR_DATA_DIR", old_data_dir_->c_str(), 1);
  } else {
    unsetenv("VLMR_DATA_DIR");
  }
  old_data_dir_.reset();
  if (old_config_home_) {
    setenv("XDG_CONFIG_HOME", old_config_home_->c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
  old_config_home_.reset();
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(ToPath(dir_), ec);
  }
}

std::string TempDirTest::TempPath(const std::string& name) const { return PathText(ToPath(dir_) / ToPath(name)); }

}  // namespace velmora::testing
