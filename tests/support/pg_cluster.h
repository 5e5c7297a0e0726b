#pragma once
// One private PostgreSQL server per test program, started on first use from
// the system's PostgreSQL installation and stopped at program exit.
#include <string>

#include "pgserver/pgserver.h"

namespace velmora::testing {

// The shared server; the test program ends with a message when it cannot
// be started.
const pgserver::Server& SharedCluster();

// The address of a database on the shared server with a name used by no
// other call (prefix_<pid>_<n>, lower case). The database itself is not
// created here.
std::string FreshDatabaseURL(const std::string& prefix);

}  // namespace velmora::testing
