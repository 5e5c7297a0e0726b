#pragma once
// Starting child processes on Linux, shared by RunProcess, Spawn and the
// desktop openers. Everything that allocates happens before fork: the child
// may only make async-signal-safe calls, because other threads of ours can
// hold the allocator's locks at the moment of the fork.
#ifndef _WIN32

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace velmora::platform::linux_impl {

// A system account resolved in advance so the child only has to make the
// setgroups/setgid/setuid system calls.
struct Credentials {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

// Looks a user up with getpwnam_r and collects its supplementary groups.
Result<Credentials> LookupUser(const std::string& user);

struct LaunchPlan {
  std::string program;            // as the caller gave it, for messages
  std::string path;               // the file to execute
  std::vector<std::string> argv;  // argv[0] included
  std::vector<std::string> env;   // "NAME=value" entries
  std::string work_dir;           // empty: inherit
  const Credentials* creds = nullptr;
  // Descriptors that become the child's 0, 1 and 2; -1 means /dev/null.
  int in_fd = -1;
  int out_fd = -1;
  int err_fd = -1;
  // Fork twice so the program is not our child at all (nothing to reap).
  bool detach = false;
  // The program's tree ends when this process ends, however it ends (a
  // kill -9 included): the child becomes a small guard that leads the
  // process group, asks for a signal at its parent's death (sent when the
  // forking thread ends, so only for children waited on by that thread),
  // and then kills the whole group. The guard ends as the program does,
  // with the same exit code or signal.
  bool die_with_parent = false;
};

// Forks and execs `plan` in a new session (its own process group, pgid ==
// pid). Returns the child's pid, or 0 for a detached start. A failure in the
// child before exec (work folder, credentials, exec itself) comes back as
// the error, the child already reaped.
Result<pid_t> Launch(const LaunchPlan& plan);

// Resolves a program as exec would: a name with a slash is taken as it is,
// a bare name is searched on PATH. The error is the start error.
Result<std::string> ResolveProgram(const std::string& program);

// Our environment with `extra` added or replacing entries of the same name.
std::vector<std::string> MergeEnv(const std::vector<std::pair<std::string, std::string>>& extra);

// A short Vietnamese text for the errno values a start usually fails with.
std::string ErrnoText(int err);

// "không chạy được <program>: <reason>"
Error StartError(const std::string& program, const std::string& reason);

// Credentials to drop to, when `user` is set and we are root; nullptr
// otherwise. Fills `store`.
Result<const Credentials*> CredentialsFor(const std::string& program, const std::string& user,
                                          Credentials& store);

}  // namespace velmora::platform::linux_impl

#endif  // _WIN32
