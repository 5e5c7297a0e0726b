#pragma once
// Turning libpq's error reports into Error values (internal to db).
#include <string>
#include <string_view>

#include "base/error.h"

struct pg_conn;
struct pg_result;

namespace velmora::db {

// Every text below is explained for a user (base/cause.h): the technical
// message follows the Vietnamese lead-in in parentheses.

// A fault of the exchange with the server that libpq does not word
// itself (our own checks, poll): "<Vietnamese sentence> (<technical>)".
Error ClientFault(std::string_view technical);

// A connection that can no longer be used.
Error Closed();

// The connection's last client-side message.
Error ClientError(pg_conn* conn);

// A failed statement. Server errors read "ERROR: <message> (SQLSTATE
// <code>)" and keep the code; client errors pass through trimmed.
Error ResultError(const pg_result* res, pg_conn* conn);

// A failed connection attempt, from its verbose message: the server's
// "FATAL:  3D000: database ... does not exist" becomes "FATAL: database ...
// does not exist (SQLSTATE 3D000)" with the code kept in the error.
Error ConnectError(pg_conn* conn);
// The same rewriting on a message text (exposed for tests).
Error ConnectErrorFromMessage(std::string_view verbose_message);

}  // namespace velmora::db
