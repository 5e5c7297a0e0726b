#pragma once
// A small RAII layer over libpq. Every statement is parameterised (values
// travel as text, never inside the SQL), every wait honours a Context, and a
// borrowed connection always goes back to its pool (or is dropped when it is
// no longer in a clean state).
//
//   auto rows = pool.Exec(ctx, "SELECT id, name FROM channels WHERE id = $1", id);
//   if (!rows) return Fail(rows.error());
//   for (auto row : *rows) { int64_t id = row.Int64(0); ... }
//   if (auto bad = rows->Check(); !bad) return Fail(bad.error());
// or, for the usual whole read, ReadAll/ReadOne below.
#include <chrono>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/timefmt.h"

struct pg_conn;
struct pg_result;

namespace velmora::db {

using TimePoint = std::chrono::system_clock::time_point;

// ---------------------------------------------------------------- parameters

// A statement parameter in text form; nullopt is SQL NULL.
using Param = std::optional<std::string>;

inline Param ToParam(std::nullopt_t) { return std::nullopt; }
inline Param ToParam(std::string v) { return Param(std::move(v)); }
inline Param ToParam(std::string_view v) { return Param(std::string(v)); }
inline Param ToParam(const char* v) { return v ? Param(std::string(v)) : std::nullopt; }
inline Param ToParam(bool v) { return Param(v ? "true" : "false"); }
template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>)
Param ToParam(T v) {
  return Param(std::to_string(v));
}
// Shortest text that reads back as the same double.
Param ToParam(double v);
// RFC 3339 in UTC with microseconds, which timestamptz accepts.
Param ToParam(TimePoint v);
template <class T>
Param ToParam(const std::optional<T>& v) {
  return v ? ToParam(*v) : std::nullopt;
}

// A PostgreSQL array literal ({"a","b"}) for an array-typed parameter such
// as `= ANY($1::text[])`; elements are quoted, so any text is taken as data.
std::string ArrayLiteral(const std::vector<std::string>& items);
std::string ArrayLiteral(const std::vector<int64_t>& items);
// NULL where an item is empty.
std::string ArrayLiteral(const std::vector<std::optional<int64_t>>& items);

// Formats/reads timestamptz values ("2024-05-01 10:00:00.5+07" and the
// RFC 3339 form both read).
using velmora::FormatTime;
using velmora::ParseTime;

// A statement with a `name` is prepared under that name the first time a
// connection runs it and executed by name from then on: the server parses
// it once per connection and keeps its plan as the plan cache decides
// (plan_cache_mode). Names are the caller's: one name, one text.
struct Statement {
  std::string sql;
  std::vector<Param> params;
  std::string_view name = {};
};

template <class... A>
Statement Stmt(std::string sql, const A&... args) {
  return Statement{std::move(sql), std::vector<Param>{ToParam(args)...}};
}

// ---------------------------------------------------------------- errors

// The client's error for a query that returned nothing where one row was
// required (the same words the Go driver used, so logs read alike).
inline constexpr std::string_view kNoRows = "no rows in result set";
Error NoRowsError();
bool IsNoRows(const Error& e);

// ---------------------------------------------------------------- results

class Rows;

// One row of a result; column indexes start at 0.
class Row {
 public:
  Row(const Rows* rows, int index) : rows_(rows), index_(index) {}
  int index() const { return index_; }
  bool IsNull(int col) const;
  std::string Text(int col) const;
  int32_t Int32(int col) const;
  int64_t Int64(int col) const;
  double Double(int col) const;
  bool Bool(int col) const;
  TimePoint Time(int col) const;
  std::optional<std::string> OptText(int col) const;
  std::optional<int32_t> OptInt32(int col) const;
  std::optional<int64_t> OptInt64(int col) const;
  std::optional<double> OptDouble(int col) const;
  std::optional<bool> OptBool(int col) const;
  std::optional<TimePoint> OptTime(int col) const;

 private:
  const Rows* rows_;
  int index_;
};

// The result of one statement. Typed getters never fail loudly: a value that
// does not convert reads as zero and the first such problem is kept, so a
// reader converts a whole row and then asks Check() once.
class Rows {
 public:
  Rows() = default;
  explicit Rows(pg_result* res);
  Rows(Rows&&) noexcept;
  Rows& operator=(Rows&&) noexcept;
  ~Rows();

  int size() const;
  bool empty() const { return size() == 0; }
  int columns() const;
  std::string ColumnName(int col) const;
  // Rows changed by INSERT/UPDATE/DELETE (0 for other statements).
  int64_t affected() const;
  // The command tag, e.g. "INSERT 0 1" or "ROLLBACK".
  std::string tag() const;

  Row row(int i) const { return Row(this, i); }
  Row operator[](int i) const { return Row(this, i); }

  bool IsNull(int row, int col) const;
  // The raw text ("" for NULL).
  std::string Text(int row, int col) const;
  int32_t Int32(int row, int col) const;
  int64_t Int64(int row, int col) const;
  double Double(int row, int col) const;
  bool Bool(int row, int col) const;
  TimePoint Time(int row, int col) const;

  // The first conversion problem (or an index out of range), if any.
  Result<void> Check() const;
  // Check(), and the "no rows" error when the result is empty.
  Result<void> CheckOne() const;

  class Iterator {
   public:
    Iterator(const Rows* rows, int i) : rows_(rows), i_(i) {}
    Row operator*() const { return Row(rows_, i_); }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const Iterator& o) const { return i_ == o.i_; }

   private:
    const Rows* rows_;
    int i_;
  };
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size()); }

 private:
  const char* Cell(int row, int col) const;  // nullptr for NULL or bad index
  void Bad(int row, int col, std::string_view want) const;

  pg_result* res_ = nullptr;
  mutable std::optional<Error> error_;
};

// ---------------------------------------------------------------- reading

// A whole result read or failed in one step: the statement's error, else
// the rows through `scan`, else the first value that did not convert.
//
//   return ReadAll(pool.Exec(ctx, "SELECT ..."), ScanChannel);

// Every row through `scan`, in order.
template <class Scan>
auto ReadAll(const Result<Rows>& rows, Scan&& scan) -> Result<std::vector<std::invoke_result_t<Scan&, Row>>> {
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::invoke_result_t<Scan&, Row>> out;
  out.reserve(rows->size());
  for (auto row : *rows) out.push_back(scan(row));
  if (auto ok = rows->Check(); !ok) return std::unexpected(ok.error());
  return out;
}

// The first row through `scan`; the "no rows" error when there is none.
template <class Scan>
auto ReadOne(const Result<Rows>& rows, Scan&& scan) -> Result<std::invoke_result_t<Scan&, Row>> {
  if (!rows) return std::unexpected(rows.error());
  if (auto ok = rows->CheckOne(); !ok) return std::unexpected(ok.error());
  auto value = scan(rows->row(0));
  if (auto ok = rows->Check(); !ok) return std::unexpected(ok.error());
  return value;
}

// The first row through `scan`, or nullopt when there is none.
template <class Scan>
auto ReadFirst(const Result<Rows>& rows, Scan&& scan) -> Result<std::optional<std::invoke_result_t<Scan&, Row>>> {
  using Value = std::invoke_result_t<Scan&, Row>;
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<Value>();
  auto value = scan(rows->row(0));
  if (auto ok = rows->Check(); !ok) return std::unexpected(ok.error());
  return std::optional<Value>(std::move(value));
}

// Every row handed to `visit` (for maps, sets and the like), then the check.
template <class Visit>
Result<void> ForEachRow(const Result<Rows>& rows, Visit&& visit) {
  if (!rows) return std::unexpected(rows.error());
  for (auto row : *rows) visit(row);
  return rows->Check();
}

// ---------------------------------------------------------------- settings

// Parsed connection settings (libpq keywords and values). Both the URL form
// (postgresql://user:pw@host:port/db?sslmode=disable) and the key=value form
// are accepted.
class ConnSettings {
 public:
  // The error text is libpq's message, trimmed.
  static Result<ConnSettings> Parse(const std::string& dsn);

  // A copy with `key` set to `value` (added when absent).
  ConnSettings With(const std::string& key, const std::string& value) const;
  ConnSettings WithDatabase(const std::string& name) const { return With("dbname", name); }
  // The value of `key`, or "" when not given.
  std::string Get(const std::string& key) const;
  // The database a connection would open: dbname, else libpq's default
  // (PGDATABASE, else the user name).
  std::string Database() const;
  // connect_timeout (0 = none).
  std::chrono::seconds ConnectTimeout() const;

  const std::vector<std::pair<std::string, std::string>>& values() const { return values_; }

 private:
  std::vector<std::pair<std::string, std::string>> values_;
};

// ---------------------------------------------------------------- connection

using BatchResult = std::vector<Result<Rows>>;

// One open connection. Not thread-safe: a connection is used by one borrower
// at a time.
class Conn {
 public:
  // Opens a connection; honours the context and the settings'
  // connect_timeout. Server errors keep their SQLSTATE.
  static Result<std::unique_ptr<Conn>> Open(const Context& ctx, const ConnSettings& settings);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // One parameterised statement. When the context ends while the server
  // works, the statement is cancelled and the context's error returned.
  Result<Rows> Exec(const Context& ctx, const Statement& st);
  template <class... A>
  Result<Rows> Exec(const Context& ctx, std::string_view sql, const A&... args) {
    return Exec(ctx, Statement{std::string(sql), std::vector<Param>{ToParam(args)...}});
  }
  // A text of several statements without parameters (simple protocol);
  // stops at the first error.
  Result<void> ExecScript(const Context& ctx, std::string_view script);
  // Sends all statements in one round trip (pipeline mode) and returns one
  // result per statement, in order. Without an explicit transaction the
  // statements form one implicit transaction: after a failure the later ones
  // are skipped and the earlier ones rolled back. The outer error is for the
  // batch as a whole (connection lost, context ended).
  Result<BatchResult> Batch(const Context& ctx, const std::vector<Statement>& stmts);

  // "name" → "\"name\"" with embedded quotes doubled.
  std::string QuoteIdentifier(std::string_view name) const;

  // Whether a named statement is prepared on this connection.
  bool Prepared(std::string_view name) const;

  // Connected, not in a transaction or pipeline, no failed I/O.
  bool Reusable() const;
  // Reusable(), after reading anything the server sent while the
  // connection sat idle (a closed socket shows up here).
  bool Alive();
  // True after a failure that leaves the session in an unknown state.
  bool broken() const { return broken_; }
  pg_conn* raw() const { return conn_; }

 private:
  class Io;
  explicit Conn(pg_conn* c) : conn_(c) {}
  Result<Rows> Collect(const Context& ctx, Io& io);
  std::optional<Error> Unusable(const Context& ctx) const;
  void SendCancel();

  pg_conn* conn_;
  bool broken_ = false;
  std::vector<std::string> prepared_;
};

// ---------------------------------------------------------------- pool

class Pool;
namespace detail {
struct PoolState;
}

// A borrowed connection; goes back to the pool when destroyed. A connection
// that is not Reusable() is closed instead.
class Lease {
 public:
  Lease(Lease&& o) noexcept = default;
  Lease& operator=(Lease&& o) noexcept;
  ~Lease() { Release(); }
  Conn& operator*() const { return *conn_; }
  Conn* operator->() const { return conn_.get(); }
  explicit operator bool() const { return conn_ != nullptr; }

 private:
  friend class Pool;
  Lease(std::shared_ptr<detail::PoolState> pool, std::unique_ptr<Conn> conn)
      : pool_(std::move(pool)), conn_(std::move(conn)) {}
  void Release();
  std::shared_ptr<detail::PoolState> pool_;
  std::unique_ptr<Conn> conn_;
};

// A transaction on one borrowed connection; rolled back when destroyed
// without Commit().
class Tx {
 public:
  Tx(Tx&& o) noexcept : lease_(std::move(o.lease_)), done_(std::exchange(o.done_, true)) {}
  Tx& operator=(Tx&&) = delete;
  ~Tx();

  Result<Rows> Exec(const Context& ctx, const Statement& st) { return lease_->Exec(ctx, st); }
  template <class... A>
  Result<Rows> Exec(const Context& ctx, std::string_view sql, const A&... args) {
    return lease_->Exec(ctx, sql, args...);
  }
  Result<void> ExecScript(const Context& ctx, std::string_view script) {
    return lease_->ExecScript(ctx, script);
  }
  Result<BatchResult> Batch(const Context& ctx, const std::vector<Statement>& stmts) {
    return lease_->Batch(ctx, stmts);
  }
  // A COMMIT that the server turns into a rollback (the transaction had
  // failed) is an error too.
  Result<void> Commit(const Context& ctx);
  // Runs even when the caller's context has ended (with its own short
  // deadline), so a failed transaction does not pin its connection.
  Result<void> Rollback();
  Conn& conn() { return *lease_; }

 private:
  friend class Pool;
  explicit Tx(Lease lease) : lease_(std::move(lease)) {}
  Lease lease_;
  bool done_ = false;
};

// At most `max_conns` connections, opened on demand and reused. Borrowers
// wait while all are busy; the wait ends with the context. Thread-safe.
// Leases may outlive the Pool object: the shared state stays until the last
// one is returned.
class Pool {
 public:
  static constexpr int kDefaultMaxConns = 4;
  explicit Pool(ConnSettings settings, int max_conns = kDefaultMaxConns);
  ~Pool();  // Close()
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  Result<Lease> Acquire(const Context& ctx);

  // Borrow-run-return conveniences.
  Result<Rows> Exec(const Context& ctx, const Statement& st);
  template <class... A>
  Result<Rows> Exec(const Context& ctx, std::string_view sql, const A&... args) {
    return Exec(ctx, Statement{std::string(sql), std::vector<Param>{ToParam(args)...}});
  }
  Result<void> ExecScript(const Context& ctx, std::string_view script);
  Result<BatchResult> Batch(const Context& ctx, const std::vector<Statement>& stmts);
  Result<Tx> Begin(const Context& ctx);
  // Borrows a connection (opening one if needed) and runs a trivial query.
  Result<void> Ping(const Context& ctx);

  // Marks the pool closed: idle connections close now, borrowed ones when
  // they come back; waiting and later borrowers get an error. Idempotent.
  void Close();
  bool closed() const;

  struct Stats {
    int open = 0;  // idle + borrowed + being opened
    int idle = 0;
    int max = 0;
  };
  Stats stats() const;
  const ConnSettings& settings() const;

 private:
  std::shared_ptr<detail::PoolState> state_;
};

}  // namespace velmora::db
