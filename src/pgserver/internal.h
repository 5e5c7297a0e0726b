#pragma once
// Pieces of the private server's start, apart so they can be tested on
// their own. Not for use outside pgserver (and its tests).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "pgserver/pgserver.h"
#include "platform/platform.h"

namespace velmora::pgserver {

// ---- Bundles (bundle.cpp) ----------------------------------------------------

// The folder holding bin/ inside a bundle: the bundle itself, or its dist/
// folder (the Windows layout).
std::string distDirOf(const std::string& bundle);
// The system installations under `root` (/usr/lib/postgresql/<major>),
// newest major first.
std::vector<std::string> systemBundles(const std::string& root);
// The first candidate that passes ValidateBundle, or empty.
std::string firstValidBundle(const std::vector<std::string>& candidates);
// The major version in `postgres -V` output ("15", "9.6"), or empty.
std::string parseMajorVersion(const std::string& version_output);
// Runs `<bin_dir>/postgres -V` and returns its major version.
Result<std::string> bundleMajorVersion(const Context& ctx, const std::string& bin_dir);

// ---- Cluster folders (cluster.cpp) -------------------------------------------

// The path itself when it is plain ASCII, else its short name when that is
// ASCII (Windows), else nothing.
std::optional<std::string> asciiPath(const std::string& path);
// Where the cluster's folders go when DataRoot cannot hold them: under the
// machine's program data folder.
std::string fallbackRoot();
// The cluster root for `data_root`. `server_user` (non-empty when the server
// runs as another account) must be able to reach the root; otherwise, as
// for a non-ASCII DataRoot, `fallback` is used and recorded in
// cluster-root.txt for later starts.
Result<std::string> clusterRoot(const std::string& data_root, const std::string& fallback,
                                const std::string& server_user);
// The cluster password kept in DataRoot/secret; made when there is no
// cluster yet.
Result<std::string> loadOrCreateSecret(const std::string& data_root, const std::string& data_dir);
// Deletes all but the `keep` newest run folders in `work_dir`.
void pruneWork(const std::string& work_dir, int keep);
// True for the names of run folders made by newRunDir.
bool isRunDirName(const std::string& name);
// Makes a fresh run folder in `work_dir`.
Result<std::string> newRunDir(const std::string& work_dir);
// The text of `path` when readable, else empty.
std::string readText(const std::string& path);
// Creates `path` and its missing parents: the folder itself with `mode`,
// parents with `parent_mode`; existing folders keep their permissions.
Result<void> makeDirs(const std::string& path, unsigned mode, unsigned parent_mode);

// ---- Left-overs of earlier runs (leftovers.cpp) --------------------------------

// Makes sure nothing from an earlier run stands in the way of starting the
// server on `data_dir`: a postmaster.pid whose process is gone is left to
// postgres; one naming a live process that is not a server of this
// cluster (a reused process id) is removed; a server of this cluster that
// nobody supervises is shut down; orphaned server processes are waited for.
Result<void> clearLeftovers(const Context& ctx, const std::string& data_dir);

// An exclusive lock on one cluster, held while a Server lives; released by
// the system when the process dies, so it is never stale.
class ClusterLock {
 public:
  static Result<ClusterLock> Acquire(const std::string& lock_file, const std::string& cluster_root);
  ClusterLock() = default;
  ClusterLock(ClusterLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ClusterLock& operator=(ClusterLock&& other) noexcept;
  ~ClusterLock() { Release(); }
  void Release();

 private:
  int fd_ = -1;
};

// A port on 127.0.0.1 that was free a moment ago.
Result<uint32_t> pickFreePort();

// ---- The running server (server.cpp) -----------------------------------------

struct ServerInfo {
  std::string url;
  uint32_t port = 0;
  std::string data_dir;
  std::string bin_dir;
  std::string password;
  std::string log_file;  // the current run's server log
};

// Why the supervisor ended, from its exit status (see supervisor_main.cpp).
std::string describeExit(std::optional<int> code);
// At most the last `limit` bytes of `path`, every occurrence of `secret`
// replaced by "[redacted]".
std::string redactedTail(const std::string& path, const std::string& secret, size_t limit);
// Replaces every occurrence of `secret` in `text`.
std::string redact(std::string text, const std::string& secret);
// The server address for `database`.
std::string serverURL(const std::string& password, uint32_t port, const std::string& database);
// Takes over a started supervisor and the cluster lock.
std::unique_ptr<Server> newServer(ServerInfo info, std::unique_ptr<platform::Child> child,
                                  ClusterLock lock);

}  // namespace velmora::pgserver
