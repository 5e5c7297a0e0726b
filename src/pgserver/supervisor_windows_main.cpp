// velmora-pgsup.exe: runs the private PostgreSQL server as its own child on
// Windows and makes sure it never outlives the program that started it.
//
//   velmora-pgsup [--copy FILE] -- C:\...\postgres.exe ARGS...
//
// The program hands us a pipe as standard input and keeps the only write
// end (and its job object kills us with it). End-of-file on stdin, or the
// end of the process that started us, starts a fast shutdown of postgres
// (PostgreSQL's own signal SIGINT, sent through its signal pipe), escalated
// to an immediate shutdown (SIGQUIT) and finally TerminateProcess when it
// lingers. The server's output is forwarded to our standard output (the
// run's log file) and, with --copy, appended to FILE as well.
//
// postgres.exe refuses to run with administrator rights; like pg_ctl, we
// start it with a token whose Administrators and Power Users groups are
// deny-only and whose privileges are dropped.
//
// Exit status as on Linux: 0 after a requested stop; 3 when postgres could
// not be started; 64 + code (code capped at 63) when postgres ended on its
// own.
//
// Only the C++ standard library and the Windows API: this program must not
// depend on the application's libraries.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellapi.h>
#include <tlhelp32.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kQuitAfter = 5s;   // fast shutdown → immediate shutdown
constexpr auto kKillAfter = 10s;  // immediate shutdown → TerminateProcess
constexpr DWORD kDrainWaitMs = 3000;  // output still held by ending backends

constexpr int kExitStopped = 0;
constexpr int kExitUsage = 2;
constexpr int kExitNoStart = 3;
constexpr int kExitCodeBase = 64;

// PostgreSQL's signal numbers on Windows (its port emulates them).
constexpr unsigned char kPgSigInt = 2;
constexpr unsigned char kPgSigQuit = 3;

std::string Narrow(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::mutex g_out_mu;
HANDLE g_stdout = INVALID_HANDLE_VALUE;
HANDLE g_copy = INVALID_HANDLE_VALUE;

void WriteAll(HANDLE h, const char* data, size_t len) {
  while (len > 0 && h != INVALID_HANDLE_VALUE && h != nullptr) {
    DWORD n = 0;
    if (!WriteFile(h, data, static_cast<DWORD>(len), &n, nullptr) || n == 0) return;
    data += n;
    len -= n;
  }
}

void Forward(const char* data, size_t len) {
  std::lock_guard lock(g_out_mu);
  WriteAll(g_stdout, data, len);
  WriteAll(g_copy, data, len);
}

void Note(const std::string& text) {
  std::string line = "velmora-pgsup: " + text + "\r\n";
  Forward(line.data(), line.size());
}

std::string LastError() {
  DWORD err = GetLastError();
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, err, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text = n ? std::wstring(buf, n) : std::wstring();
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  return Narrow(text) + " (" + std::to_string(err) + ")";
}

// One argument quoted the way CommandLineToArgvW and the C runtime read it.
std::wstring Quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    if (c == L'"') {
      out.append(slashes * 2 + 1, L'\\');
    } else {
      out.append(slashes, L'\\');
    }
    slashes = 0;
    out.push_back(c);
  }
  out.append(slashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

// The process that started us, opened for waiting; null when it is gone
// already (or its id now names a younger process).
HANDLE OpenParent() {
  DWORD me = GetCurrentProcessId();
  DWORD parent_pid = 0;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return nullptr;
  PROCESSENTRY32W pe{};
  pe.dwSize = sizeof pe;
  for (BOOL more = Process32FirstW(snap, &pe); more; more = Process32NextW(snap, &pe)) {
    if (pe.th32ProcessID == me) {
      parent_pid = pe.th32ParentProcessID;
      break;
    }
  }
  CloseHandle(snap);
  if (parent_pid == 0) return nullptr;
  HANDLE parent = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parent_pid);
  if (!parent) return nullptr;
  FILETIME pc{}, mc{}, x{}, y{}, z{};
  if (GetProcessTimes(parent, &pc, &x, &y, &z) && GetProcessTimes(GetCurrentProcess(), &mc, &x, &y, &z) &&
      CompareFileTime(&pc, &mc) > 0) {
    CloseHandle(parent);  // the id was reused after our parent ended
    return nullptr;
  }
  return parent;
}

// A token like ours without administrator rights (PostgreSQL checks).
HANDLE RestrictedToken() {
  HANDLE own = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &own)) return nullptr;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr, power = nullptr;
  HANDLE restricted = nullptr;
  if (AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                               &admins) &&
      AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_POWER_USERS, 0, 0, 0, 0, 0, 0,
                               &power)) {
    SID_AND_ATTRIBUTES drop[2] = {{admins, 0}, {power, 0}};
    if (!CreateRestrictedToken(own, DISABLE_MAX_PRIVILEGE, 2, drop, 0, nullptr, 0, nullptr, &restricted)) {
      restricted = nullptr;
    }
  }
  if (admins) FreeSid(admins);
  if (power) FreeSid(power);
  CloseHandle(own);
  return restricted;
}

// Delivers one of PostgreSQL's emulated signals through the pipe each of its
// processes listens on.
bool PgSignal(DWORD pid, unsigned char sig) {
  std::wstring pipe = L"\\\\.\\pipe\\pgsignal_" + std::to_wstring(pid);
  unsigned char answer = 0;
  DWORD got = 0;
  return CallNamedPipeW(pipe.c_str(), &sig, 1, &answer, 1, &got, 1000) && got == 1 && answer == sig;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return kExitUsage;
  g_stdout = GetStdHandle(STD_OUTPUT_HANDLE);

  std::wstring copy;
  int i = 1;
  for (; i < argc; ++i) {
    std::wstring a = argv[i];
    if (a == L"--copy" && i + 1 < argc) {
      copy = argv[++i];
    } else if (a == L"--") {
      ++i;
      break;
    } else {
      std::fprintf(stderr, "velmora-pgsup: đối số không hợp lệ: %s\n", Narrow(a).c_str());
      return kExitUsage;
    }
  }
  if (i >= argc) {
    std::fprintf(stderr, "dùng: velmora-pgsup [--copy FILE] -- postgres.exe ARGS...\n");
    return kExitUsage;
  }
  std::wstring program = argv[i];
  std::wstring cmdline;
  for (int k = i; k < argc; ++k) {
    if (!cmdline.empty()) cmdline.push_back(L' ');
    cmdline += Quote(argv[k]);
  }

  if (!copy.empty()) {
    g_copy = CreateFileW(copy.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (g_copy == INVALID_HANDLE_VALUE) Note("không mở được " + Narrow(copy) + ": " + LastError());
  }

  HANDLE parent = OpenParent();

  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE out_read = nullptr, out_write = nullptr;
  if (!CreatePipe(&out_read, &out_write, &sa, 0)) {
    Note("không tạo được kênh: " + LastError());
    return kExitNoStart;
  }
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul;
  si.hStdOutput = out_write;
  si.hStdError = out_write;
  PROCESS_INFORMATION pi{};
  HANDLE token = RestrictedToken();
  const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
  BOOL started = token ? CreateProcessAsUserW(token, program.c_str(), cmdline.data(), nullptr, nullptr, TRUE, flags,
                                              nullptr, nullptr, &si, &pi)
                       : CreateProcessW(program.c_str(), cmdline.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                        nullptr, &si, &pi);
  if (!started) {
    Note("không chạy được postgres: " + LastError());
    return kExitNoStart;
  }
  if (token) CloseHandle(token);
  CloseHandle(pi.hThread);
  CloseHandle(out_write);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  HANDLE server = pi.hProcess;
  const DWORD server_pid = pi.dwProcessId;

  // The server's output, until every process holding the pipe has ended.
  HANDLE output_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread([out_read, output_done] {
    char buf[8192];
    DWORD n = 0;
    while (ReadFile(out_read, buf, sizeof buf, &n, nullptr) && n > 0) Forward(buf, n);
    SetEvent(output_done);
  }).detach();
  // End-of-file on stdin: the program has died or let go of the pipe.
  HANDLE stdin_closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread([stdin_closed] {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    char buf[256];
    DWORD n = 0;
    while (in != nullptr && in != INVALID_HANDLE_VALUE && ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0) {
    }
    SetEvent(stdin_closed);
  }).detach();

  bool stop_requested = false;
  Clock::time_point stop_at{};
  int quit_stage = 0;  // 0: nothing sent, 1: SIGINT, 2: SIGQUIT, 3: terminated
  auto request_stop = [&](const char* why) {
    if (stop_requested) return;
    stop_requested = true;
    stop_at = Clock::now();
    Note(std::string("dừng postgres (") + why + ")");
    if (!PgSignal(server_pid, kPgSigInt)) Note("không gửi được tín hiệu dừng: " + LastError());
    quit_stage = 1;
  };

  for (;;) {
    HANDLE waits[3];
    DWORD count = 0;
    waits[count++] = server;
    const DWORD stdin_index = stop_requested ? MAXDWORD : count;
    if (!stop_requested) waits[count++] = stdin_closed;
    const DWORD parent_index = (!stop_requested && parent) ? count : MAXDWORD;
    if (parent_index != MAXDWORD) waits[count++] = parent;
    DWORD r = WaitForMultipleObjects(count, waits, FALSE, stop_requested ? 200 : INFINITE);
    if (r == WAIT_OBJECT_0) break;
    if (r == WAIT_OBJECT_0 + stdin_index) request_stop("chương trình đã đóng");
    if (r == WAIT_OBJECT_0 + parent_index) request_stop("chương trình đã dừng");
    if (r == WAIT_FAILED) {
      Note("lỗi khi chờ: " + LastError());
      request_stop("lỗi khi chờ");
      Sleep(200);
    }
    if (stop_requested) {
      auto waited = Clock::now() - stop_at;
      if (quit_stage == 1 && waited >= kQuitAfter) {
        Note("postgres chưa dừng, gửi SIGQUIT");
        PgSignal(server_pid, kPgSigQuit);
        quit_stage = 2;
      } else if (quit_stage == 2 && waited >= kKillAfter) {
        Note("postgres vẫn chưa dừng, kết thúc tiến trình");
        TerminateProcess(server, 1);
        quit_stage = 3;
      }
    }
  }

  DWORD code = 0;
  GetExitCodeProcess(server, &code);
  // Backends still holding the output pipe end on their own once the
  // postmaster is gone; wait a little for the last lines (the reading
  // thread ends with the process otherwise).
  WaitForSingleObject(output_done, kDrainWaitMs);

  if (stop_requested) {
    Note("postgres đã dừng");
    return kExitStopped;
  }
  Note("postgres dừng với mã " + std::to_string(code));
  return kExitCodeBase + (code > 63 ? 63 : static_cast<int>(code));
}
