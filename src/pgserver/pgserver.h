#pragma once
// The private PostgreSQL server: finding a server bundle, preparing the
// cluster folders and password, and running the server under a supervisor
// that shuts it down when the program ends.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace velmora::pgserver {

// A bundle is a folder whose bin/ (or dist/bin/, the Windows layout) holds
// postgres, initdb, pg_ctl, psql and createdb (pg_dump when present).
// First valid bundle among VLMR_PG_DIR, `pg` beside the program and (Linux)
// the newest /usr/lib/postgresql/<major>; empty when none.
std::string FindBundle();
// The folder `pg` beside the program (for messages).
std::string BundleBesideProgram();
// "thiếu %s" / "không phải file: %s" for the first missing program.
Result<void> ValidateBundle(const std::string& bundle);

struct Options {
  std::string DistDir;     // the folder holding bin/
  std::string Supervisor;  // the supervisor program (velmora-pgsup)
  std::string DataRoot;    // the POSTGRES folder
  std::string LogFile;     // optional: copy of the server's log output
};

// Options for a bundle: DistDir and Supervisor filled, DataRoot empty. On
// Linux the supervisor is the one beside the running program; on Windows
// velmora-pgsup.exe at the bundle's top level.
Options BundleOptions(const std::string& bundle);

// A running server. Its methods may be called from several threads; the
// server stops when the handle is destroyed, and with the program in any
// case (the supervisor sees the program go).
class Server {
 public:
  virtual ~Server() = default;
  // postgresql://velmora:<password>@127.0.0.1:<port>/velmora?sslmode=disable
  virtual const std::string& URL() const = 0;
  virtual uint32_t Port() const = 0;
  virtual const std::string& DataDir() const = 0;
  virtual const std::string& BinDir() const = 0;
  // The same server address for another database name.
  virtual std::string URLFor(const std::string& database) const = 0;
  // Stops the server, waiting at most `limit`.
  virtual Result<void> Stop(std::chrono::milliseconds limit) = 0;
  // Waits up to `timeout` for the server to stop; true when it has stopped.
  virtual bool WaitDone(std::chrono::milliseconds timeout) = 0;
  bool Done() { return WaitDone(std::chrono::milliseconds(0)); }
  // Why the server stopped (empty while it runs or after a requested stop).
  virtual std::string Err() = 0;
  // Path of a program in BinDir when it is a regular file, else empty.
  virtual std::string Tool(const std::string& name) const = 0;
  // The last 32 KiB of the server log with the password redacted.
  virtual std::string Logs() = 0;
};

// When the disk holding `data_root` is full (the server's `log` or error
// text says "No space left on device" or "could not extend file" since its
// latest start, or the disk has almost nothing left) the user's one-line
// text for it: what happened and what to do first, the cause after it in
// parentheses. Empty otherwise.
std::string DiskFullText(const std::string& data_root, std::string_view log);

// Prepares folders and password and starts the server (at most 120 s).
// When it fails for a full disk the error is DiskFullText's.
// Fails when another program uses the same cluster, when the cluster
// belongs to another major version of PostgreSQL (left untouched) and when
// its password file is lost. As root the server runs as the system user
// `postgres`.
Result<std::unique_ptr<Server>> Start(const Context& ctx, const Options& opts);

}  // namespace velmora::pgserver
