// The schema migration runner: each file and its schema_migrations row
// commit together, so a failed file leaves no trace and is retried at the
// next connection.
#include <algorithm>
#include <charconv>
#include <set>

#include <fmt/format.h>

#include "db/db.h"
#include "db/migrations.h"

namespace velmora::db {
namespace {

// The text before the first "_" as a decimal integer (optional sign).
std::optional<int64_t> VersionOf(std::string_view name) {
  std::string_view digits = name.substr(0, name.find('_'));
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+') return std::nullopt;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  return v;
}

}  // namespace

Result<void> DB::Migrate(const Context& ctx) { return Migrate(ctx, embedded::Files()); }

Result<void> DB::Migrate(const Context& ctx, const std::vector<EmbeddedFile>& files) {
  auto made = pool_->ExecScript(ctx,
                                "CREATE TABLE IF NOT EXISTS schema_migrations ("
                                "version INT PRIMARY KEY, "
                                "applied_at TIMESTAMPTZ NOT NULL DEFAULT now())");
  if (!made) return Fail(made.error());

  std::set<int64_t> applied;
  auto read = ForEachRow(pool_->Exec(ctx, "SELECT version FROM schema_migrations"),
                         [&](const Row& row) { applied.insert(row.Int64(0)); });
  if (!read) return Fail(read.error());

  std::vector<const EmbeddedFile*> sql;
  for (const auto& f : files) {
    if (f.name.ends_with(".sql")) sql.push_back(&f);
  }
  std::sort(sql.begin(), sql.end(),
            [](const EmbeddedFile* a, const EmbeddedFile* b) { return a->name < b->name; });

  for (const EmbeddedFile* f : sql) {
    auto version = VersionOf(f->name);
    if (!version) return Fail(Error(fmt::format("tên migration sai định dạng: {}", f->name)));
    if (applied.contains(*version)) continue;

    auto tx = pool_->Begin(ctx);
    if (!tx) return Fail(tx.error());
    if (auto run = tx->ExecScript(ctx, f->data); !run) {
      tx->Rollback();
      return Fail(Wrap(fmt::format("migration {} lỗi: ", f->name), run.error()));
    }
    if (auto rec = tx->Exec(ctx, "INSERT INTO schema_migrations(version) VALUES($1)", *version); !rec) {
      tx->Rollback();
      return Fail(rec.error());
    }
    if (auto done = tx->Commit(ctx); !done) return Fail(done.error());
    applied.insert(*version);
  }
  return {};
}

}  // namespace velmora::db
