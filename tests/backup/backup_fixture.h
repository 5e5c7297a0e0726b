#pragma once
// The backup tests' folder, the private cluster's pg_dump, and stand-ins for
// pg_dump and psql where a failure or the child's command line is the
// point.
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "backup/backup.h"
#include "base/path.h"
#include "support/database_test.h"
#include "support/helpers.h"
#include "support/locations.h"
#include "support/pg_cluster.h"
#include "support/scoped_env.h"

namespace velmora::backup {

namespace fs = std::filesystem;
using velmora::testing::ReadFile;

using velmora::testing::ScopedEnv;

inline std::string Today() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

inline std::vector<std::string> Names(const std::vector<Info>& list) {
  std::vector<std::string> out;
  for (const auto& i : list) out.push_back(i.Name);
  return out;
}

#ifndef _WIN32
// The permission bits of a file or folder (0 when it cannot be read).
inline unsigned Mode(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}
#endif

// What a stand-in pg_dump or psql does once it has recorded its call.
struct PgOrders {
  std::string write;  // written to the file of its --file= argument
  std::string err;    // one line on standard error
  int sleep = 0;      // seconds before it ends
  int exit = 0;
};

class BackupTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    folder_ = TempPath("SAO_LUU");
    trash_env_ = std::make_unique<ScopedEnv>("XDG_DATA_HOME", TempPath("xdg"));
    SetPgDumpPath(testing::SharedCluster().Tool("pg_dump"));
  }
  void TearDown() override {
    SetPgDumpPath("");
    trash_env_.reset();
    DatabaseTest::TearDown();
  }

  // A stand-in for pg_dump (or psql, by `name`) at <dir>/<name>, by
  // default in a folder of its own: it records its arguments (one a line)
  // in <dir>/args and PGPASSWORD ("<unset>" without one) in
  // <dir>/pgpassword, then follows `orders`. A shell script on Linux, a
  // copy of the Windows stand-in program on Windows.
  std::string FakePgTool(const PgOrders& orders, const std::string& name = "pg_dump",
                         const std::string& dir_name = "fakepg") {
    const std::string dir = TempPath(dir_name);
    fs::create_directories(ToPath(dir));
    const std::string path = testing::JoinNative(dir, testing::ToolFile(name));
#ifdef _WIN32
    testing::InstallFakeTool(ToPath(path), "");
    std::string line = "exit=" + std::to_string(orders.exit) + " sleep=" + std::to_string(orders.sleep);
    if (!orders.write.empty()) line += " write='" + orders.write + "'";
    if (!orders.err.empty()) line += " err='" + orders.err + "'";
    testing::WriteFile(ToPath(dir) / "control", line + "\n");
#else
    std::ofstream f(path);
    f << "#!/bin/sh\n"
      << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << dir << "/args'\n"
      << "printf '%s' \"${PGPASSWORD-<unset>}\" > '" << dir << "/pgpassword'\n"
      << "for a in \"$@\"; do case \"$a\" in --file=*) out=\"${a#--file=}\";; esac; done\n";
    if (!orders.write.empty()) f << "printf '%s' '" << orders.write << "' > \"$out\"\n";
    if (!orders.err.empty()) f << "echo '" << orders.err << "' >&2\n";
    if (orders.sleep > 0) f << "sleep " << orders.sleep << "\n";
    f << "exit " << orders.exit << "\n";
    f.close();
    fs::permissions(path, fs::perms::owner_all);
#endif
    return path;
  }
  // The arguments the stand-in in `dir_name` was last started with.
  std::vector<std::string> FakeArgs(const std::string& dir_name = "fakepg") const {
    std::vector<std::string> out;
    std::ifstream in(ToPath(TempPath(dir_name)) / "args");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::string FakePassword(const std::string& dir_name = "fakepg") const {
    return ReadFile(ToPath(TempPath(dir_name)) / "pgpassword");
  }
  void Touch(const std::string& name, const std::string& content = "dump") {
    fs::create_directories(folder_);
    std::ofstream(fs::path(folder_) / name) << content;
  }

  std::string folder_;
  std::unique_ptr<ScopedEnv> trash_env_;
};

}  // namespace velmora::backup
