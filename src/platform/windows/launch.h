#pragma once
// Starting hidden child processes on Windows, each in its own job object
// so its whole tree can be ended at once. Shared by RunProcess and Spawn.
#ifdef _WIN32

#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/windows/win.h"

namespace velmora::platform::windows_impl {

// "không chạy được <program>: <reason>"
Error StartError(const std::string& program, const std::string& reason);

// A program path with its extension, found the way LookPath finds it.
Result<std::wstring> ResolveProgram(const std::string& program);

// One argument quoted so the Microsoft C runtime's parser gives it back
// unchanged (backslashes doubled only where a quote follows them).
std::wstring QuoteArg(std::wstring_view arg);
// The program (quoted whole: its parser has no escapes) and its arguments.
std::wstring BuildCommandLine(const std::wstring& path, const std::vector<std::string>& args);
// Our environment with `extra` added or replacing entries whose names match
// without regard to case, as a double-NUL-terminated UTF-16 block.
std::vector<wchar_t> BuildEnvBlock(const std::vector<std::pair<std::string, std::string>>& extra);

// NUL opened as an inheritable handle, for reading or writing.
Handle OpenNul(bool write);

struct LaunchPlan {
  std::string program;  // as given, for messages
  std::wstring path;    // resolved
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  std::string work_dir;
  // Inheritable handles for the child's standard streams; only these three
  // are inherited (a handle list), so concurrent starts cannot leak pipes
  // into one another.
  HANDLE in = nullptr;
  HANDLE out = nullptr;
  HANDLE err = nullptr;
  // Close the job: kill the tree. Set for every run, and for a spawned
  // child with a lifeline.
  bool kill_on_close = true;
  // A program with a window of its own (the browser) is shown; every
  // other child runs with no window and no console.
  bool show_window = false;
};

struct Started {
  Handle process;
  Handle job;
  DWORD pid = 0;
};

// Creates the process inside a fresh job (and suspended until that is
// certain), so not even its first child can start outside the job.
Result<Started> Launch(const LaunchPlan& plan);

}  // namespace velmora::platform::windows_impl

#endif  // _WIN32
