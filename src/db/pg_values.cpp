// Parameter texts, timestamptz texts and typed reading of result cells.
#include <libpq-fe.h>

#include <charconv>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "db/pg.h"

namespace velmora::db {
namespace {

using std::chrono::days;
using std::chrono::microseconds;

template <class T>
bool ParseInteger(std::string_view s, T& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

Param ToParam(double v) {
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc()) return Param(fmt::format("{}", v));
  return Param(std::string(buf, p));
}

Param ToParam(TimePoint v) { return Param(FormatTime(v)); }

namespace {
void AppendQuoted(std::string& out, std::string_view item) {
  out += '"';
  for (char c : item) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}
}  // namespace

std::string ArrayLiteral(const std::vector<std::string>& items) {
  std::string out = "{";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    AppendQuoted(out, items[i]);
  }
  out += '}';
  return out;
}

std::string ArrayLiteral(const std::vector<int64_t>& items) {
  std::string out = "{";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(items[i]);
  }
  out += '}';
  return out;
}

std::string ArrayLiteral(const std::vector<std::optional<int64_t>>& items) {
  std::string out = "{";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += items[i] ? std::to_string(*items[i]) : std::string("NULL");
  }
  out += '}';
  return out;
}

Error NoRowsError() { return Error(std::string(kNoRows)); }
bool IsNoRows(const Error& e) { return e.sqlstate.empty() && e.message == kNoRows; }

// ---------------------------------------------------------------- Rows

Rows::Rows(pg_result* res) : res_(res) {}
Rows::Rows(Rows&& o) noexcept : res_(std::exchange(o.res_, nullptr)), error_(std::move(o.error_)) {}
Rows& Rows::operator=(Rows&& o) noexcept {
  if (this != &o) {
    if (res_) PQclear(res_);
    res_ = std::exchange(o.res_, nullptr);
    error_ = std::move(o.error_);
  }
  return *this;
}
Rows::~Rows() {
  if (res_) PQclear(res_);
}

int Rows::size() const { return res_ ? PQntuples(res_) : 0; }
int Rows::columns() const { return res_ ? PQnfields(res_) : 0; }
std::string Rows::ColumnName(int col) const {
  const char* n = res_ ? PQfname(res_, col) : nullptr;
  return n ? n : "";
}
int64_t Rows::affected() const {
  const char* n = res_ ? PQcmdTuples(res_) : nullptr;
  int64_t v = 0;
  if (n && *n) ParseInteger(std::string_view(n), v);
  return v;
}
std::string Rows::tag() const {
  const char* t = res_ ? PQcmdStatus(res_) : nullptr;
  return t ? t : "";
}

const char* Rows::Cell(int row, int col) const {
  if (!res_ || row < 0 || row >= size() || col < 0 || col >= columns()) {
    if (!error_)
      error_ = Error(fmt::format("cannot read row {} column {}: out of range", row, col));
    return nullptr;
  }
  if (PQgetisnull(res_, row, col)) return nullptr;
  return PQgetvalue(res_, row, col);
}

void Rows::Bad(int row, int col, std::string_view want) const {
  if (error_) return;
  const char* v = res_ ? PQgetvalue(res_, row, col) : nullptr;
  error_ = Error(fmt::format("cannot read column \"{}\" of row {} as {}: \"{}\"", ColumnName(col), row,
                             want, v ? v : ""));
}

bool Rows::IsNull(int row, int col) const {
  if (!res_ || row < 0 || row >= size() || col < 0 || col >= columns()) {
    Cell(row, col);  // records the out-of-range error
    return true;
  }
  return PQgetisnull(res_, row, col);
}

std::string Rows::Text(int row, int col) const {
  const char* v = Cell(row, col);
  return v ? std::string(v, PQgetlength(res_, row, col)) : std::string();
}

int32_t Rows::Int32(int row, int col) const {
  const char* v = Cell(row, col);
  int32_t out = 0;
  if (v && !ParseInteger(std::string_view(v), out)) {
    Bad(row, col, "int32");
    return 0;
  }
  return out;
}

int64_t Rows::Int64(int row, int col) const {
  const char* v = Cell(row, col);
  int64_t out = 0;
  if (v && !ParseInteger(std::string_view(v), out)) {
    Bad(row, col, "int64");
    return 0;
  }
  return out;
}

double Rows::Double(int row, int col) const {
  const char* v = Cell(row, col);
  if (!v) return 0;
  std::string_view s(v);
  // The server writes special values as Infinity/-Infinity/NaN.
  if (s == "Infinity") return std::numeric_limits<double>::infinity();
  if (s == "-Infinity") return -std::numeric_limits<double>::infinity();
  double out = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || p != s.data() + s.size()) {
    Bad(row, col, "double");
    return 0;
  }
  return out;
}

bool Rows::Bool(int row, int col) const {
  const char* v = Cell(row, col);
  if (!v) return false;
  std::string_view s(v);
  if (s == "t" || s == "true") return true;
  if (s == "f" || s == "false") return false;
  Bad(row, col, "bool");
  return false;
}

TimePoint Rows::Time(int row, int col) const {
  const char* v = Cell(row, col);
  if (!v) return TimePoint{};
  auto t = ParseTime(v);
  if (!t) {
    Bad(row, col, "timestamptz");
    return TimePoint{};
  }
  return *t;
}

Result<void> Rows::Check() const {
  if (error_) return Fail(*error_);
  return {};
}

Result<void> Rows::CheckOne() const {
  if (error_) return Fail(*error_);
  if (empty()) return Fail(NoRowsError());
  return {};
}

// ---------------------------------------------------------------- Row

bool Row::IsNull(int col) const { return rows_->IsNull(index_, col); }
std::string Row::Text(int col) const { return rows_->Text(index_, col); }
int32_t Row::Int32(int col) const { return rows_->Int32(index_, col); }
int64_t Row::Int64(int col) const { return rows_->Int64(index_, col); }
double Row::Double(int col) const { return rows_->Double(index_, col); }
bool Row::Bool(int col) const { return rows_->Bool(index_, col); }
TimePoint Row::Time(int col) const { return rows_->Time(index_, col); }

std::optional<std::string> Row::OptText(int col) const {
  if (IsNull(col)) return std::nullopt;
  return Text(col);
}
std::optional<int32_t> Row::OptInt32(int col) const {
  if (IsNull(col)) return std::nullopt;
  return Int32(col);
}
std::optional<int64_t> Row::OptInt64(int col) const {
  if (IsNull(col)) return std::nullopt;
  return Int64(col);
}
std::optional<double> Row::OptDouble(int col) const {
  if (IsNull(col)) return std::nullopt;
  return Double(col);
}
std::optional<bool> Row::OptBool(int col) const {
  if (IsNull(col)) return std::nullopt;
  return Bool(col);
}
std::optional<TimePoint> Row::OptTime(int col) const {
  if (IsNull(col)) return std::nullopt;
  return Time(col);
}

}  // namespace velmora::db
