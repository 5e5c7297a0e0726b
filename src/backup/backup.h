#pragma once
// Database backups: full dumps made with PostgreSQL's pg_dump (custom
// format) into the backups folder, named "velmora_YYYY-MM-DD_HHMM.dump"
// after the local start time, written under ".tmp" and renamed when
// complete. Only the newest ones are kept; older ones go to the trash.
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "model/tools.h"

namespace velmora::backup {

using Info = model::BackupInfo;

// The pg_dump of the private server's own bundle; set after each start of
// that server (empty when the bundle has none). Process-wide.
void SetPgDumpPath(const std::string& path);

// The pg_dump to use: the private server's when it is a regular file, else
// "pg_dump" on the search path, else (Windows) the last of
// C:\Program Files\PostgreSQL\*\bin\pg_dump.exe. Empty when none.
std::string FindPgDump();

// Makes one dump of the database at `dsn` into `folder` (created when
// missing) and prunes the folder to `keep` dumps; returns the dump's path.
// The password reaches pg_dump only through PGPASSWORD. A dump already
// running into the same minute's file is not overwritten: the second is
// refused. A failure leaves neither a partial dump nor its temporary file.
Result<std::string> Run(const Context& ctx, const std::string& dsn, const std::string& folder, int keep);

// Every "velmora_*.dump" regular file whose details can be read, newest
// name first. An unreadable or missing folder gives an empty list.
std::vector<Info> List(const std::string& folder);

// Moves every listed dump after the first `keep` to the trash (failures
// leave the file); a `keep` below 1 does nothing.
void Prune(const Context& ctx, const std::string& folder, int keep);

// A listed dump's name begins with today's local date.
bool HasToday(const std::string& folder);

// ---- Parts the tests reach ------------------------------------------------

// The address without its password, and the password ("" when none). Both
// URL and keyword/value forms are read; the result is keyword/value text.
struct SplitDSN {
  std::string dsn;
  std::string password;
};
Result<SplitDSN> StripPassword(const std::string& dsn);

}  // namespace velmora::backup
