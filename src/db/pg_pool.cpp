// The connection pool, leases and transactions.
#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "db/pg.h"
#include "db/pg_errors.h"

namespace velmora::db {

namespace detail {

struct PoolState {
  PoolState(ConnSettings s, int m) : settings(std::move(s)), max(m) {}

  const ConnSettings settings;
  const int max;
  mutable std::mutex mu;
  std::condition_variable_any cv;
  std::vector<std::unique_ptr<Conn>> idle;
  int open = 0;  // idle + borrowed + being opened
  bool closed = false;

  void Return(std::unique_ptr<Conn> conn) {
    std::unique_ptr<Conn> drop;
    {
      std::lock_guard lock(mu);
      if (closed || !conn->Reusable()) {
        drop = std::move(conn);
        --open;
      } else {
        idle.push_back(std::move(conn));
      }
    }
    // Every waiter re-checks: one woken waiter may be giving up because its
    // own context ended, and must not swallow the only wake-up.
    cv.notify_all();
  }
};

}  // namespace detail

namespace {
constexpr std::string_view kClosedPool = "closed pool";
}

// ---------------------------------------------------------------- Lease

Lease& Lease::operator=(Lease&& o) noexcept {
  if (this != &o) {
    Release();
    pool_ = std::move(o.pool_);
    conn_ = std::move(o.conn_);
  }
  return *this;
}

void Lease::Release() {
  if (conn_ && pool_) pool_->Return(std::move(conn_));
  conn_.reset();
  pool_.reset();
}

// ---------------------------------------------------------------- Tx

Tx::~Tx() {
  if (!done_ && lease_) Rollback();
}

Result<void> Tx::Commit(const Context& ctx) {
  if (done_) return Fail(ClientFault("tx is closed"));
  done_ = true;
  auto r = lease_->Exec(ctx, "COMMIT");
  if (!r) return Fail(r.error());
  if (r->tag() == "ROLLBACK") return Fail(ClientFault("commit unexpectedly resulted in rollback"));
  return {};
}

Result<void> Tx::Rollback() {
  if (done_) return {};
  done_ = true;
  // If this fails the session stays inside the transaction, so the lease
  // closes the connection instead of pooling it.
  auto r = lease_->Exec(Context().WithTimeout(std::chrono::seconds(5)), "ROLLBACK");
  if (!r) return Fail(r.error());
  return {};
}

// ---------------------------------------------------------------- Pool

Pool::Pool(ConnSettings settings, int max_conns)
    : state_(std::make_shared<detail::PoolState>(std::move(settings), std::max(1, max_conns))) {}

Pool::~Pool() { Close(); }

Result<Lease> Pool::Acquire(const Context& ctx) {
  auto& s = *state_;
  std::unique_lock lock(s.mu);
  for (;;) {
    if (s.closed) return Fail(Error(std::string(kClosedPool)));
    if (ctx.Done()) return Fail(ctx.Err());
    if (!s.idle.empty()) {
      std::unique_ptr<Conn> conn = std::move(s.idle.back());
      s.idle.pop_back();
      if (conn->Alive()) return Lease(state_, std::move(conn));
      --s.open;
      lock.unlock();
      conn.reset();
      lock.lock();
      continue;
    }
    if (s.open < s.max) {
      ++s.open;  // reserve the slot while connecting without the lock
      lock.unlock();
      auto conn = Conn::Open(ctx, s.settings);
      if (!conn) {
        {
          std::lock_guard relock(s.mu);
          --s.open;
        }
        s.cv.notify_all();
        return Fail(conn.error());
      }
      // A Close() meanwhile is handled when this lease comes back.
      return Lease(state_, std::move(*conn));
    }
    auto ready = [&s] { return s.closed || !s.idle.empty() || s.open < s.max; };
    WaitUntil(s.cv, lock, ctx, std::nullopt, ready);
  }
}

Result<Rows> Pool::Exec(const Context& ctx, const Statement& st) {
  auto lease = Acquire(ctx);
  if (!lease) return Fail(lease.error());
  return (*lease)->Exec(ctx, st);
}

Result<void> Pool::ExecScript(const Context& ctx, std::string_view script) {
  auto lease = Acquire(ctx);
  if (!lease) return Fail(lease.error());
  return (*lease)->ExecScript(ctx, script);
}

Result<BatchResult> Pool::Batch(const Context& ctx, const std::vector<Statement>& stmts) {
  auto lease = Acquire(ctx);
  if (!lease) return Fail(lease.error());
  return (*lease)->Batch(ctx, stmts);
}

Result<Tx> Pool::Begin(const Context& ctx) {
  auto lease = Acquire(ctx);
  if (!lease) return Fail(lease.error());
  auto r = (*lease)->Exec(ctx, "BEGIN");
  if (!r) return Fail(r.error());
  return Tx(std::move(*lease));
}

Result<void> Pool::Ping(const Context& ctx) {
  auto r = Exec(ctx, "SELECT 1");
  if (!r) return Fail(r.error());
  return {};
}

void Pool::Close() {
  std::vector<std::unique_ptr<Conn>> drop;
  {
    std::lock_guard lock(state_->mu);
    state_->closed = true;
    drop.swap(state_->idle);
    state_->open -= static_cast<int>(drop.size());
  }
  state_->cv.notify_all();
}

bool Pool::closed() const {
  std::lock_guard lock(state_->mu);
  return state_->closed;
}

Pool::Stats Pool::stats() const {
  std::lock_guard lock(state_->mu);
  return Stats{state_->open, static_cast<int>(state_->idle.size()), state_->max};
}

const ConnSettings& Pool::settings() const { return state_->settings; }

}  // namespace velmora::db
