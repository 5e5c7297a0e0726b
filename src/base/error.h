#pragma once
// Errors travel as values. `Error::message` is the text a user sees (the
// Vietnamese sentences, already formatted); database errors also carry the
// server's SQLSTATE so callers can tell "database missing" from the rest.
#include <expected>
#include <string>
#include <utility>

namespace velmora {

struct Error {
  std::string message;
  std::string sqlstate;  // five characters for server errors, else empty

  Error() = default;
  explicit Error(std::string msg, std::string state = {})
      : message(std::move(msg)), sqlstate(std::move(state)) {}
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string message, std::string sqlstate = {}) {
  return std::unexpected(Error(std::move(message), std::move(sqlstate)));
}
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }

// Prefixes a wrapped error's text ("%w" in the message catalogue) and keeps
// its SQLSTATE.
inline Error Wrap(std::string prefix, const Error& cause) {
  return Error(std::move(prefix) + cause.message, cause.sqlstate);
}

}  // namespace velmora
