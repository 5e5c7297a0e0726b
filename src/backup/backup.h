#pragma once
// Database backups: full dumps made with PostgreSQL's pg_dump (custom
// format) into the backups folder, named "velmora_YYYY-MM-DD_HHMM.dump"
// after the local start time, written under ".tmp" and renamed when
// complete. Only the newest ones are kept; older ones go to the trash.
//
// A dump holds everything the database does, the bot token included: the
// backups folder is private to the user (0700) and so is every dump (0600),
// and a restore's plain SQL script is written only inside that folder.
#include <string>
#include <string_view>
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
// missing, made private) and prunes the folder to `keep` dumps; returns the dump's path.
// The password reaches pg_dump only through PGPASSWORD. A dump already
// running into the same minute's file is not overwritten: the second is
// refused. A failure leaves neither a partial dump nor its temporary file.
Result<std::string> Run(const Context& ctx, const std::string& dsn, const std::string& folder, int keep);

// Like Run, but the dump's name carries the seconds and `tag`
// ("velmora_YYYY-MM-DD_HHMMSS_<tag>.dump"), so it never takes the name of
// a dump made in the same minute, and nothing is pruned: the safety dump
// before a restore must not push out the dump being restored.
Result<std::string> RunTagged(const Context& ctx, const std::string& dsn, const std::string& folder,
                              std::string_view tag);

// Restoring a dump. pg_restore and psql come from the same installation as
// the pg_dump in use (its folder), else from the search path; empty when
// none.
std::string FindClientTool(std::string_view name);

// Reads the whole dump into a plain SQL script at `script` with pg_restore
// ("--clean --if-exists --no-owner"): a damaged or foreign file fails here,
// before anything in the database changes.
Result<void> PrepareRestore(const Context& ctx, const std::string& dump, const std::string& script);

// Runs the script against the database at `dsn` with psql in one
// transaction, after emptying the public schema, so objects a newer schema
// added go too and the migrations can bring the dump up to date. A failure
// rolls everything back. The password reaches psql only through PGPASSWORD.
Result<void> ApplyRestore(const Context& ctx, const std::string& dsn, const std::string& script);

// Every "velmora_*.dump" regular file whose details can be read, newest
// name first. An unreadable or missing folder gives an empty list.
std::vector<Info> List(const std::string& folder);

// Moves every listed dump after the first `keep` to the trash (failures
// leave the file); a `keep` below 1 does nothing.
void Prune(const Context& ctx, const std::string& folder, int keep);

// A listed dump's name begins with today's local date.
bool HasToday(const std::string& folder);

// Creates `folder` when missing and makes it private to the user (0700).
Result<void> MakePrivateFolder(const std::string& folder);

// Restore work folders begin with this, inside the backups folder.
inline constexpr std::string_view kRestoreWorkPrefix = "vlmr-restore-";

// A fresh private folder (0700) for one restore's plain SQL script, inside
// the backups folder (made private too); removed with its contents when
// the handle goes.
class RestoreWork {
 public:
  static Result<RestoreWork> Make(const std::string& folder);
  RestoreWork(RestoreWork&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  RestoreWork& operator=(RestoreWork&&) = delete;
  RestoreWork(const RestoreWork&) = delete;
  RestoreWork& operator=(const RestoreWork&) = delete;
  ~RestoreWork();
  const std::string& path() const { return path_; }

 private:
  explicit RestoreWork(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// What a killed program can leave, cleared at the next start: the ".tmp"
// files of unfinished dumps and restore work folders in `folder`, and the
// restore work folders earlier versions left in `old_temp` (the system's
// temporary folder, shared: only those untouched for an hour; empty: not
// looked at). The folder and the dumps in it
// are made private to the user. Returns how many leftovers were removed.
int Tidy(const std::string& folder, const std::string& old_temp);

// ---- Parts the tests reach ------------------------------------------------

// The address without its password, and the password ("" when none). Both
// URL and keyword/value forms are read; the result is keyword/value text.
struct SplitDSN {
  std::string dsn;
  std::string password;
};
Result<SplitDSN> StripPassword(const std::string& dsn);

}  // namespace velmora::backup
