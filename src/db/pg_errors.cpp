#include "db/pg_errors.h"

#include <libpq-fe.h>

#include <fmt/format.h>

#include "base/strings.h"
#include "base/cause.h"

namespace velmora::db {
namespace {

// libpq's texts are English whatever they say; those without a known cause
// get these sentences first.
constexpr std::string_view kClientFault = "lỗi khi trao đổi với database";
constexpr std::string_view kConnectFault = "không kết nối được database";

bool IsStateChar(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

// Finds "<severity>:  XXXXX: " in a verbose message line; returns the
// position of the two spaces after the severity, or npos.
size_t FindStateMarker(std::string_view line) {
  for (size_t i = line.find(":  "); i != std::string_view::npos; i = line.find(":  ", i + 1)) {
    size_t code = i + 3;
    if (code + 7 > line.size()) break;
    bool ok = true;
    for (size_t k = 0; k < 5; ++k) ok = ok && IsStateChar(line[code + k]);
    if (ok && line[code + 5] == ':' && line[code + 6] == ' ') return i;
  }
  return std::string_view::npos;
}

}  // namespace

Error ClientError(pg_conn* conn) {
  std::string msg = conn ? Trim(PQerrorMessage(conn)) : std::string();
  if (msg.empty()) return Closed();
  return Error(ExplainCause(msg, kClientFault));
}

Error ClientFault(std::string_view technical) { return Error(ExplainCause(technical, kClientFault)); }

Error Closed() { return Error(ExplainCause("conn closed")); }

Error ResultError(const pg_result* res, pg_conn* conn) {
  const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
  const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
  if (state && *state && primary) {
    const char* severity = PQresultErrorField(res, PG_DIAG_SEVERITY);
    return Error(ExplainCause(fmt::format("{}: {} (SQLSTATE {})", severity ? severity : "ERROR", primary, state)),
                 state);
  }
  std::string msg = Trim(PQresultErrorMessage(res));
  if (msg.empty()) return ClientError(conn);
  return Error(ExplainCause(msg, kClientFault));
}

Error ConnectErrorFromMessage(std::string_view text) {
  std::string out, state;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (line.starts_with("LOCATION:  ")) continue;
    std::string rewritten(line);
    if (size_t m = FindStateMarker(line); m != std::string_view::npos) {
      state = std::string(line.substr(m + 3, 5));
      rewritten = fmt::format("{}: {} (SQLSTATE {})", line.substr(0, m), line.substr(m + 10), state);
    }
    if (!out.empty()) out += '\n';
    out += rewritten;
  }
  out = Trim(out);
  if (out.empty()) return Closed();
  return Error(ExplainCause(out, kConnectFault), state);
}

Error ConnectError(pg_conn* conn) {
  return ConnectErrorFromMessage(conn ? PQerrorMessage(conn) : "");
}

}  // namespace velmora::db
