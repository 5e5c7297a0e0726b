// Restoring a dump: pg_restore reads the whole file into a SQL script
// first (a damaged file fails there, before the database is touched), then
// psql runs the script in one transaction.
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "backup/backup.h"
#include "base/path.h"
#include "base/strings.h"
#include "platform/platform.h"

namespace velmora::backup {
namespace {

namespace fs = std::filesystem;

constexpr auto kReadLimit = std::chrono::seconds(600);
constexpr auto kApplyLimit = std::chrono::seconds(1800);
constexpr size_t kErrTail = 300;

// Emptied first, so tables and columns the dump does not know (added by a
// newer schema) are gone before the dump's own come back, and the
// migrations then add them again from the dump's recorded version.
constexpr std::string_view kEmptySchema = "DROP SCHEMA IF EXISTS public CASCADE; CREATE SCHEMA public;";

std::string ExeName(std::string_view name) {
#ifdef _WIN32
  return std::string(name) + ".exe";
#else
  return std::string(name);
#endif
}

// Why a run failed: its own error output (the last bytes, from a character
// boundary) or how it ended.
std::string Why(const Result<platform::ProcessResult>& r) {
  if (!r) return r.error().message;
  if (r->timed_out) return "context deadline exceeded";
  if (r->cancelled) return "context canceled";
  std::string err = Trim(r->err);
  if (err.size() > kErrTail) {
    size_t from = err.size() - kErrTail;
    while (from < err.size() && (static_cast<unsigned char>(err[from]) & 0xC0) == 0x80) ++from;
    err = err.substr(from);
  }
  if (!err.empty()) return err;
  return fmt::format("exit status {}", r->exit_code);
}

Result<std::string> Need(std::string_view name) {
  std::string path = FindClientTool(name);
  if (path.empty()) {
    return Fail(fmt::format("không tìm thấy {} (đi kèm PostgreSQL, cùng thư mục với pg_dump)", name));
  }
  return path;
}

}  // namespace

std::string FindClientTool(std::string_view name) {
  // Beside the pg_dump that made the dumps: the same installation reads
  // its own format.
  if (std::string pg_dump = FindPgDump(); !pg_dump.empty()) {
    fs::path sibling = ToPath(pg_dump).parent_path() / ToPath(ExeName(name));
    std::error_code ec;
    if (fs::is_regular_file(sibling, ec)) return PathText(sibling);
  }
  return platform::LookPath(std::string(name));
}

Result<void> PrepareRestore(const Context& ctx, const std::string& dump, const std::string& script) {
  auto pg_restore = Need("pg_restore");
  if (!pg_restore) return Fail(pg_restore.error());
  platform::ProcessOptions opts;
  opts.program = *pg_restore;
  opts.output_limit = 1 << 20;
  // The table of contents first: a file that is no dump at all is refused
  // at once.
  opts.args = {"--list", dump};
  auto listed = platform::RunProcess(ctx.WithTimeout(kReadLimit), opts);
  if (!listed || !listed->ok()) return Fail("không đọc được bản sao lưu: " + Why(listed));
  opts.args = {"--clean", "--if-exists", "--no-owner", "--exit-on-error", "--file=" + script, dump};
  auto read = platform::RunProcess(ctx.WithTimeout(kReadLimit), opts);
  if (!read || !read->ok()) {
    std::error_code ec;
    fs::remove(ToPath(script), ec);
    return Fail("không đọc được bản sao lưu: " + Why(read));
  }
  return {};
}

Result<void> ApplyRestore(const Context& ctx, const std::string& dsn, const std::string& script) {
  auto psql = Need("psql");
  if (!psql) return Fail(psql.error());
  auto split = StripPassword(dsn);
  if (!split) return Fail(split.error());
  platform::ProcessOptions opts;
  opts.program = *psql;
  opts.args = {"--no-psqlrc", "--quiet", "--single-transaction", "--set=ON_ERROR_STOP=1",
               "--dbname=" + split->dsn, "--command=" + std::string(kEmptySchema), "--file=" + script};
  if (!split->password.empty()) opts.env = {{"PGPASSWORD", split->password}};
  opts.output_limit = 1 << 20;
  auto r = platform::RunProcess(ctx.WithTimeout(kApplyLimit), opts);
  if (!r || !r->ok()) return Fail("psql lỗi: " + Why(r));
  return {};
}

}  // namespace velmora::backup
