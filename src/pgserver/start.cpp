// Starting the private server: folders, password, first-time cluster
// creation, the supervised server process and its database.
#include <fcntl.h>
#include <stdlib.h>
#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
// The descriptors below must not leak into the server's processes.
#define O_CLOEXEC O_NOINHERIT
#else
#include <pwd.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <libpq-fe.h>

#include "base/path.h"
#include "base/strings.h"
#include "pgserver/internal.h"
#include "pgserver/pgserver.h"
#include "platform/platform.h"
#include "base/cause.h"

namespace velmora::pgserver {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kStartLimit = 120s;
constexpr int kPortAttempts = 3;
constexpr size_t kTailInError = 4096;
// PostgreSQL refuses to run as root; a root program runs it as this
// system account, which it never creates.
constexpr const char* kServerAccount = "postgres";
constexpr const char* kDatabase = "velmora";
constexpr const char* kUser = "velmora";

#ifdef _WIN32
constexpr const char* kExe = ".exe";
#else
constexpr const char* kExe = "";
#endif

Result<void> giveTo(const std::string& path, const std::string& user, bool recursive) {
  if (user.empty()) return {};
  return platform::ChownToUser(path, user, recursive);
}

Result<void> checkProgram(const std::string& path) {
  std::error_code ec;
  fs::file_status st = fs::status(ToPath(path), ec);
  if (!fs::exists(st)) return Fail(fmt::format("thiếu {}", path));
  if (!fs::is_regular_file(st)) return Fail(fmt::format("không phải file: {}", path));
  return {};
}

// The password file for initdb: inside the cluster root, readable only by
// the server's account, gone as soon as initdb has read it.
class PasswordFile {
 public:
  static Result<PasswordFile> Create(const std::string& dir, const std::string& secret, const std::string& user) {
    std::string path = PathText(ToPath(dir) / ".pwfile-XXXXXX");
#ifdef _WIN32
    // mkstemp's descriptor would be inheritable; nothing but initdb (which
    // gets the path) may see the file.
    int fd = -1;
    if (_mktemp_s(path.data(), path.size() + 1) == 0) {
      fd = _wopen(ToPath(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_NOINHERIT | _O_BINARY,
                  _S_IREAD | _S_IWRITE);
    }
#else
    int fd = mkstemp(path.data());
#endif
    if (fd < 0) return Fail(fmt::format("không tạo được file mật khẩu tạm trong {}", dir));
    PasswordFile f;
    f.path_ = path;
    std::string line = secret + "\n";
    bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    if (!ok) return Fail(fmt::format("không ghi được {}", path));
    if (auto r = giveTo(path, user, false); !r) return Fail(r.error());
    return f;
  }
  PasswordFile() = default;
  PasswordFile(PasswordFile&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  PasswordFile& operator=(PasswordFile&&) = delete;
  ~PasswordFile() {
    std::error_code ec;
    if (!path_.empty()) fs::remove(ToPath(path_), ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

Result<void> initCluster(const Context& ctx, const std::string& bin_dir, const std::string& root,
                         const std::string& data_dir, const std::string& secret, const std::string& user) {
  auto pwfile = PasswordFile::Create(root, secret, user);
  if (!pwfile) return Fail(pwfile.error());
  platform::ProcessOptions p;
  p.program = PathText(ToPath(bin_dir) / (std::string("initdb") + kExe));
  p.args = {"-D", data_dir,         "-U",       kUser,   "--pwfile=" + pwfile->path(), "--auth=scram-sha-256",
            "--locale=C", "-E", "UTF8", "--no-instructions"};
  p.work_dir = root;
  p.run_as_user = user;
  p.output_limit = 1 << 20;
  auto r = platform::RunProcess(ctx, p);
  if (!r) return Fail(r.error());
  if (r->ok()) return {};
  if (r->timed_out || r->cancelled) return Fail(ctx.Err());
  std::string out = redact(Trim(r->err + "\n" + r->out), secret);
  if (out.size() > kTailInError) out.erase(0, out.size() - kTailInError);
  return Fail(fmt::format("initdb lỗi (mã {}):\n{}", r->exit_code, out));
}

// Creates the program's database on a new cluster (or one whose first
// start ended before it was made).
Result<void> ensureDatabase(uint32_t port, const std::string& secret) {
  std::string port_text = std::to_string(port);
  const char* keys[] = {"host", "port", "user", "password", "dbname", "sslmode", "connect_timeout", nullptr};
  const char* values[] = {"127.0.0.1", port_text.c_str(), kUser, secret.c_str(), "postgres", "disable", "10",
                          nullptr};
  PGconn* conn = PQconnectdbParams(keys, values, 0);
  auto close_conn = [&] { PQfinish(conn); };
  if (PQstatus(conn) != CONNECTION_OK) {
    std::string msg = Trim(PQerrorMessage(conn));
    close_conn();
    return Fail(fmt::format("không kết nối được Postgres vừa mở: {}", msg));
  }
  const char* params[] = {kDatabase};
  PGresult* res = PQexecParams(conn, "SELECT 1 FROM pg_database WHERE datname = $1", 1, nullptr, params,
                               nullptr, nullptr, 0);
  bool exists = PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) > 0;
  PQclear(res);
  if (!exists) {
    char* ident = PQescapeIdentifier(conn, kDatabase, std::char_traits<char>::length(kDatabase));
    std::string sql = std::string("CREATE DATABASE ") + (ident ? ident : "\"velmora\"");
    if (ident) PQfreemem(ident);
    res = PQexec(conn, sql.c_str());
    if (PQresultStatus(res) != PGRES_COMMAND_OK) {
      const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
      std::string code = state ? state : "";
      std::string msg = Trim(PQresultErrorMessage(res));
      PQclear(res);
      close_conn();
      if (code == "42P04") return {};  // made meanwhile
      return Fail(fmt::format("không tạo được cơ sở dữ liệu {}: {}", kDatabase, msg), code);
    }
    PQclear(res);
  }
  close_conn();
  return {};
}

struct Launch {
  std::unique_ptr<platform::Child> child;
  uint32_t port = 0;
};

struct Plan {
  std::string supervisor;
  std::string bin_dir;
  std::string root;
  std::string data_dir;
  std::string log_file;
  std::string copy_file;
  std::string user;
  std::string secret;
};

// Whether postmaster.pid shows a server on `port` that accepts connections
// (its status line, written since PostgreSQL 10).
bool serverSaysReady(const std::string& data_dir, uint32_t port) {
  std::string text = readText(PathText(ToPath(data_dir) / "postmaster.pid"));
  std::vector<std::string> lines;
  for (size_t from = 0; from < text.size();) {
    size_t nl = text.find('\n', from);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(Trim(std::string_view(text).substr(from, nl - from)));
    from = nl + 1;
  }
  if (lines.size() < 4 || lines[3] != std::to_string(port)) return false;
  return lines.size() < 8 || lines[7] == "ready";
}

// Starts the supervised server on a fresh port and waits until it answers.
Result<Launch> launchOnce(const Context& ctx, const Plan& plan, bool& port_taken) {
  port_taken = false;
  auto port = pickFreePort();
  if (!port) return Fail(port.error());
  platform::SpawnOptions s;
  s.program = plan.supervisor;
  if (!plan.copy_file.empty()) s.args = {"--copy", plan.copy_file};
  const std::string postgres = PathText(ToPath(plan.bin_dir) / (std::string("postgres") + kExe));
  for (std::string a : {std::string("--"), postgres, std::string("-D"), plan.data_dir, std::string("-p"),
                        std::to_string(*port)}) {
    s.args.push_back(std::move(a));
  }
  // Loopback only, and no Unix socket, so the server never meets another
  // cluster on this machine. The write-ahead log's buffers hold what a deep
  // scan writes in a fraction of a second (tens of megabytes a second):
  // at the default, 1/32 of the shared buffers (2 MB), the scan's own
  // connection had to write them out itself while storing, instead of the
  // log writer beside it.
  for (const char* setting : {"listen_addresses=127.0.0.1", "unix_socket_directories=", "max_connections=30",
                              "shared_buffers=64MB", "wal_buffers=16MB", "log_min_messages=warning",
                              "logging_collector=off"}) {
    s.args.push_back("-c");
    s.args.push_back(setting);
  }
  s.work_dir = plan.root;
  s.run_as_user = plan.user;
  s.log_file = plan.log_file;
  s.lifeline = true;
  auto child = platform::Spawn(s);
  if (!child) return Fail(child.error());

  std::string port_text = std::to_string(*port);
  const char* keys[] = {"host", "port", "user", "dbname", "sslmode", "connect_timeout", nullptr};
  const char* values[] = {"127.0.0.1", port_text.c_str(), kUser, "postgres", "disable", "2", nullptr};
  for (int round = 0;; ++round) {
    if ((*child)->Wait(0ms)) {
      std::string tail = redactedTail(plan.log_file, plan.secret, kTailInError);
      port_taken = tail.find("could not bind") != std::string::npos ||
                   tail.find("Address already in use") != std::string::npos;
      return Fail(fmt::format("Postgres dừng ngay khi khởi động ({}):\n{}", describeExit((*child)->ExitCode()),
                              Trim(tail)));
    }
    // Every refused ping leaves a FATAL line in the server log, so ask only
    // once the server says it is ready (and now and then regardless).
    if ((serverSaysReady(plan.data_dir, *port) || round % 20 == 19) &&
        PQpingParams(keys, values, 0) == PQPING_OK) {
      return Launch{std::move(*child), *port};
    }
    if (!ctx.SleepFor(100ms)) {
      (*child)->Terminate();
      (*child)->Wait(5s);
      if (ctx.Cancelled()) return Fail(ctx.Err());
      std::string tail = redactedTail(plan.log_file, plan.secret, kTailInError);
      return Fail(fmt::format("Postgres chưa sẵn sàng sau {} giây:\n{}",
                              std::chrono::duration_cast<std::chrono::seconds>(kStartLimit).count(), Trim(tail)));
    }
  }
}

// The account the server runs as ("" = ours) and the checks that it can
// reach the programs.
Result<std::string> serverAccount(const std::string& supervisor, const std::string& bin_dir) {
#ifdef _WIN32
  // No account switch: the supervisor drops administrator rights itself.
  (void)supervisor;
  (void)bin_dir;
  return std::string();
#else
  if (!platform::IsPrivileged()) return std::string();
  if (getpwnam(kServerAccount) == nullptr) {
    return Fail(fmt::format(
        "app đang chạy bằng quyền root mà PostgreSQL không chạy bằng root, và máy không có người dùng hệ thống "
        "\"{}\" để chạy nó — tạo người dùng đó (cài gói postgresql) hoặc chạy app bằng tài khoản thường",
        kServerAccount));
  }
  for (const std::string& dir : {PathText(ToPath(supervisor).parent_path()), bin_dir}) {
    if (!platform::UserCanTraverse(kServerAccount, dir)) {
      return Fail(fmt::format("người dùng {} không vào được thư mục {} nên không chạy được Postgres — cho phép "
                              "mọi người vào thư mục đó (chmod o+x) hoặc đặt app ở chỗ khác",
                              kServerAccount, dir));
    }
  }
  return std::string(kServerAccount);
#endif
}

Result<std::unique_ptr<Server>> startServer(const Context& parent, const Options& opts) {
  if (opts.DataRoot.empty() || opts.DistDir.empty() || opts.Supervisor.empty()) {
    return Fail("pgserver: thiếu DataRoot/DistDir/Supervisor");
  }
  Context ctx = parent.WithTimeout(kStartLimit);
  std::error_code ec;
  fs::path dist = fs::absolute(ToPath(opts.DistDir), ec);
  if (ec) return Fail(fmt::format("không xác định được thư mục {}: {}", opts.DistDir, ExplainSystemError(ec)));
  std::optional<std::string> dist_ascii = asciiPath(PathText(dist));
  if (!dist_ascii) {
    return Fail(fmt::format(
        "thư mục Postgres {} có ký tự ngoài ASCII và không lấy được tên ngắn — cài app vào thư mục Program Files",
        opts.DistDir));
  }
  Plan plan;
  plan.bin_dir = PathText(ToPath(*dist_ascii) / "bin");
  plan.supervisor = PathText(fs::absolute(ToPath(opts.Supervisor), ec));
  if (auto r = checkProgram(plan.supervisor); !r) return Fail(r.error());
  auto user = serverAccount(plan.supervisor, plan.bin_dir);
  if (!user) return Fail(user.error());
  plan.user = *user;
  auto major = bundleMajorVersion(ctx, plan.bin_dir);
  if (!major) return Fail(major.error());

  std::string data_root = PathText(fs::absolute(ToPath(opts.DataRoot), ec));
  if (ec) return Fail(fmt::format("không xác định được thư mục {}: {}", opts.DataRoot, ExplainSystemError(ec)));
  auto root = clusterRoot(data_root, fallbackRoot(), plan.user);
  if (!root) return Fail(root.error());
  plan.root = *root;
  plan.data_dir = PathText(ToPath(plan.root) / "data");
  const std::string work = PathText(ToPath(plan.root) / "work");
  const std::string cache = PathText(ToPath(plan.root) / "cache");

  // A cluster of another major version cannot be opened by this server;
  // leave it exactly as it is.
  const std::string version_file = PathText(ToPath(plan.data_dir) / "PG_VERSION");
  const bool existing = fs::exists(ToPath(version_file), ec);
  if (existing) {
    std::string cluster_major = Trim(readText(version_file));
    if (cluster_major != *major) {
      return Fail(fmt::format("thư mục dữ liệu {} thuộc PostgreSQL {}, còn bộ Postgres kèm app là bản {} — không mở "
                              "được",
                              plan.data_dir, cluster_major, *major));
    }
  }
  auto secret = loadOrCreateSecret(data_root, plan.data_dir);
  if (!secret) return Fail(secret.error());
  plan.secret = *secret;

  // The recorded root may have been removed since; made again like the first time.
  if (auto r = makeDirs(plan.root, 0700, plan.user.empty() ? 0700 : 0755); !r) return Fail(r.error());
  for (const std::string& dir : {work, cache}) {
    if (auto r = makeDirs(dir, 0700, 0700); !r) return Fail(r.error());
  }
  const bool new_data_dir = !fs::exists(ToPath(plan.data_dir), ec);
  if (new_data_dir) {
    if (auto r = makeDirs(plan.data_dir, 0700, 0700); !r) return Fail(r.error());
  }
  // Running as root: the server's account owns its folders (never the
  // existing cluster's files, which it owns already or must not touch).
  if (auto r = giveTo(plan.root, plan.user, false); !r) return Fail(r.error());
  for (const std::string& dir : {work, cache}) {
    if (auto r = giveTo(dir, plan.user, true); !r) return Fail(r.error());
  }
  if (new_data_dir) {
    if (auto r = giveTo(plan.data_dir, plan.user, false); !r) return Fail(r.error());
  }

  auto lock = ClusterLock::Acquire(PathText(ToPath(work) / "velmora.lock"), plan.root);
  if (!lock) return Fail(lock.error());
  pruneWork(work, 1);
  if (!existing) {
    if (auto r = initCluster(ctx, plan.bin_dir, plan.root, plan.data_dir, plan.secret, plan.user); !r) {
      return Fail(r.error());
    }
  }
  if (auto r = clearLeftovers(ctx, plan.data_dir); !r) return Fail(r.error());

  auto run = newRunDir(work);
  if (!run) return Fail(run.error());
  if (auto r = giveTo(*run, plan.user, false); !r) return Fail(r.error());
  plan.log_file = PathText(ToPath(*run) / "postgres.log");
  plan.copy_file = opts.LogFile;
  if (!plan.copy_file.empty() && !plan.user.empty() && !fs::exists(ToPath(plan.copy_file), ec)) {
    // The supervisor runs as the server's account and could not create the
    // copy in a folder of ours; a file that exists already stays as it is.
    int fd = open(plan.copy_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      (void)giveTo(plan.copy_file, plan.user, false);
    }
  }
  {
    int fd = open(plan.log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return Fail(fmt::format("không tạo được {}", plan.log_file));
    close(fd);
    if (auto r = giveTo(plan.log_file, plan.user, false); !r) return Fail(r.error());
  }

  Result<Launch> launched = Fail("");
  for (int attempt = 1; attempt <= kPortAttempts; ++attempt) {
    bool port_taken = false;
    launched = launchOnce(ctx, plan, port_taken);
    // Another program may take the port between our check and the
    // server's bind; a new port is all it takes.
    if (launched || !port_taken) break;
  }
  if (!launched) return Fail(launched.error());

  if (auto r = ensureDatabase(launched->port, plan.secret); !r) {
    launched->child->Terminate();
    launched->child->Wait(5s);
    return Fail(r.error());
  }
  ServerInfo info;
  info.port = launched->port;
  info.url = serverURL(plan.secret, info.port, kDatabase);
  info.data_dir = plan.data_dir;
  info.bin_dir = plan.bin_dir;
  info.password = plan.secret;
  info.log_file = plan.log_file;
  return newServer(std::move(info), std::move(launched->child), std::move(*lock));
}

}  // namespace

Result<std::unique_ptr<Server>> Start(const Context& parent, const Options& opts) {
  auto started = startServer(parent, opts);
  if (started || opts.DataRoot.empty() || parent.Done()) return started;
  // A full disk reads as pages of English server log: the user gets one
  // line saying what to do, the cause after it.
  if (std::string full = DiskFullText(opts.DataRoot, started.error().message); !full.empty()) return Fail(full);
  return started;
}

}  // namespace velmora::pgserver
