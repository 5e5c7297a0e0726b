// Connecting (creating the database when it is missing) and closing.
#include "db/db.h"

#include <fmt/format.h>

namespace velmora::db {
namespace {

constexpr int kMaxConns = 4;
constexpr const char* kConnectTimeoutSeconds = "5";
constexpr const char* kDatabaseMissing = "3D000";
constexpr const char* kDatabaseExists = "42P04";
// Two creations racing past the server's existence check: the later one
// trips over the catalogue's unique name index instead of 42P04.
constexpr const char* kUniqueViolation = "23505";

// Creates `name` through the maintenance database. Losing a race with
// another start that creates it first counts as success, whichever way the
// server reports it.
Result<void> createDatabase(const Context& ctx, const ConnSettings& settings, const std::string& name) {
  auto conn = Conn::Open(ctx, settings.WithDatabase("postgres"));
  if (!conn) {
    return Fail(Wrap(fmt::format("không nối được database 'postgres' để tạo '{}': ", name), conn.error()));
  }
  // CREATE DATABASE cannot take parameters; the name goes in as a quoted
  // identifier so any text is taken literally.
  auto made = (*conn)->ExecScript(ctx, "CREATE DATABASE " + (*conn)->QuoteIdentifier(name));
  if (!made && made.error().sqlstate != kDatabaseExists && made.error().sqlstate != kUniqueViolation) {
    return Fail(Wrap(fmt::format("tạo database '{}' thất bại: ", name), made.error()));
  }
  return {};
}

}  // namespace

DB::DB(std::unique_ptr<Pool> pool) : pool_(std::move(pool)) {}

DB::~DB() { Close(); }

void DB::Close() {
  if (pool_) pool_->Close();
}

Result<std::unique_ptr<DB>> DB::Connect(const Context& ctx, const std::string& dsn) {
  auto parsed = ConnSettings::Parse(dsn);
  if (!parsed) return Fail(Wrap("DSN không hợp lệ: ", parsed.error()));
  ConnSettings settings = parsed->With("connect_timeout", kConnectTimeoutSeconds);

  auto pool = std::make_unique<Pool>(settings, kMaxConns);
  auto ping = pool->Ping(ctx);
  if (ping) return std::unique_ptr<DB>(new DB(std::move(pool)));
  pool->Close();
  if (ping.error().sqlstate != kDatabaseMissing) return Fail(ping.error());

  if (auto made = createDatabase(ctx, settings, settings.Database()); !made) {
    return Fail(made.error());
  }
  pool = std::make_unique<Pool>(settings, kMaxConns);
  ping = pool->Ping(ctx);
  if (!ping) {
    pool->Close();
    return Fail(ping.error());
  }
  return std::unique_ptr<DB>(new DB(std::move(pool)));
}

Result<std::string> DB::ServerVersion(const Context& ctx) {
  return ReadOne(pool_->Exec(ctx, "SELECT version()"), [](const Row& row) { return row.Text(0); });
}

}  // namespace velmora::db
