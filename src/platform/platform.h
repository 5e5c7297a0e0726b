#pragma once
// The operating-system layer. Everything that differs between Linux and
// Windows lives behind these functions: child processes, the user's
// folders, opening folders and links. linux/ and windows/ implement it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace velmora::platform {

// ---- Processes -----------------------------------------------------------

struct ProcessOptions {
  std::string program;            // path, or a bare name looked up on PATH
  std::vector<std::string> args;  // arguments after the program name
  // Added to (or replacing in) the program's own environment.
  std::vector<std::pair<std::string, std::string>> env;
  std::string work_dir;  // empty: inherit
  // Linux, when the program runs as root: run the child as this system user
  // (groups, gid and uid dropped before exec; an unknown user is a start
  // error). Ignored elsewhere.
  std::string run_as_user;
  // Bytes kept of each output stream; the rest is read and dropped.
  size_t output_limit = 64 << 20;
};

struct ProcessResult {
  int exit_code = -1;      // -1 when killed by a signal or not ended normally
  int term_signal = 0;     // Linux: the signal that ended the child, if any
  bool timed_out = false;  // the context's deadline killed it
  bool cancelled = false;  // the context was cancelled and killed it
  std::string out;         // standard output
  std::string err;         // standard error
  bool ok() const { return exit_code == 0 && !timed_out && !cancelled; }
};

// Runs a program to its end with no window (no console on Windows), its
// output captured stream by stream; stdin is empty. When the context ends
// the whole process tree is killed (process group on Linux, job object on
// Windows) and the result says why; output still arriving is then read for
// at most 5 s. The tree also ends with the run: anything the program left
// running in its group or job is killed once it has ended, and if such a
// leftover still holds the output pipes 2 s after the program's end, it is
// killed then. Programs meant to outlive the call belong to Spawn.
// With an already ended context nothing is started. The error is only for
// a program that could not start ("không chạy được <program>: <reason>").
Result<ProcessResult> RunProcess(const Context& ctx, const ProcessOptions& opts);

struct SpawnOptions {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  std::string work_dir;
  std::string run_as_user;  // as in ProcessOptions
  // Where the child's stdout and stderr go (appended); empty: /dev/null.
  std::string log_file;
  // Tie the child's life to ours: its stdin is a pipe whose other end only
  // we hold, so it reads end-of-file the moment we die (or Terminate closes
  // it on Windows); on Windows its job object is also killed when our
  // handle closes. Without it stdin is empty (/dev/null, NUL).
  bool lifeline = false;
  // Windows: a program with a window of its own (the browser) is shown;
  // otherwise it runs with no window and no console. Ignored elsewhere.
  bool show_window = false;
};

// A long-running child (the database supervisor). Destroying the handle
// kills the child's process tree if it is still running. One thread may
// Wait while another calls Terminate or Kill.
class Child {
 public:
  virtual ~Child() = default;
  virtual int Pid() const = 0;
  // Waits up to `timeout` for the child's end; true when it has ended.
  virtual bool Wait(std::chrono::milliseconds timeout) = 0;
  // Exit status once ended (-1 when killed by a signal); nullopt while running.
  virtual std::optional<int> ExitCode() = 0;
  // Asks the child to end (SIGTERM; on Windows closes the lifeline, or
  // without one ends the process, Windows having no polite signal).
  virtual void Terminate() = 0;
  // Ends the child's whole process tree at once.
  virtual void Kill() = 0;
};

Result<std::unique_ptr<Child>> Spawn(const SpawnOptions& opts);

// The program's path on the search path, or empty. A name with a folder
// part is checked as it stands. The current folder is never searched
// implicitly (an empty PATH entry is skipped). Windows tries the PATHEXT
// extensions; Linux wants an executable regular file.
std::string LookPath(const std::string& name);

// ---- Identity and paths ---------------------------------------------------

// The running program's path with symbolic links resolved; empty when it
// cannot be determined.
std::string ExecutablePath();
// The running program's path as started (links not resolved); empty when
// unknown. Linux: the path handed to exec (made absolute), or the resolved
// path when that no longer names the running program.
std::string ExecutablePathUnresolved();
// The command-line arguments after the program's name, as UTF-8. Windows
// hands main its arguments in the ANSI code page, so there they are read
// from the wide command line instead; Linux copies argv.
std::vector<std::string> Arguments(int argc, char** argv);
// True when running with administrator rights that databases refuse (root).
bool IsPrivileged();
// Whether `user` (a system account) can enter `dir` and every folder above it
// (owner/group/other search bits; ACLs are not read). Folders of `dir` not
// made yet are not judged, only the existing chain above them. False for an
// unknown user; always true on Windows.
bool UserCanTraverse(const std::string& user, const std::string& dir);
// Gives `path` (and, when recursive, everything in it) to `user` and the
// user's group. Links are changed themselves, never followed. Does nothing
// on Windows.
Result<void> ChownToUser(const std::string& path, const std::string& user, bool recursive);
// Windows: the 8.3 short form of an existing path; elsewhere nullopt.
std::optional<std::string> ShortPathName(const std::string& path);

// ---- Folders ---------------------------------------------------------------
// Each returns an absolute path or empty text when the system gives none.

// Per-user local application data (LOCALAPPDATA; XDG_DATA_HOME or
// ~/.local/share).
std::string LocalAppDataDir();
// Per-user roaming configuration (APPDATA; XDG_CONFIG_HOME or ~/.config).
std::string RoamingConfigDir();
// Per-user cache (LOCALAPPDATA; XDG_CACHE_HOME or ~/.cache).
std::string UserCacheDir();
// Machine-wide program data (ProgramData or C:\ProgramData; /var/lib).
std::string ProgramDataDir();
// The user's home folder.
std::string HomeDir();

// ---- Disk space --------------------------------------------------------------

// Bytes this user may still write on the disk that holds `path` (statvfs's
// available blocks; GetDiskFreeSpaceExW's bytes free to the caller). A path
// not made yet is measured at its nearest existing parent folder. Errors
// read "không đọc được dung lượng trống của <path>: <reason>".
Result<uint64_t> FreeDiskSpace(const std::string& path);

// Creates a new folder named after `templ`, whose last six characters
// "XXXXXX" are replaced by random ones (mkdtemp), readable only by the
// user where the system has such bits; `templ` becomes its path. False
// with errno set when no folder was made (EINVAL: no "XXXXXX" at the end).
bool MakeTempDir(std::string& templ);

// ---- Desktop -----------------------------------------------------------------

// Opens a folder in the file manager (explorer.exe; xdg-open, else
// "gio open"), not waiting. Errors read "không mở được <path>: <reason>".
Result<void> OpenFolder(const std::string& path);
// Opens a web link in the default browser, not waiting. Only http and https
// links: anything else handed to the opener could start a program.
Result<void> OpenLink(const std::string& url);
// Shows a desktop notification with a title and a plain-text body
// (notify-send on Linux; a notification-area balloon on Windows). Returns
// once it was handed over, without waiting for the user.
Result<void> ShowNotification(const Context& ctx, const std::string& title, const std::string& body);

// Moves a file to the user's trash rather than deleting it, so an old
// backup can still be taken back. Linux: the freedesktop trash of the home
// folder (files/ and info/ with a .trashinfo under XDG_DATA_HOME/Trash), or
// "gio trash" when the file cannot move there; Windows: the recycle bin
// through the shell's file operation (Explorer's Delete), the path handed
// over as data.
// On failure the file stays where it was.
Result<void> MoveToTrash(const Context& ctx, const std::string& path);

// ---- Stop requests ---------------------------------------------------------------

// The process's request to end: SIGINT, SIGTERM or SIGHUP on Linux; Ctrl+C,
// Ctrl+Break, closing the console, logging off or shutting down on Windows;
// or RequestStop from any thread. PrepareStopWait must run on the main
// thread before any other thread starts (on Linux those signals are then
// blocked everywhere and taken only by WaitForStop; SIGPIPE is ignored).
void PrepareStopWait();
// Blocks until a stop was requested.
void WaitForStop();
// Wakes WaitForStop; safe from any thread.
void RequestStop();

// ---- One running copy per data folder ------------------------------------

// What the running copy answers a later launch's arguments with.
using InstanceHandler = std::function<std::string(const std::vector<std::string>& args)>;

// The claim of a data folder by this process: a lock that ends with the
// process however it ends (so a crash never blocks the next start), and a
// local socket in the folder (on Windows a named pipe named after the
// folder, open to this user only) on which later launches hand over their
// arguments. Released (socket removed) on destruction.
class Instance {
 public:
  virtual ~Instance() = default;
  // Starts answering later launches on a thread of its own.
  virtual Result<void> Listen(InstanceHandler handler) = 0;
  // Stops answering (and waits for an answer under way); the folder stays
  // claimed until destruction, so the program can shut down first.
  virtual void StopListening() = 0;
};

// This process's claim of `dir`, or null when another running copy holds
// it. A socket file left behind by a crashed copy is replaced.
Result<std::unique_ptr<Instance>> ClaimInstance(const std::string& dir);
// Hands `args` to the copy that holds `dir` and returns its answer; waits
// up to `wait` for a copy that is still starting to listen.
Result<std::string> SendToInstance(const std::string& dir, const std::vector<std::string>& args,
                                   std::chrono::milliseconds wait);
// Waits up to `wait` for no copy to hold `dir`; true when none does.
bool WaitInstanceGone(const std::string& dir, std::chrono::milliseconds wait);

// ---- Start with the system ---------------------------------------------------

// The login entry that starts `program` hidden (with --tray) when the user
// logs in: Windows, the value "Velmora" under the current user's Run key
// (the quoted path followed by " --tray"); Linux, the XDG autostart file
// velmora.desktop under XDG_CONFIG_HOME (or ~/.config)/autostart. Turning it
// on writes only when the entry is missing or differs; turning it off
// removes it, an entry that does not exist being no error.
Result<void> SetAutostart(bool on, const std::string& program);
// The entry's current text (Windows: the Run value; Linux: the file), or
// nullopt when there is none.
std::optional<std::string> ReadAutostart();
// How the user's texts name the entry: after Windows on Windows, after the
// system elsewhere.
#ifdef _WIN32
inline constexpr const char* kStartWithSystem = "khởi động cùng Windows";
#else
inline constexpr const char* kStartWithSystem = "khởi động cùng hệ thống";
#endif

// ---- Cryptography --------------------------------------------------------------
// OpenSSL's on Linux, the system's own (BCrypt) on Windows.

// Fills `out` from the system's cryptographic random source; false when
// the source fails.
bool RandomBytes(std::span<unsigned char> out);
// Overwrites a buffer that held secret bytes, in a way the compiler keeps.
void Cleanse(void* p, size_t n);
// Compares two buffers in a time that does not depend on where they differ.
bool ConstantTimeEquals(const void* a, const void* b, size_t n);

// SHA-256 of a stream of bytes.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(std::string_view data);
  // The digest in lower-case hexadecimal; ends the stream.
  std::string Hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velmora::platform
