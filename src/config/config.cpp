#include "config/config.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "base/cause.h"
#include "base/path.h"
#include "platform/platform.h"

namespace velmora::config {
namespace fs = std::filesystem;

namespace {

constexpr const char* kMarker = "velmora-project.json";

std::string Join(const std::string& a, const char* b) { return PathText(ToPath(a) / b); }

std::string EnvOr(const char* name) { return EnvText(name).value_or(std::string()); }

// The legacy copy runs once per process, at the first Load.
std::mutex g_legacy_mu;
bool g_legacy_done = false;

// Copies src to dst only when dst does not exist yet; a failed copy leaves
// no partial destination behind.
void CopyIfMissing(const fs::path& src, const fs::path& dst) {
  std::error_code ec;
  if (fs::exists(dst, ec) || !fs::is_regular_file(src, ec)) return;
  std::ifstream in(src, std::ios::binary);
  if (!in) return;
  // Create exclusively so an existing file is never overwritten.
  FILE* f = OpenFile(dst, "wbx");
  if (!f) return;
  fs::permissions(dst, fs::perms::owner_read | fs::perms::owner_write, ec);
  char buf[8192];
  bool ok = true;
  while (in) {
    in.read(buf, sizeof buf);
    auto n = in.gcount();
    if (n > 0 && std::fwrite(buf, 1, static_cast<size_t>(n), f) != static_cast<size_t>(n)) {
      ok = false;
      break;
    }
  }
  if (in.bad()) ok = false;
  if (std::fclose(f) != 0) ok = false;
  if (!ok) fs::remove(dst, ec);
}

void MigrateLegacy() {
  std::string base = EnvOr("APPDATA");
  if (base.empty()) base = platform::RoamingConfigDir();
  if (base.empty()) return;
  fs::path legacy = ToPath(base) / "Velmora";
  fs::path cfg_dir = ToPath(Dir());
  if (legacy.lexically_normal() == cfg_dir.lexically_normal()) return;
  (void)EnsureDirs();
  for (const char* name : {"config.json", "tikhub.key"}) CopyIfMissing(legacy / name, cfg_dir / name);
}

}  // namespace

std::string DevRoot() {
  std::string exe = platform::ExecutablePath();
  if (exe.empty()) return {};
  fs::path dir = ToPath(exe).parent_path();
  for (int i = 0; i < 4 && !dir.empty(); ++i) {
    std::error_code ec;
    if (fs::is_regular_file(dir / kMarker, ec)) return PathText(dir);
    if (dir == dir.root_path()) break;
    dir = dir.parent_path();
  }
  return {};
}

std::string DataDir() {
  if (std::string v = EnvOr("VLMR_DATA_DIR"); !v.empty()) return v;
  if (std::string root = DevRoot(); !root.empty()) return Join(root, "DU_LIEU");
  std::string base = EnvOr("LOCALAPPDATA");
  if (base.empty()) base = platform::LocalAppDataDir();
  if (base.empty()) base = platform::UserCacheDir();
  return PathText(ToPath(base) / "Velmora" / "DU_LIEU");
}

std::string Dir() { return Join(DataDir(), "CAU_HINH"); }
std::string BackupDir() { return Join(DataDir(), "SAO_LUU"); }
std::string ExportDir() { return Join(DataDir(), "XUAT_FILE"); }
std::string LogDir() { return Join(DataDir(), "NHAT_KY"); }
std::string PGDir() { return Join(DataDir(), "POSTGRES"); }
std::string ToolsDir() { return Join(DataDir(), "CONG_CU"); }

Result<void> EnsureDirs() {
  for (const std::string& d : {Dir(), BackupDir(), ExportDir(), LogDir(), ToolsDir()}) {
    std::error_code ec;
    fs::create_directories(ToPath(d), ec);
    if (ec) return Fail(fmt::format("không tạo được thư mục {}: {}", d, ExplainSystemError(ec)));
    // The backups hold the whole database, the bot token included: that
    // folder is the user's alone.
    const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(ToPath(d), d == BackupDir() ? fs::perms::owner_all : open, ec);
  }
  return {};
}

LoadResult Load() {
  {
    std::lock_guard lock(g_legacy_mu);
    if (!g_legacy_done) {
      g_legacy_done = true;
      MigrateLegacy();
    }
  }
  LoadResult out;
  fs::path file = ToPath(Dir()) / "config.json";
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::error_code ec;
    if (!fs::exists(file, ec) && !ec) return out;
    out.error = Error(fmt::format("không đọc được file {}", PathText(file)));
    return out;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  try {
    auto j = nlohmann::json::parse(ss.str());
    if (!j.is_object()) throw std::runtime_error("config.json phải là một đối tượng JSON");
    if (auto it = j.find("dsn"); it != j.end() && !it->is_null()) out.config.DSN = it->get<std::string>();
  } catch (const std::exception& e) {
    out.error = Error(fmt::format("file cấu hình {} hỏng: {}", PathText(file), ExplainJsonError(e.what())));
  }
  return out;
}

Result<void> Config::Save() const {
  std::error_code ec;
  fs::path dir = ToPath(Dir());
  fs::create_directories(dir, ec);
  if (ec) return Fail(fmt::format("không tạo được thư mục {}: {}", PathText(dir), ExplainSystemError(ec)));
  fs::permissions(dir, fs::perms::owner_all, ec);
  nlohmann::json j = {{"dsn", DSN}};
  std::string text = j.dump(2);
  fs::path file = dir / "config.json";
  fs::path tmp = dir / "config.json.tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return Fail(fmt::format("không tạo được file {}: {}", PathText(tmp), ExplainErrno(errno)));
    fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write, ec);
    out << text;
    out.flush();
    if (!out) {
      out.close();
      fs::remove(tmp, ec);
      return Fail(fmt::format("không ghi được file {}: {}", PathText(tmp), ExplainErrno(errno)));
    }
  }
  fs::rename(tmp, file, ec);
  if (ec) {
    std::error_code ec2;
    fs::remove(tmp, ec2);
    return Fail(fmt::format("không ghi được file {}: {}", PathText(file), ExplainSystemError(ec)));
  }
  return {};
}

std::string MaskDSN(const std::string& dsn) {
  static const RE2 kUrlPassword("^([a-z]+://[^:/@]+):[^@]*@");
  // The key=value form and a URL's query can carry the password too.
  static const RE2 kKeyPassword(R"((^|[\s?&])password\s*=\s*('(?:[^'\\]|\\.)*'|[^\s&]*))");
  std::string out = dsn;
  RE2::Replace(&out, kUrlPassword, "\\1:***@");
  RE2::GlobalReplace(&out, kKeyPassword, "\\1password=***");
  return out;
}

void ResetLegacyMigrationForTest() {
  std::lock_guard lock(g_legacy_mu);
  g_legacy_done = false;
}

}  // namespace velmora::config
