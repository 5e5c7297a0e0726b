// The libpq layer: pool limits and waits, cancellation, transactions,
// pipeline batches, parameters and typed reads.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "db/pg.h"
#include "support/database_test.h"

namespace velmora::db {
namespace {

using namespace std::chrono_literals;

class PoolTest : public velmora::testing::DatabaseTest {
 protected:
  // A pool of its own on the suite's database, so its counts are ours.
  std::unique_ptr<Pool> NewPool(int max = 4) {
    auto s = ConnSettings::Parse(database_url());
    EXPECT_TRUE(s);
    return std::make_unique<Pool>(s->With("connect_timeout", "5"), max);
  }
  // Backends running a statement that contains `marker`.
  int64_t Running(const std::string& marker) {
    auto rows = db().pool().Exec(ctx(),
                                 "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' "
                                 "AND query LIKE '%' || $1 || '%' AND pid <> pg_backend_pid()",
                                 marker);
    EXPECT_TRUE(rows) << rows.error().message;
    return rows ? rows->Int64(0, 0) : -1;
  }
};

TEST_F(PoolTest, LendsAtMostFourConnectionsAndReusesThem) {
  auto pool = NewPool();
  std::vector<Lease> leases;
  for (int i = 0; i < 4; ++i) {
    auto l = pool->Acquire(ctx());
    ASSERT_TRUE(l) << l.error().message;
    leases.push_back(std::move(*l));
  }
  EXPECT_EQ(pool->stats().open, 4);

  // A fifth borrower waits until its deadline ...
  auto fifth = pool->Acquire(Context().WithTimeout(150ms));
  ASSERT_FALSE(fifth);
  EXPECT_EQ(fifth.error().message, "quá thời gian chờ (context deadline exceeded)");

  // ... or until a connection comes back, which it then gets.
  auto waiter = std::async(std::launch::async, [&] { return pool->Acquire(ctx()); });
  EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
  leases.pop_back();
  auto got = waiter.get();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(pool->stats().open, 4);

  leases.clear();
  got = Fail(Error("released"));
  EXPECT_EQ(pool->stats().open, 4);
  EXPECT_EQ(pool->stats().idle, 4);
}

TEST_F(PoolTest, CancellingAWaitingBorrowerEndsItsWait) {
  auto pool = NewPool(1);
  auto held = pool->Acquire(ctx());
  ASSERT_TRUE(held);
  auto [wait_ctx, cancel] = Context().WithCancel();
  auto waiter = std::async(std::launch::async, [&, c = wait_ctx] { return pool->Acquire(c); });
  EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
  cancel();
  auto r = waiter.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "đã dừng vì chương trình tắt hoặc thao tác bị huỷ (context canceled)");
}

TEST_F(PoolTest, ClosingWakesWaitersAndClosesBorrowedConnectionsOnReturn) {
  auto pool = NewPool(1);
  auto held = pool->Acquire(ctx());
  ASSERT_TRUE(held);
  auto waiter = std::async(std::launch::async, [&] { return pool->Acquire(ctx()); });
  EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
  pool->Close();
  auto r = waiter.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "closed pool");
  EXPECT_EQ(pool->stats().open, 1);
  held = Fail(Error("released"));
  EXPECT_EQ(pool->stats().open, 0);
  EXPECT_FALSE(pool->Exec(ctx(), "SELECT 1"));
}

TEST_F(PoolTest, DropsAConnectionTheServerClosed) {
  auto pool = NewPool();
  int64_t pid = 0;
  {
    auto l = pool->Acquire(ctx());
    ASSERT_TRUE(l);
    auto rows = (*l)->Exec(ctx(), "SELECT pg_backend_pid()");
    ASSERT_TRUE(rows);
    pid = rows->Int64(0, 0);
  }
  ASSERT_EQ(pool->stats().idle, 1);
  ASSERT_TRUE(db().pool().Exec(ctx(), "SELECT pg_terminate_backend($1)", pid));
  // The idle connection is found dead when next lent (or fails its first
  // statement); either way the pool recovers.
  Result<Rows> rows = Fail(Error("not run"));
  for (int attempt = 0; attempt < 2 && !rows; ++attempt) rows = pool->Exec(ctx(), "SELECT pg_backend_pid()");
  ASSERT_TRUE(rows) << rows.error().message;
  EXPECT_NE(rows->Int64(0, 0), pid);
  EXPECT_EQ(pool->stats().open, 1);
}

TEST_F(PoolTest, DeadlineCancelsALongStatementAndThePoolStaysUsable) {
  auto pool = NewPool(1);
  auto start = Context::Clock::now();
  auto r = pool->Exec(Context().WithTimeout(200ms), "SELECT pg_sleep(60) /* velmora-sleep-1 */");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "quá thời gian chờ (context deadline exceeded)");
  EXPECT_LT(Context::Clock::now() - start, 20s);
  EXPECT_EQ(Running("velmora-sleep-1"), 0);

  auto again = pool->Exec(ctx(), "SELECT 41 + 1");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->Int32(0, 0), 42);
  EXPECT_EQ(pool->stats().open, 1);  // the same connection, still clean
}

TEST_F(PoolTest, CancelFromAnotherThreadStopsAStatement) {
  auto pool = NewPool(1);
  auto [c, cancel] = Context().WithCancel();
  auto run = std::async(std::launch::async,
                        [&, c = c] { return pool->Exec(c, "SELECT pg_sleep(60) /* velmora-sleep-2 */"); });
  EXPECT_EQ(run.wait_for(200ms), std::future_status::timeout);
  cancel();
  auto r = run.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "đã dừng vì chương trình tắt hoặc thao tác bị huỷ (context canceled)");
  EXPECT_TRUE(pool->Ping(ctx()));
}

TEST_F(PoolTest, AnEndedContextSendsNothing) {
  auto pool = NewPool();
  auto [c, cancel] = Context().WithCancel();
  cancel();
  auto r = pool->Exec(c, "SELECT 1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "đã dừng vì chương trình tắt hoặc thao tác bị huỷ (context canceled)");
}

TEST_F(PoolTest, ServerErrorsKeepTheirCode) {
  auto r = db().pool().Exec(ctx(), "SELECT 1 / 0");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "dữ liệu có giá trị database không nhận (sai định dạng hoặc ngoài phạm vi) (ERROR: division by zero "
            "(SQLSTATE 22012))");
  EXPECT_EQ(r.error().sqlstate, "22012");

  auto missing = db().pool().Exec(ctx(), "SELECT * FROM no_such_table");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().sqlstate, "42P01");
}

TEST_F(PoolTest, TransactionsCommitOrRollBack) {
  auto& pool = db().pool();
  ASSERT_TRUE(pool.ExecScript(ctx(), "CREATE TABLE tx_items (v TEXT)"));
  {
    auto tx = pool.Begin(ctx());
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->Exec(ctx(), "INSERT INTO tx_items VALUES ($1)", "kept"));
    ASSERT_TRUE(tx->Commit(ctx()));
  }
  {
    auto tx = pool.Begin(ctx());
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->Exec(ctx(), "INSERT INTO tx_items VALUES ($1)", "dropped"));
  }  // destroyed without commit
  {
    auto tx = pool.Begin(ctx());
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->Exec(ctx(), "INSERT INTO tx_items VALUES ($1)", "failed"));
    ASSERT_FALSE(tx->Exec(ctx(), "SELECT 1 / 0"));
    auto c = tx->Commit(ctx());
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().message, "lỗi khi trao đổi với database (commit unexpectedly resulted in rollback)");
  }
  {
    // A statement cancelled inside a transaction: the rollback still runs.
    auto tx = pool.Begin(ctx());
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->Exec(ctx(), "INSERT INTO tx_items VALUES ($1)", "cancelled"));
    ASSERT_FALSE(tx->Exec(Context().WithTimeout(100ms), "SELECT pg_sleep(60)"));
    EXPECT_TRUE(tx->Rollback());
  }
  auto rows = pool.Exec(ctx(), "SELECT string_agg(v, ',') FROM tx_items");
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->Text(0, 0), "kept");
}

TEST_F(PoolTest, BatchReturnsEachStatementsResult) {
  auto& pool = db().pool();
  ASSERT_TRUE(pool.ExecScript(ctx(), "CREATE TABLE batch_items (v INT)"));
  auto ok = pool.Batch(ctx(), {Stmt("INSERT INTO batch_items VALUES ($1)", 1),
                               Stmt("INSERT INTO batch_items VALUES ($1), ($2)", 2, 3),
                               Stmt("SELECT sum(v) FROM batch_items")});
  ASSERT_TRUE(ok) << ok.error().message;
  ASSERT_EQ(ok->size(), 3u);
  EXPECT_EQ((*ok)[0]->affected(), 1);
  EXPECT_EQ((*ok)[1]->affected(), 2);
  EXPECT_EQ((*ok)[2]->Int64(0, 0), 6);

  auto mixed = pool.Batch(ctx(), {Stmt("INSERT INTO batch_items VALUES ($1)", 10),
                                  Stmt("INSERT INTO batch_items VALUES (1 / $1::int)", 0),
                                  Stmt("INSERT INTO batch_items VALUES ($1)", 30)});
  ASSERT_TRUE(mixed) << mixed.error().message;
  ASSERT_EQ(mixed->size(), 3u);
  EXPECT_TRUE((*mixed)[0]);
  ASSERT_FALSE((*mixed)[1]);
  EXPECT_EQ((*mixed)[1].error().sqlstate, "22012");
  ASSERT_FALSE((*mixed)[2]);
  EXPECT_EQ((*mixed)[2].error().sqlstate, "");
  // One implicit transaction: the statement before the failure is undone.
  auto sum = pool.Exec(ctx(), "SELECT sum(v) FROM batch_items");
  ASSERT_TRUE(sum);
  EXPECT_EQ(sum->Int64(0, 0), 6);

  auto empty = pool.Batch(ctx(), {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_TRUE(pool.Ping(ctx()));  // the connection left pipeline mode cleanly
}

TEST_F(PoolTest, NamedStatementsArePreparedOncePerConnection) {
  auto pool = NewPool(1);  // one connection, so every call meets the same session
  auto named = [](std::string_view name, std::string sql, int v) {
    Statement st = Stmt(std::move(sql), v);
    st.name = name;
    return st;
  };
  auto prepared = [&](std::string_view name) {
    auto rows = pool->Exec(ctx(), "SELECT count(*) FROM pg_prepared_statements WHERE name = $1", std::string(name));
    EXPECT_TRUE(rows) << rows.error().message;
    return rows ? rows->Int64(0, 0) : -1;
  };

  // Twice in the batch that prepares it, then again by name alone.
  for (int round = 0; round < 2; ++round) {
    auto r = pool->Batch(ctx(), {named("t_plus", "SELECT $1::int + 1", 1), named("t_plus", "SELECT $1::int + 1", 41)});
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->size(), 2u);
    ASSERT_TRUE((*r)[0]) << (*r)[0].error().message;
    ASSERT_TRUE((*r)[1]) << (*r)[1].error().message;
    EXPECT_EQ((*r)[0]->Int64(0, 0), 2);
    EXPECT_EQ((*r)[1]->Int64(0, 0), 42);
    EXPECT_EQ(prepared("t_plus"), 1);
  }
  auto one = pool->Exec(ctx(), named("t_plus", "SELECT $1::int + 1", 9));
  ASSERT_TRUE(one) << one.error().message;
  EXPECT_EQ(one->Int64(0, 0), 10);

  // A statement that cannot be prepared reports its own error, and the
  // connection goes on.
  auto bad = pool->Exec(ctx(), named("t_bad", "SELEC $1::int", 1));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().sqlstate, "42601");
  EXPECT_EQ(prepared("t_bad"), 0);

  // Skipped after an earlier failure, it was never prepared: the next batch
  // prepares it instead of asking for a statement the server lacks.
  auto skipped = pool->Batch(ctx(), {Stmt("SELECT 1 / $1::int", 0), named("t_double", "SELECT $1::int * 2", 4)});
  ASSERT_TRUE(skipped) << skipped.error().message;
  ASSERT_FALSE((*skipped)[1]);
  EXPECT_EQ((*skipped)[1].error().sqlstate, "");
  auto again = pool->Batch(ctx(), {named("t_double", "SELECT $1::int * 2", 4)});
  ASSERT_TRUE(again) << again.error().message;
  ASSERT_TRUE((*again)[0]) << (*again)[0].error().message;
  EXPECT_EQ((*again)[0]->Int64(0, 0), 8);
  EXPECT_EQ(pool->stats().open, 1);
}

TEST_F(PoolTest, BatchInsideATransactionCommitsWithIt) {
  auto& pool = db().pool();
  ASSERT_TRUE(pool.ExecScript(ctx(), "CREATE TABLE batch_tx (v INT)"));
  auto tx = pool.Begin(ctx());
  ASSERT_TRUE(tx);
  std::vector<Statement> batch;
  for (int i = 1; i <= 100; ++i) batch.push_back(Stmt("INSERT INTO batch_tx VALUES ($1)", i));
  auto r = tx->Batch(ctx(), batch);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->size(), 100u);
  for (const auto& item : *r) EXPECT_TRUE(item);
  ASSERT_TRUE(tx->Commit(ctx()));
  auto sum = pool.Exec(ctx(), "SELECT sum(v) FROM batch_tx");
  ASSERT_TRUE(sum);
  EXPECT_EQ(sum->Int64(0, 0), 5050);
}

TEST_F(PoolTest, ParametersTravelAsData) {
  auto t = std::chrono::sys_days(std::chrono::year(2024) / 3 / 5) + 14h + 7min + 9s + 123456us;
  const std::string hostile = "'; DROP TABLE settings; --";
  auto rows = db().pool().Exec(ctx(),
                               "SELECT $1::text, $2::text IS NULL, $3::bigint, $4::float8, $5::bool, "
                               "$6::timestamptz, $7::text, $8::text = ANY($9::text[]), "
                               "42::bigint = ANY($10::bigint[])",
                               hostile, std::nullopt, INT64_MIN, 0.1, false, t, std::string_view("Nổ 24h"),
                               "a\"b\\c", ArrayLiteral(std::vector<std::string>{"x", "a\"b\\c"}),
                               ArrayLiteral(std::vector<int64_t>{1, 42}));
  ASSERT_TRUE(rows) << rows.error().message;
  auto r = rows->row(0);
  EXPECT_EQ(r.Text(0), hostile);
  EXPECT_TRUE(r.Bool(1));
  EXPECT_EQ(r.Int64(2), INT64_MIN);
  EXPECT_EQ(r.Double(3), 0.1);
  EXPECT_FALSE(r.Bool(4));
  EXPECT_EQ(r.Time(5), t);
  EXPECT_EQ(r.Text(6), "Nổ 24h");
  EXPECT_TRUE(r.Bool(7));
  EXPECT_TRUE(r.Bool(8));
  EXPECT_TRUE(rows->Check());
  EXPECT_TRUE(db().pool().Exec(ctx(), "SELECT count(*) FROM settings"));
}

TEST_F(PoolTest, TypedReadsReportTheFirstBadValue) {
  auto rows = db().pool().Exec(ctx(), "SELECT NULL::int, 'abc'::text, 7::int, 'xyz'::text");
  ASSERT_TRUE(rows);
  auto r = rows->row(0);
  EXPECT_EQ(r.OptInt32(0), std::nullopt);
  EXPECT_EQ(r.Int32(0), 0);
  EXPECT_TRUE(rows->Check());
  EXPECT_EQ(r.Int64(1), 0);
  EXPECT_EQ(r.Int32(2), 7);
  EXPECT_EQ(r.Double(3), 0);
  auto bad = rows->Check();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "cannot read column \"text\" of row 0 as int64: \"abc\"");

  auto none = db().pool().Exec(ctx(), "SELECT 1 WHERE false");
  ASSERT_TRUE(none);
  auto one = none->CheckOne();
  ASSERT_FALSE(one);
  EXPECT_TRUE(IsNoRows(one.error()));
}

}  // namespace
}  // namespace velmora::db
