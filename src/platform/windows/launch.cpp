#ifdef _WIN32

#include "platform/windows/launch.h"

#include <algorithm>
#include <cwctype>

#include "platform/platform.h"

namespace velmora::platform::windows_impl {
namespace {

bool EndsWithNoCase(const std::wstring& s, std::wstring_view tail) {
  if (s.size() < tail.size()) return false;
  return CompareStringOrdinal(s.data() + s.size() - tail.size(), static_cast<int>(tail.size()), tail.data(),
                              static_cast<int>(tail.size()), TRUE) == CSTR_EQUAL;
}

// cmd.exe runs batch files and has its own, different parsing: an argument
// with any of these could start other commands, whatever the quoting.
bool SafeForBatch(const std::string& arg) {
  return arg.find_first_of("\"%^&|<>!()\r\n") == std::string::npos;
}

std::wstring_view EnvName(std::wstring_view entry) {
  // Entries such as "=C:=C:\work" keep the folder of each drive; their name
  // starts with the '='.
  size_t eq = entry.find(L'=', 1);
  return entry.substr(0, eq == std::wstring_view::npos ? entry.size() : eq);
}

bool SameName(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                              TRUE) == CSTR_EQUAL;
}

}  // namespace

Error StartError(const std::string& program, const std::string& reason) {
  return Error("không chạy được " + program + ": " + reason);
}

Result<std::wstring> ResolveProgram(const std::string& program) {
  if (program.empty()) return Fail(StartError(program, "thiếu tên chương trình"));
  std::string found = LookPath(program);
  if (found.empty()) {
    bool has_dir = program.find_first_of("\\/:") != std::string::npos;
    return Fail(StartError(program, has_dir ? ErrorText(ERROR_FILE_NOT_FOUND) : "không tìm thấy trên PATH"));
  }
  return Widen(found);
}

std::wstring QuoteArg(std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(arg);
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Each backslash before a quote is doubled and the quote escaped.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Backslashes before the closing quote are doubled so it stays a quote.
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

std::wstring BuildCommandLine(const std::wstring& path, const std::vector<std::string>& args) {
  std::wstring cmd = L"\"" + path + L"\"";
  for (const auto& a : args) {
    cmd.push_back(L' ');
    cmd += QuoteArg(Widen(a));
  }
  return cmd;
}

std::vector<wchar_t> BuildEnvBlock(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) entries.emplace_back(p);
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : extra) {
    std::wstring wname = Widen(name);
    std::wstring entry = wname + L"=" + Widen(value);
    bool replaced = false;
    for (auto& e : entries) {
      if (SameName(EnvName(e), wname)) {
        e = entry;
        replaced = true;
      }
    }
    if (!replaced) entries.push_back(std::move(entry));
  }
  std::vector<wchar_t> out;
  for (const auto& e : entries) {
    out.insert(out.end(), e.begin(), e.end());
    out.push_back(L'\0');
  }
  if (out.empty()) out.push_back(L'\0');
  out.push_back(L'\0');
  return out;
}

Handle OpenNul(bool write) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return Handle(CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            &sa, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

Result<Started> Launch(const LaunchPlan& plan) {
  if (EndsWithNoCase(plan.path, L".bat") || EndsWithNoCase(plan.path, L".cmd")) {
    if (!std::all_of(plan.args.begin(), plan.args.end(), SafeForBatch)) {
      return Fail(StartError(plan.program, "đối số không an toàn cho file .bat/.cmd"));
    }
  }
  std::wstring dir = Widen(plan.work_dir);
  if (!dir.empty()) {
    DWORD attrs = GetFileAttributesW(dir.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
      DWORD err = attrs == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_DIRECTORY;
      return Fail(StartError(plan.program, "không vào được thư mục " + plan.work_dir + ": " + ErrorText(err)));
    }
  }

  Started started;
  started.job.Reset(CreateJobObjectW(nullptr, nullptr));
  if (!started.job) return Fail(StartError(plan.program, ErrorText(GetLastError())));
  if (plan.kill_on_close) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(started.job.get(), JobObjectExtendedLimitInformation, &info, sizeof info)) {
      return Fail(StartError(plan.program, ErrorText(GetLastError())));
    }
  }

  HANDLE inherit[3];
  size_t n = 0;
  for (HANDLE h : {plan.in, plan.out, plan.err}) {
    if (h != nullptr && std::find(inherit, inherit + n, h) == inherit + n) inherit[n++] = h;
  }
  // Two attributes: the handles to inherit, and the job the process is
  // born in. Created inside its job, the child has no moment outside it in
  // which our own end (a kill, a crash) would leave it behind.
  HANDLE job = started.job.get();
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 2, 0, &size);
  std::vector<char> attr_buf(size);
  auto* attr_list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  if (!InitializeProcThreadAttributeList(attr_list, 2, 0, &size)) {
    return Fail(StartError(plan.program, ErrorText(GetLastError())));
  }
  if (!UpdateProcThreadAttribute(attr_list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, n * sizeof(HANDLE),
                                 nullptr, nullptr) ||
      !UpdateProcThreadAttribute(attr_list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &job, sizeof job, nullptr,
                                 nullptr)) {
    DWORD err = GetLastError();
    DeleteProcThreadAttributeList(attr_list);
    return Fail(StartError(plan.program, ErrorText(err)));
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = plan.show_window ? SW_SHOWNORMAL : SW_HIDE;
  si.StartupInfo.hStdInput = plan.in;
  si.StartupInfo.hStdOutput = plan.out;
  si.StartupInfo.hStdError = plan.err;
  si.lpAttributeList = attr_list;

  std::wstring cmd = BuildCommandLine(plan.path, plan.args);
  std::vector<wchar_t> env = BuildEnvBlock(plan.env);
  // Suspended until its job is certain (see below).
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED;
  if (!plan.show_window) flags |= CREATE_NO_WINDOW;
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(plan.path.c_str(), cmd.data(), nullptr, nullptr, TRUE, flags, env.data(),
                           dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi);
  DWORD create_err = GetLastError();
  DeleteProcThreadAttributeList(attr_list);
  if (!ok) return Fail(StartError(plan.program, ErrorText(create_err)));

  started.process.Reset(pi.hProcess);
  Handle thread(pi.hThread);
  started.pid = pi.dwProcessId;
  // A system that ignored the job attribute gets the child put in its job
  // before it runs a single instruction.
  BOOL in_job = FALSE;
  if (!IsProcessInJob(pi.hProcess, job, &in_job) || !in_job) {
    if (!AssignProcessToJobObject(job, pi.hProcess)) {
      DWORD err = GetLastError();
      TerminateProcess(pi.hProcess, 1);
      WaitForSingleObject(pi.hProcess, INFINITE);
      return Fail(StartError(plan.program, ErrorText(err)));
    }
  }
  ResumeThread(thread.get());
  return started;
}

}  // namespace velmora::platform::windows_impl

#endif  // _WIN32
