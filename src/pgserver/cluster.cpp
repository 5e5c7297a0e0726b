// The cluster's folders on disk: where the root goes, the password file and
// the run folders of earlier starts.
#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "base/path.h"
#include "base/strings.h"
#include "pgserver/internal.h"
#include "platform/platform.h"
#include "base/cause.h"

namespace velmora::pgserver {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRootFile = "cluster-root.txt";
constexpr const char* kSecretFile = "secret";
constexpr size_t kMinSecret = 16;  // shorter texts count as no password at all
constexpr const char* kRunPrefix = "run-";

bool isAscii(const std::string& s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 128; });
}

std::string errnoText(int err) { return ExplainErrno(err); }

// Writes `text` to `path` with permission bits 0600, replacing it whole.
Result<void> writePrivate(const fs::path& path, const std::string& text) {
  fs::path tmp = path;
  tmp += ".tmp";
#ifdef _WIN32
  // Permission bits mean nothing here: the file stays in the user's own
  // folder. Replaced in place of rename, which refuses an existing target.
  int fd = _wopen(tmp.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_NOINHERIT | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return Fail(fmt::format("không ghi được {}: {}", PathText(path), errnoText(errno)));
  bool ok = _write(fd, text.data(), static_cast<unsigned>(text.size())) == static_cast<int>(text.size()) &&
            _commit(fd) == 0;
  int err = errno;
  _close(fd);
  std::error_code ec;
  if (ok) fs::rename(tmp, path, ec);
  if (!ok || ec) {
    if (ok) err = ec.value();
    fs::remove(tmp, ec);
    return Fail(fmt::format("không ghi được {}: {}", PathText(path), errnoText(err)));
  }
  return {};
#else
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(fmt::format("không ghi được {}: {}", PathText(path), errnoText(errno)));
  fchmod(fd, 0600);
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
  int err = errno;
  close(fd);
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    if (ok) err = errno;
    unlink(tmp.c_str());
    return Fail(fmt::format("không ghi được {}: {}", PathText(path), errnoText(err)));
  }
  return {};
#endif
}

bool canReach(const std::string& user, const std::string& root) {
  if (user.empty()) return true;
  // The root itself is handed to the user; everything above must let it in.
  return platform::UserCanTraverse(user, PathText(ToPath(root).parent_path()));
}

}  // namespace

std::string readText(const std::string& path) {
  std::ifstream in(ToPath(path), std::ios::binary);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Result<void> makeDirs(const std::string& path_text, unsigned mode, unsigned parent_mode) {
  fs::path path = ToPath(path_text);
  std::error_code ec;
  if (fs::is_directory(path, ec)) return {};
  if (path.has_parent_path() && path.parent_path() != path) {
    if (auto r = makeDirs(PathText(path.parent_path()), parent_mode, parent_mode); !r) return r;
  }
#ifdef _WIN32
  (void)mode;  // folders inherit the user's own rights
  if (_wmkdir(path.c_str()) != 0) {
#else
  if (mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
#endif
    if (errno == EEXIST && fs::is_directory(path, ec)) return {};
    return Fail(fmt::format("không tạo được thư mục {}: {}", PathText(path), errnoText(errno)));
  }
#ifndef _WIN32
  // mkdir's mode passes through the umask; the folder gets exactly `mode`.
  chmod(path.c_str(), static_cast<mode_t>(mode));
#endif
  return {};
}

std::optional<std::string> asciiPath(const std::string& path) {
  if (isAscii(path)) return path;
  std::optional<std::string> shortened = platform::ShortPathName(path);
  if (shortened && isAscii(*shortened)) return shortened;
  return std::nullopt;
}

std::string fallbackRoot() {
  std::string base = platform::ProgramDataDir();
#ifdef _WIN32
  if (base.empty()) base = "C:\\ProgramData";
  return PathText(ToPath(base) / "Velmora" / "POSTGRES");
#else
  if (base.empty()) base = "/var/lib";
  return PathText(ToPath(base) / "velmora" / "POSTGRES");
#endif
}

Result<std::string> clusterRoot(const std::string& data_root, const std::string& fallback,
                                const std::string& server_user) {
  fs::path root_file = ToPath(data_root) / kRootFile;
  std::string recorded = readText(PathText(root_file));
  recorded = Trim(recorded.substr(0, recorded.find('\n')));
  if (!recorded.empty()) return recorded;

  // Folders made above DataRoot must let the server's account through.
  if (auto r = makeDirs(data_root, 0700, server_user.empty() ? 0700 : 0755); !r) return Fail(r.error());
  std::optional<std::string> ascii = asciiPath(data_root);
  if (ascii && canReach(server_user, *ascii)) return *ascii;

  // Either PostgreSQL cannot use the path or the server's account cannot
  // reach it (a data folder under /root): the cluster lives in a
  // machine-wide folder instead, remembered for later starts.
  std::string why_fail, none_found;
  if (!ascii) {
    why_fail = fmt::format("thư mục dữ liệu {} có ký tự ngoài ASCII và không tạo được chỗ thay thế {}: ",
                           data_root, fallback);
    none_found = fmt::format("không tìm được thư mục thuần ASCII cho Postgres (đã thử {} và {})",
                             data_root, fallback);
  } else {
    why_fail = fmt::format("người dùng {} không vào được thư mục dữ liệu {} và không tạo được chỗ thay thế {}: ",
                           server_user, data_root, fallback);
    none_found = fmt::format("không tìm được thư mục mà người dùng {} vào được cho Postgres (đã thử {} và {})",
                             server_user, data_root, fallback);
  }
  // The parents must stay open to the server's account; only the root
  // itself is private.
  if (auto r = makeDirs(fallback, 0700, 0755); !r) return Fail(Wrap(why_fail, r.error()));
  std::optional<std::string> fallback_ascii = asciiPath(fallback);
  if (!fallback_ascii || !canReach(server_user, *fallback_ascii)) return Fail(none_found);
  if (auto r = writePrivate(root_file, *fallback_ascii + "\n"); !r) return Fail(r.error());
  return *fallback_ascii;
}

Result<std::string> loadOrCreateSecret(const std::string& data_root, const std::string& data_dir) {
  fs::path secret_file = ToPath(data_root) / kSecretFile;
  std::string secret = Trim(readText(PathText(secret_file)));
  if (secret.size() >= kMinSecret) return secret;

  std::error_code ec;
  if (fs::exists(ToPath(data_dir) / "PG_VERSION", ec)) {
    return Fail(fmt::format(
        "mất file {} nên không mở được dữ liệu cũ — khôi phục từ bản sao lưu (DU_LIEU\\SAO_LUU) "
        "hoặc đổi tên thư mục {} để tạo mới",
        PathText(secret_file), data_dir));
  }
  unsigned char bytes[24];
  if (!platform::RandomBytes(bytes)) return Fail("không tạo được mật khẩu ngẫu nhiên cho Postgres");
  std::string hex;
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  if (auto r = makeDirs(data_root, 0700, 0700); !r) return Fail(r.error());
  if (auto r = writePrivate(secret_file, hex + "\n"); !r) return Fail(r.error());
  return hex;
}

bool isRunDirName(const std::string& name) {
  return name.size() > std::strlen(kRunPrefix) && name.starts_with(kRunPrefix);
}

void pruneWork(const std::string& work_dir, int keep) {
  std::vector<std::pair<fs::file_time_type, fs::path>> runs;
  std::error_code ec;
  for (fs::directory_iterator it(ToPath(work_dir), ec), end; !ec && it != end; it.increment(ec)) {
    if (!isRunDirName(PathText(it->path().filename()))) continue;
    std::error_code tec;
    fs::file_time_type t = fs::last_write_time(it->path(), tec);
    if (tec) t = fs::file_time_type::min();
    runs.emplace_back(t, it->path());
  }
  std::stable_sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (size_t i = static_cast<size_t>(std::max(keep, 0)); i < runs.size(); ++i) {
    std::error_code rec;
    fs::remove_all(runs[i].second, rec);
  }
}

Result<std::string> newRunDir(const std::string& work_dir) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  std::string templ = PathText(ToPath(work_dir) / ToPath(std::string(kRunPrefix) + stamp + "-XXXXXX"));
  if (!platform::MakeTempDir(templ)) {
    return Fail(fmt::format("không tạo được thư mục chạy trong {}: {}", work_dir, errnoText(errno)));
  }
  return templ;
}

}  // namespace velmora::pgserver
