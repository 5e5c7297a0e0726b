// The settings record over the key/value table: every key has a default, so
// a missing or unreadable row never stops a reader.
#include <charconv>
#include <cmath>
#include <map>

#include "db/db.h"
#include "model/settings_fields.h"

namespace velmora::db {
namespace {

constexpr const char* kUpsert =
    "INSERT INTO settings (key, value) VALUES ($1, $2) "
    "ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value";

using Table = std::map<std::string, std::string, std::less<>>;

const std::string* Find(const Table& t, std::string_view key) {
  auto it = t.find(key);
  return it == t.end() ? nullptr : &it->second;
}

// Decimal with an optional sign and nothing else.
template <class T>
T Integer(const Table& t, std::string_view key, T fallback) {
  const std::string* v = Find(t, key);
  if (!v) return fallback;
  std::string_view s = *v;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return fallback;
  T out{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || p != s.data() + s.size()) return fallback;
  return out;
}

// Decimal floating point; infinities and NaN are no length.
double Float(const Table& t, std::string_view key, double fallback) {
  const std::string* v = Find(t, key);
  if (!v) return fallback;
  std::string_view s = *v;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return fallback;
  double out = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(out)) return fallback;
  return out;
}

// Only an explicit "0"/"false" turns a switch off, "1"/"true" on; anything
// else keeps the default.
bool Flag(const Table& t, std::string_view key, bool fallback) {
  const std::string* v = Find(t, key);
  if (v && (*v == "0" || *v == "false")) return false;
  if (v && (*v == "1" || *v == "true")) return true;
  return fallback;
}

std::string Text(const Table& t, std::string_view key, std::string fallback = {}) {
  const std::string* v = Find(t, key);
  return v ? *v : fallback;
}

// The shortest plain decimal that reads back as the same number (4.5 →
// "4.5", 5 → "5"), never with an exponent.
std::string PlainDecimal(double v) {
  char buf[400];  // fixed notation of the largest double fits
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, p);
}

std::string Bool(bool b) { return b ? "true" : "false"; }

void Load(const Table& t, std::string_view key, int& out, int fallback) { out = Integer<int>(t, key, fallback); }
void Load(const Table& t, std::string_view key, int64_t& out, int64_t fallback) {
  out = Integer<int64_t>(t, key, fallback);
}
void Load(const Table& t, std::string_view key, double& out, double fallback) { out = Float(t, key, fallback); }
void Load(const Table& t, std::string_view key, bool& out, bool fallback) { out = Flag(t, key, fallback); }
void Load(const Table& t, std::string_view key, std::string& out, const std::string& fallback) {
  out = Text(t, key, fallback);
}

std::string Stored(int v) { return std::to_string(v); }
std::string Stored(int64_t v) { return std::to_string(v); }
std::string Stored(double v) { return PlainDecimal(v); }
std::string Stored(bool v) { return Bool(v); }
std::string Stored(const std::string& v) { return v; }

}  // namespace

Result<model::Settings> DB::GetSettings(const Context& ctx) {
  Table t;
  auto read = ForEachRow(pool_->Exec(ctx, "SELECT key, value FROM settings"),
                         [&](const Row& row) { t.emplace(row.Text(0), row.Text(1)); });
  if (!read) return Fail(read.error());

  // A missing or unreadable row keeps the record's default.
  const model::Settings defaults;
  model::Settings s;
  model::ForEachSettingsField([&](const auto& f) { Load(t, f.key, s.*f.member, defaults.*f.member); });
  return s;
}

Result<void> DB::SaveSettings(const Context& ctx, const model::Settings& s) {
  std::vector<Statement> batch;
  model::ForEachSettingsField(
      [&](const auto& f) { batch.push_back(Stmt(kUpsert, std::string(f.key), Stored(s.*f.member))); });
  auto results = pool_->Batch(ctx, batch);
  if (!results) return Fail(results.error());
  for (const auto& r : *results) {
    if (!r) return Fail(r.error());
  }
  return {};
}

Result<std::string> DB::GetRaw(const Context& ctx, const std::string& key) {
  auto v = ReadFirst(pool_->Exec(ctx, "SELECT value FROM settings WHERE key = $1", key),
                     [](const Row& row) { return row.Text(0); });
  if (!v) return Fail(v.error());
  return v->value_or(std::string());
}

Result<void> DB::SetRaw(const Context& ctx, const std::string& key, const std::string& value) {
  auto r = pool_->Exec(ctx, kUpsert, key, value);
  if (!r) return Fail(r.error());
  return {};
}

}  // namespace velmora::db
