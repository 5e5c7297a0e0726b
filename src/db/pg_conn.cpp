// Connection settings and one libpq connection driven through the
// asynchronous API, so every wait can end with its context.
#include <libpq-fe.h>
#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "base/strings.h"
#include "base/cause.h"
#include "db/pg.h"
#include "db/pg_errors.h"

namespace velmora::db {
namespace {

using Clock = Context::Clock;
using std::chrono::milliseconds;

// Waits are cut into short slices so a cancelled context is noticed quickly
// even though nothing wakes poll() when it ends.
constexpr milliseconds kSlice{20};
// How long a cancelled statement may take to wind down before the
// connection is given up.
constexpr std::chrono::seconds kCancelGrace{3};

// poll() on libpq's one socket: the events that came, 0 on timeout, -1 on
// an error (errno set; EINTR is worth another wait).
int PollSocket(int fd, short events, int ms, short& revents) {
#ifdef _WIN32
  // libpq's socket is a Winsock socket; WSAPoll is Winsock's poll.
  WSAPOLLFD p{static_cast<SOCKET>(fd), events, 0};
  int r = WSAPoll(&p, 1, ms);
  if (r < 0) errno = EIO;
#else
  pollfd p{fd, events, 0};
  int r = poll(&p, 1, ms);
#endif
  revents = r > 0 ? p.revents : 0;
  return r;
}

int SliceMs(Clock::duration d) {
  auto ms = std::chrono::ceil<milliseconds>(d).count();
  return static_cast<int>(std::clamp<int64_t>(ms, 0, kSlice.count()));
}

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

constexpr std::string_view kSkipped =
    "statement skipped: an earlier statement of the batch failed";

void IgnoreNotice(void*, const char*) {}

}  // namespace

// ---------------------------------------------------------------- settings

Result<ConnSettings> ConnSettings::Parse(const std::string& dsn) {
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(dsn.c_str(), &err);
  if (!opts) {
    std::string msg = err ? Trim(err) : "out of memory";
    if (err) PQfreemem(err);
    return Fail(Error(msg));
  }
  ConnSettings s;
  for (PQconninfoOption* o = opts; o->keyword; ++o) {
    if (o->val) s.values_.emplace_back(o->keyword, o->val);
  }
  PQconninfoFree(opts);
  return s;
}

ConnSettings ConnSettings::With(const std::string& key, const std::string& value) const {
  ConnSettings s = *this;
  for (auto& [k, v] : s.values_) {
    if (k == key) {
      v = value;
      return s;
    }
  }
  s.values_.emplace_back(key, value);
  return s;
}

std::string ConnSettings::Get(const std::string& key) const {
  for (const auto& [k, v] : values_) {
    if (k == key) return v;
  }
  return {};
}

std::string ConnSettings::Database() const {
  if (auto db = Get("dbname"); !db.empty()) return db;
  std::string env_db, default_user;
  if (PQconninfoOption* defs = PQconndefaults()) {
    for (PQconninfoOption* o = defs; o->keyword; ++o) {
      if (!o->val) continue;
      if (std::strcmp(o->keyword, "dbname") == 0) env_db = o->val;
      if (std::strcmp(o->keyword, "user") == 0) default_user = o->val;
    }
    PQconninfoFree(defs);
  }
  if (!env_db.empty()) return env_db;
  if (auto user = Get("user"); !user.empty()) return user;
  return default_user;
}

std::chrono::seconds ConnSettings::ConnectTimeout() const {
  std::string v = Get("connect_timeout");
  int secs = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), secs);
  if (ec != std::errc() || p != v.data() + v.size() || secs <= 0) return std::chrono::seconds(0);
  // libpq treats anything shorter as two seconds.
  return std::chrono::seconds(std::max(secs, 2));
}

// ---------------------------------------------------------------- I/O

// Drives one statement (or one pipeline) to its end. When the context ends,
// a cancel request goes to the server once and reading continues, so the
// session reaches a clean state; if that takes too long the connection is
// marked broken instead.
class Conn::Io {
 public:
  Io(Conn& c, const Context& ctx) : c_(c), ctx_(ctx) {}

  bool Flush() {
    for (;;) {
      int r = PQflush(c_.conn_);
      if (r == 0) return true;
      if (r < 0) return Broken(ClientError(c_.conn_));
      if (!Wait(POLLIN | POLLOUT)) return false;
    }
  }

  // The next result of the current statement; nullptr at its end or on
  // failure (then failure() is set).
  PGresult* Next() {
    while (PQisBusy(c_.conn_)) {
      if (!Wait(POLLIN)) return nullptr;
    }
    return PQgetResult(c_.conn_);
  }

  bool cancelled() const { return cancel_sent_; }
  const std::optional<Error>& failure() const { return failure_; }
  // The error to report for a failed wait: the context's when it ended.
  Error WaitError() const { return cancel_sent_ ? ctx_.Err() : failure_.value_or(Closed()); }

 private:
  bool Broken(Error e) {
    failure_ = std::move(e);
    c_.broken_ = true;
    return false;
  }

  bool Wait(short events) {
    auto now = Clock::now();
    if (!cancel_sent_ && ctx_.Done()) {
      c_.SendCancel();
      cancel_sent_ = true;
      grace_end_ = now + kCancelGrace;
    }
    if (cancel_sent_ && now >= grace_end_) return Broken(ClientFault("server did not answer the cancel request"));
    int fd = PQsocket(c_.conn_);
    if (fd < 0) return Broken(ClientError(c_.conn_));
    int ms = cancel_sent_ ? SliceMs(grace_end_ - now) : SliceMs(ctx_.Remaining(kSlice));
    short revents = 0;
    int r = PollSocket(fd, events, ms, revents);
    if (r < 0 && errno != EINTR) return Broken(ClientFault(fmt::format("poll: {}", std::strerror(errno))));
    if (r > 0 && (revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL))) {
      if (!PQconsumeInput(c_.conn_)) return Broken(ClientError(c_.conn_));
    }
    return true;
  }

  Conn& c_;
  const Context& ctx_;
  bool cancel_sent_ = false;
  Clock::time_point grace_end_{};
  std::optional<Error> failure_;
};

// ---------------------------------------------------------------- Conn

Result<std::unique_ptr<Conn>> Conn::Open(const Context& ctx, const ConnSettings& settings) {
  if (ctx.Done()) return Fail(ctx.Err());
  std::vector<const char*> keys, vals;
  bool has_app_name = false;
  std::string options;
  for (const auto& [k, v] : settings.values()) {
    if (k == "client_encoding") continue;  // we always speak UTF-8
    if (k == "application_name") has_app_name = true;
    if (k == "options") {
      options = v;
      continue;
    }
    keys.push_back(k.c_str());
    vals.push_back(v.c_str());
  }
  // Our statements are short; JIT compilation of the larger ones (rule dry
  // runs over a week of videos) costs far more than it saves. A user's own
  // options come after ours and win.
  options = options.empty() ? "-c jit=off" : "-c jit=off " + options;
  keys.push_back("options");
  vals.push_back(options.c_str());
  keys.push_back("client_encoding");
  vals.push_back("UTF8");
  if (!has_app_name) {
    keys.push_back("fallback_application_name");
    vals.push_back("velmora");
  }
  keys.push_back(nullptr);
  vals.push_back(nullptr);

  PGconn* raw = PQconnectStartParams(keys.data(), vals.data(), 0);
  if (!raw) return Fail(ClientFault("out of memory"));
  std::unique_ptr<Conn> conn(new Conn(raw));
  if (PQstatus(raw) == CONNECTION_BAD) return Fail(ConnectError(raw));
  // Verbose messages carry the SQLSTATE of a refused start-up (libpq keeps
  // no result for it), which tells a missing database from other failures.
  PQsetErrorVerbosity(raw, PQERRORS_VERBOSE);
  PQsetNoticeProcessor(raw, IgnoreNotice, nullptr);

  auto timeout = settings.ConnectTimeout();
  std::optional<Clock::time_point> give_up;
  if (timeout.count() > 0) give_up = Clock::now() + timeout;
  PostgresPollingStatusType st = PGRES_POLLING_WRITING;
  while (st != PGRES_POLLING_OK) {
    if (st == PGRES_POLLING_FAILED) return Fail(ConnectError(raw));
    if (ctx.Done()) return Fail(ctx.Err());
    auto now = Clock::now();
    if (give_up && now >= *give_up) {
      const char* host = PQhost(raw);
      const char* port = PQport(raw);
      return Fail(Error(ExplainCause(fmt::format("connection to server at \"{}\", port {} failed: timeout expired",
                                                 host ? host : "", port ? port : ""))));
    }
    int fd = PQsocket(raw);
    if (fd < 0) {
      st = PQconnectPoll(raw);
      continue;
    }
    auto slice = ctx.Remaining(kSlice);
    if (give_up) slice = std::min<Clock::duration>(slice, *give_up - now);
    short revents = 0;
    int r = PollSocket(fd, static_cast<short>(st == PGRES_POLLING_READING ? POLLIN : POLLOUT), SliceMs(slice),
                       revents);
    if (r < 0 && errno != EINTR) return Fail(ClientFault(fmt::format("poll: {}", std::strerror(errno))));
    if (r > 0) st = PQconnectPoll(raw);
  }
  PQsetErrorVerbosity(raw, PQERRORS_DEFAULT);
  if (PQsetnonblocking(raw, 1) != 0) return Fail(ClientError(raw));
  return conn;
}

Conn::~Conn() {
  if (conn_) PQfinish(conn_);
}

bool Conn::Reusable() const {
  return !broken_ && PQstatus(conn_) == CONNECTION_OK &&
         PQtransactionStatus(conn_) == PQTRANS_IDLE && PQpipelineStatus(conn_) == PQ_PIPELINE_OFF;
}

bool Conn::Alive() {
  if (!Reusable()) return false;
  // An idle session has nothing to say; readable means the server closed
  // it (or sent a notice), which PQconsumeInput sorts out.
  int fd = PQsocket(conn_);
  if (fd < 0) return false;
  short revents = 0;
  if (PollSocket(fd, POLLIN, 0, revents) > 0 && !PQconsumeInput(conn_)) broken_ = true;
  return Reusable();
}

std::optional<Error> Conn::Unusable(const Context& ctx) const {
  if (ctx.Done()) return ctx.Err();
  if (broken_ || PQstatus(conn_) != CONNECTION_OK) return Closed();
  return std::nullopt;
}

void Conn::SendCancel() {
  if (PGcancel* k = PQgetCancel(conn_)) {
    char buf[256];
    PQcancel(k, buf, sizeof buf);
    PQfreeCancel(k);
  }
}

std::string Conn::QuoteIdentifier(std::string_view name) const {
  if (char* q = PQescapeIdentifier(conn_, name.data(), name.size())) {
    std::string out(q);
    PQfreemem(q);
    return out;
  }
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

Result<Rows> Conn::Collect(const Context& ctx, Io& io) {
  ResultPtr last;
  std::optional<Error> first_error;
  for (;;) {
    PGresult* r = io.Next();
    if (!r) {
      if (io.failure()) return Fail(io.WaitError());
      break;
    }
    ResultPtr res(r);
    switch (PQresultStatus(r)) {
      case PGRES_COMMAND_OK:
      case PGRES_TUPLES_OK:
      case PGRES_EMPTY_QUERY:
        if (!first_error) last = std::move(res);
        break;
      case PGRES_COPY_IN:
      case PGRES_COPY_OUT:
      case PGRES_COPY_BOTH:
        broken_ = true;
        return Fail(ClientFault("COPY is not supported here"));
      default:
        if (!first_error) first_error = ResultError(r, conn_);
        break;
    }
  }
  if (io.cancelled()) return Fail(ctx.Err());
  if (first_error) return Fail(*first_error);
  return Rows(last.release());
}

bool Conn::Prepared(std::string_view name) const {
  return std::find(prepared_.begin(), prepared_.end(), name) != prepared_.end();
}

Result<Rows> Conn::Exec(const Context& ctx, const Statement& st) {
  if (!st.name.empty()) {
    // Preparing and executing take two messages: a batch of one.
    auto results = Batch(ctx, {st});
    if (!results) return Fail(results.error());
    return std::move(results->front());
  }
  if (auto e = Unusable(ctx)) return Fail(*e);
  std::vector<const char*> values;
  values.reserve(st.params.size());
  for (const auto& p : st.params) values.push_back(p ? p->c_str() : nullptr);
  if (!PQsendQueryParams(conn_, st.sql.c_str(), static_cast<int>(values.size()), nullptr,
                         values.data(), nullptr, nullptr, 0)) {
    if (PQstatus(conn_) != CONNECTION_OK) broken_ = true;
    return Fail(ClientError(conn_));
  }
  Io io(*this, ctx);
  if (!io.Flush()) return Fail(io.WaitError());
  return Collect(ctx, io);
}

Result<void> Conn::ExecScript(const Context& ctx, std::string_view script) {
  if (auto e = Unusable(ctx)) return Fail(*e);
  std::string text(script);
  if (!PQsendQuery(conn_, text.c_str())) {
    if (PQstatus(conn_) != CONNECTION_OK) broken_ = true;
    return Fail(ClientError(conn_));
  }
  Io io(*this, ctx);
  if (!io.Flush()) return Fail(io.WaitError());
  auto r = Collect(ctx, io);
  if (!r) return Fail(r.error());
  return {};
}

Result<BatchResult> Conn::Batch(const Context& ctx, const std::vector<Statement>& stmts) {
  BatchResult out;
  if (stmts.empty()) return out;
  if (auto e = Unusable(ctx)) return Fail(*e);
  if (!PQenterPipelineMode(conn_)) return Fail(ClientError(conn_));
  // From here on a failure leaves the pipeline half read: the connection is
  // dropped rather than reused.
  auto give_up = [this](Error e) {
    broken_ = true;
    return Fail(std::move(e));
  };
  // A named statement this connection has not prepared yet is prepared in
  // the same pipeline, just before it runs; the preparation's result comes
  // first and is not one of the batch's results.
  std::vector<bool> preparing(stmts.size(), false);
  for (size_t i = 0; i < stmts.size(); ++i) {
    const Statement& st = stmts[i];
    std::vector<const char*> values;
    for (const auto& p : st.params) values.push_back(p ? p->c_str() : nullptr);
    const int n = static_cast<int>(values.size());
    bool sent = false;
    if (st.name.empty()) {
      sent = PQsendQueryParams(conn_, st.sql.c_str(), n, nullptr, values.data(), nullptr, nullptr, 0);
    } else {
      const std::string name(st.name);
      preparing[i] = !Prepared(name) && std::none_of(stmts.begin(), stmts.begin() + i, [&](const Statement& o) {
        return o.name == st.name;
      });
      sent = (!preparing[i] || PQsendPrepare(conn_, name.c_str(), st.sql.c_str(), n, nullptr)) &&
             PQsendQueryPrepared(conn_, name.c_str(), n, values.data(), nullptr, nullptr, 0);
    }
    if (!sent) return give_up(ClientError(conn_));
  }
  if (!PQpipelineSync(conn_)) return give_up(ClientError(conn_));
  Io io(*this, ctx);
  if (!io.Flush()) return Fail(io.WaitError());

  // The first result of the next message; any later ones are read and
  // dropped.
  auto next_message = [&]() -> Result<ResultPtr> {
    ResultPtr first;
    for (;;) {
      PGresult* r = io.Next();
      if (!r) {
        if (io.failure()) return Fail(io.WaitError());
        break;
      }
      ResultPtr res(r);
      ExecStatusType status = PQresultStatus(r);
      if (status == PGRES_PIPELINE_SYNC) return give_up(ClientFault("batch ended early"));
      if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH)
        return give_up(ClientFault("COPY is not supported here"));
      if (!first) first = std::move(res);
    }
    if (!first) return give_up(ClientFault("batch statement returned no result"));
    return first;
  };
  for (size_t i = 0; i < stmts.size(); ++i) {
    std::optional<Error> prepare_error;
    if (preparing[i]) {
      auto prepared = next_message();
      if (!prepared) return Fail(prepared.error());
      ExecStatusType status = PQresultStatus(prepared->get());
      if (status == PGRES_COMMAND_OK) {
        prepared_.emplace_back(stmts[i].name);
      } else if (status != PGRES_PIPELINE_ABORTED) {
        prepare_error = ResultError(prepared->get(), conn_);
      }
    }
    auto res = next_message();
    if (!res) return Fail(res.error());
    ExecStatusType status = PQresultStatus(res->get());
    if (prepare_error) {
      // A statement that could not be prepared reports why, not that it
      // was skipped.
      out.push_back(Fail(std::move(*prepare_error)));
    } else if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY) {
      out.push_back(Rows(res->release()));
    } else if (status == PGRES_PIPELINE_ABORTED) {
      out.push_back(Fail(ClientFault(kSkipped)));
    } else {
      out.push_back(Fail(ResultError(res->get(), conn_)));
    }
  }
  ResultPtr sync(io.Next());
  if (!sync) {
    if (io.failure()) return Fail(io.WaitError());
    return give_up(ClientFault("batch ended without its sync"));
  }
  if (PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC) return give_up(ClientFault("batch out of step"));
  if (!PQexitPipelineMode(conn_)) return give_up(ClientError(conn_));
  if (io.cancelled()) return Fail(ctx.Err());
  return out;
}

}  // namespace velmora::db
