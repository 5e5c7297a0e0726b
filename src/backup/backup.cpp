#include "backup/backup.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <mutex>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/cause.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/timefmt.h"
#include "platform/platform.h"

namespace velmora::backup {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "velmora_";
constexpr std::string_view kSuffix = ".dump";
constexpr auto kDumpLimit = std::chrono::seconds(600);
constexpr size_t kErrTail = 300;
constexpr std::string_view kTmpSuffix = ".tmp";
// Longer than a restore may take (reading and applying the dump).
constexpr auto kOldWorkAge = std::chrono::hours(1);
constexpr auto kPrivateFolder = fs::perms::owner_all;
constexpr auto kPrivateFile = fs::perms::owner_read | fs::perms::owner_write;

std::mutex g_pg_dump_mu;
std::string g_pg_dump;

// The temporary paths of dumps running now: a second dump into the same
// minute's file is refused rather than writing over the first.
std::mutex g_running_mu;
std::set<std::string> g_running;

class Running {
 public:
  explicit Running(std::string path) : path_(std::move(path)) {
    std::lock_guard lock(g_running_mu);
    taken_ = g_running.insert(path_).second;
  }
  ~Running() {
    if (!taken_) return;
    std::lock_guard lock(g_running_mu);
    g_running.erase(path_);
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  bool taken() const { return taken_; }

 private:
  std::string path_;
  bool taken_ = false;
};

std::tm LocalNow() { return LocalTm(std::chrono::system_clock::now()); }

std::string Stamp(const char* format) {
  std::tm tm = LocalNow();
  char buf[32];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

bool IsRegular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// "exit status 1", "signal: 9", or the context's reason.
std::string ExitText(const platform::ProcessResult& r) {
  if (r.timed_out) return ExplainCause(kDeadlineText);
  if (r.cancelled) return ExplainCause(kCanceledText);
  if (r.exit_code >= 0) return fmt::format("exit status {}", r.exit_code);
  if (r.term_signal != 0) return fmt::format("signal: {}", r.term_signal);
  return "exit status -1";
}

// The last `n` bytes, moved forward to a character boundary.
std::string Tail(const std::string& s, size_t n) {
  if (s.size() <= n) return s;
  size_t from = s.size() - n;
  while (from < s.size() && (static_cast<unsigned char>(s[from]) & 0xC0) == 0x80) ++from;
  return s.substr(from);
}

// libpq's keyword/value quoting: single quotes, with backslash and quote
// escaped.
std::string QuoteValue(std::string_view v) {
  std::string out = "'";
  for (char c : v) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace

void SetPgDumpPath(const std::string& path) {
  std::lock_guard lock(g_pg_dump_mu);
  g_pg_dump = path;
}

std::string FindPgDump() {
  {
    std::lock_guard lock(g_pg_dump_mu);
    if (!g_pg_dump.empty() && IsRegular(ToPath(g_pg_dump))) return g_pg_dump;
  }
  if (std::string p = platform::LookPath("pg_dump"); !p.empty()) return p;
#ifdef _WIN32
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it("C:\\Program Files\\PostgreSQL", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    fs::path exe = it->path() / "bin" / "pg_dump.exe";
    if (IsRegular(exe)) found.push_back(PathText(exe));
  }
  if (!found.empty()) return *std::max_element(found.begin(), found.end());
#endif
  return {};
}

Result<SplitDSN> StripPassword(const std::string& dsn) {
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(dsn.c_str(), &err);
  if (!opts) {
    std::string why = err ? Trim(err) : "không đọc được địa chỉ";
    if (err) PQfreemem(err);
    return Fail("DSN không hợp lệ: " + why);
  }
  SplitDSN out;
  for (PQconninfoOption* o = opts; o->keyword; ++o) {
    if (!o->val) continue;
    std::string_view key = o->keyword;
    if (key == "password") {
      out.password = o->val;
      continue;
    }
    if (!out.dsn.empty()) out.dsn += ' ';
    out.dsn += fmt::format("{}={}", key, QuoteValue(o->val));
  }
  PQconninfoFree(opts);
  return out;
}

namespace {

// One dump into `folder` under `name`, written aside and renamed when
// complete.
Result<std::string> dumpAs(const Context& ctx, const std::string& dsn, const std::string& folder,
                           const std::string& name) {
  std::string pg_dump = FindPgDump();
  if (pg_dump.empty()) {
    return Fail("không tìm thấy pg_dump (đi kèm PostgreSQL, thường ở C:\\Program Files\\PostgreSQL\\17\\bin)");
  }
  if (auto made = MakePrivateFolder(folder); !made) return Fail(made.error());
  std::error_code ec;

  std::string final_path = PathText(ToPath(folder) / ToPath(name));
  std::string tmp_path = final_path + std::string(kTmpSuffix);
  Running running(tmp_path);
  if (!running.taken()) {
    return Fail(fmt::format("đang có bản sao lưu khác ghi vào {} — chờ bản đó xong rồi thử lại", name));
  }

  auto split = StripPassword(dsn);
  if (!split) return Fail(split.error());
  // Made private before pg_dump writes into it: pg_dump truncates the file
  // and keeps its mode.
  {
    std::ofstream touch(ToPath(tmp_path), std::ios::binary | std::ios::trunc);
    if (!touch) return Fail(fmt::format("không tạo được {}: {}", tmp_path, ExplainSystemError(errno)));
  }
  fs::permissions(ToPath(tmp_path), kPrivateFile, fs::perm_options::replace, ec);
  platform::ProcessOptions opts;
  opts.program = pg_dump;
  opts.args = {"--format=custom", "--compress=6", "--no-owner", "--file=" + tmp_path, "--dbname=" + split->dsn};
  if (!split->password.empty()) opts.env = {{"PGPASSWORD", split->password}};
  opts.output_limit = 1 << 20;
  auto r = platform::RunProcess(ctx.WithTimeout(kDumpLimit), opts);
  if (!r || !r->ok()) {
    fs::remove(ToPath(tmp_path), ec);
    std::string why = r ? ExitText(*r) : r.error().message;
    std::string err = r ? Tail(Trim(r->err), kErrTail) : std::string();
    return Fail(fmt::format("pg_dump lỗi: {} {}", why, err));
  }
  fs::permissions(ToPath(tmp_path), kPrivateFile, fs::perm_options::replace, ec);
  fs::rename(ToPath(tmp_path), ToPath(final_path), ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(ToPath(tmp_path), ignored);
    return Fail(fmt::format("không đặt được bản sao lưu {} vào chỗ: {}", name, ExplainSystemError(ec)));
  }
  return final_path;
}

}  // namespace

Result<std::string> Run(const Context& ctx, const std::string& dsn, const std::string& folder, int keep) {
  auto path = dumpAs(ctx, dsn, folder, fmt::format("{}{}{}", kPrefix, Stamp("%Y-%m-%d_%H%M"), kSuffix));
  if (path) Prune(ctx, folder, keep);
  return path;
}

Result<std::string> RunTagged(const Context& ctx, const std::string& dsn, const std::string& folder,
                              std::string_view tag) {
  return dumpAs(ctx, dsn, folder, fmt::format("{}{}_{}{}", kPrefix, Stamp("%Y-%m-%d_%H%M%S"), tag, kSuffix));
}

std::vector<Info> List(const std::string& folder) {
  std::vector<Info> out;
  std::error_code ec;
  for (fs::directory_iterator it(ToPath(folder), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = PathText(it->path().filename());
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) continue;
    std::error_code e1, e2, e3;
    bool regular = fs::is_regular_file(it->path(), e1);
    auto size = fs::file_size(it->path(), e2);
    auto mtime = fs::last_write_time(it->path(), e3);
    if (e1 || e2 || e3 || !regular) continue;
    Info info{.Name = name,
              .Path = PathText(it->path()),
              .SizeMB = static_cast<double>(size) / 1048576.0,
              .ModTime = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
                  std::chrono::file_clock::to_sys(mtime))};
    out.push_back(std::move(info));
  }
  std::sort(out.begin(), out.end(), [](const Info& a, const Info& b) { return a.Name > b.Name; });
  return out;
}

void Prune(const Context& ctx, const std::string& folder, int keep) {
  if (keep < 1) return;
  std::vector<Info> all = List(folder);
  for (size_t i = static_cast<size_t>(keep); i < all.size(); ++i) {
    // A file the trash refuses stays; the next prune tries it again.
    (void)platform::MoveToTrash(ctx, all[i].Path);
  }
}

Result<void> MakePrivateFolder(const std::string& folder) {
  std::error_code ec;
  fs::create_directories(ToPath(folder), ec);
  if (ec) return Fail(fmt::format("không tạo được thư mục {}: {}", folder, ExplainSystemError(ec)));
  fs::permissions(ToPath(folder), kPrivateFolder, fs::perm_options::replace, ec);
  if (ec) return Fail(fmt::format("không đặt được quyền riêng cho thư mục {}: {}", folder, ExplainSystemError(ec)));
  return {};
}

Result<RestoreWork> RestoreWork::Make(const std::string& folder) {
  if (auto made = MakePrivateFolder(folder); !made) return std::unexpected(made.error());
  std::random_device rd;
  std::error_code ec;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path path = ToPath(folder) / ToPath(fmt::format("{}{:08x}", kRestoreWorkPrefix, rd()));
    // An existing folder is "not created": two restores never share one.
    if (fs::create_directory(path, ec)) {
      fs::permissions(path, kPrivateFolder, fs::perm_options::replace, ec);
      if (ec) {
        std::error_code ignored;
        fs::remove_all(path, ignored);
        return Fail(fmt::format("không đặt được quyền riêng cho thư mục {}: {}", PathText(path),
                                ExplainSystemError(ec)));
      }
      return RestoreWork(PathText(path));
    }
    if (ec) return Fail(fmt::format("không tạo được thư mục tạm trong {}: {}", folder, ExplainSystemError(ec)));
  }
  return Fail("không tạo được thư mục tạm trong " + folder);
}

RestoreWork::~RestoreWork() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(ToPath(path_), ec);
}

int Tidy(const std::string& folder, const std::string& old_temp) {
  int removed = 0;
  std::error_code ec;
  auto restore_work = [](const fs::directory_entry& e, const std::string& name) {
    std::error_code ignored;
    return name.starts_with(kRestoreWorkPrefix) && e.is_directory(ignored) && !e.is_symlink(ignored);
  };
  if (!old_temp.empty()) {
    // The shared temporary folder may hold the work of a restore another
    // program is running: only what is older than any restore can last.
    const auto stale = fs::file_time_type::clock::now() - kOldWorkAge;
    for (fs::directory_iterator it(ToPath(old_temp), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code e;
      if (!restore_work(*it, PathText(it->path().filename()))) continue;
      auto mtime = fs::last_write_time(it->path(), e);
      if (e || mtime > stale) continue;
      if (fs::remove_all(it->path(), e) > 0 && !e) ++removed;
    }
  }
  ec.clear();
  if (!fs::is_directory(ToPath(folder), ec)) return removed;
  fs::permissions(ToPath(folder), kPrivateFolder, fs::perm_options::replace, ec);
  for (fs::directory_iterator it(ToPath(folder), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = PathText(it->path().filename());
    std::error_code e;
    if (restore_work(*it, name)) {
      if (fs::remove_all(it->path(), e) > 0 && !e) ++removed;
      continue;
    }
    if (!name.starts_with(kPrefix) || it->is_symlink(e) || !it->is_regular_file(e)) continue;
    if (name.ends_with(std::string(kSuffix) + std::string(kTmpSuffix))) {
      if (fs::remove(it->path(), e)) ++removed;
    } else if (name.ends_with(kSuffix)) {
      fs::permissions(it->path(), kPrivateFile, fs::perm_options::replace, e);
    }
  }
  return removed;
}

bool HasToday(const std::string& folder) {
  std::string today = fmt::format("{}{}", kPrefix, Stamp("%Y-%m-%d"));
  for (const Info& i : List(folder)) {
    if (i.Name.starts_with(today)) return true;
  }
  return false;
}

}  // namespace velmora::backup
