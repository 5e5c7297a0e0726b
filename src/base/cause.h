#pragma once
// Technical causes in the words of a user. Libraries and servers report
// failures in English ("context canceled", "Could not resolve host: …",
// "ERROR: timestamp out of range (SQLSTATE 22008)", a JSON parser's "parse
// error at line 1, column 2: …"); before such a text reaches a message it
// gets a Vietnamese lead-in the user can act on, and the technical text
// follows in parentheses for whoever reads the log. A program stop and a
// time-out are told apart: the first is not a fault.
#include <string>
#include <string_view>
#include <system_error>

namespace velmora {

class Context;

// The raw texts of an ended context, as the rest of the code compares them.
inline constexpr std::string_view kCanceledText = "context canceled";
inline constexpr std::string_view kDeadlineText = "context deadline exceeded";

// The raw text of an ended context, for technical texts that name the cause
// ("Get \"…\": context canceled"). Context::Err() is this text explained: a
// stop reads as a stop, a deadline as a time-out.
std::string_view EndReason(const Context& ctx);

// "<lead-in> (<technical>)" when a known cause is found in `technical`;
// otherwise `technical` unchanged (texts of our own are Vietnamese already,
// and a text that already starts with a lead-in is not wrapped twice).
std::string ExplainCause(std::string_view technical);

// For texts that are technical whatever they say (a library's or a server's
// message): as above, but an unknown cause gets `fallback` as its lead-in,
// so no such text reaches a message without a Vietnamese sentence first.
std::string ExplainCause(std::string_view technical, std::string_view fallback);

// "<sentence> (<technical>)", or the sentence alone when there is nothing
// technical to add.
std::string WithCause(std::string_view sentence, std::string_view technical);

// A system error (errno, a filesystem error code) as "<Vietnamese reason>
// (<the system's own text>)": "ổ đĩa chỉ cho phép đọc (Read-only file
// system)". Codes without a reason of their own read "lỗi hệ thống (…)".
std::string ExplainSystemError(const std::error_code& ec);
std::string ExplainErrno(int err);
std::string ExplainSystemError(int err);  // the same as ExplainErrno

// A JSON parser's exception text without nlohmann's "[json.exception.…] "
// prefix, explained.
std::string ExplainJsonError(std::string_view what);

}  // namespace velmora
