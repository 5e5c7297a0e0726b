#ifdef _WIN32
// One running copy per data folder on Windows: a named mutex per folder
// says whether a copy runs (the system drops it when the process ends,
// however it ends), and a named pipe of the same name hands later launches'
// arguments to that copy. The request is one pipe message holding the
// arguments, each ended by a NUL byte; the answer is one message of text.
// Only the user who runs the copy may open the pipe, and only from this
// machine.
#include "platform/windows/win.h"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "platform/platform.h"

namespace velmora::platform {
namespace {

using windows_impl::ErrorText;
using windows_impl::Handle;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t kMaxRequest = 64 << 10;
// A client that connects and sends nothing (or reads nothing) must not hold
// the listener.
constexpr DWORD kClientTimeoutMs = 5000;

// The same folder gives the same name in every process of the user.
std::wstring KeyName(const std::string& dir) {
  std::size_t h = std::hash<std::string>{}(dir);
  wchar_t buf[64];
  swprintf(buf, 64, L"velmora-%016llx", static_cast<unsigned long long>(h));
  return buf;
}

std::wstring MutexName(const std::string& dir) { return L"Local\\" + KeyName(dir); }
std::wstring PipeName(const std::string& dir) { return L"\\\\.\\pipe\\" + KeyName(dir); }

// A security descriptor whose only entry gives the current user full access
// (no one else, administrators included, may open the pipe). Freed with
// LocalFree.
PSECURITY_DESCRIPTOR OwnerOnlyDescriptor(std::string& error) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
    error = ErrorText(GetLastError());
    return nullptr;
  }
  Handle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::string buf(size, '\0');
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size)) {
    error = ErrorText(GetLastError());
    return nullptr;
  }
  wchar_t* sid = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &sid)) {
    error = ErrorText(GetLastError());
    return nullptr;
  }
  // Protected DACL: nothing inherited; generic all for the user alone.
  std::wstring sddl = L"D:P(A;;GA;;;" + std::wstring(sid) + L")";
  LocalFree(sid);
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
    error = ErrorText(GetLastError());
    return nullptr;
  }
  return sd;
}

// Waits for an overlapped operation on `h` to finish, for at most
// `timeout_ms` and until `stop` (when given) is set. Returns the
// operation's own result (TRUE, or FALSE with its error as the last error);
// on a timeout or a stop the operation is cancelled and FALSE returned with
// WAIT_TIMEOUT as the last error.
BOOL Finish(HANDLE h, OVERLAPPED& ov, DWORD& done, DWORD timeout_ms, HANDLE stop) {
  HANDLE events[2] = {ov.hEvent, stop};
  DWORD w = WaitForMultipleObjects(stop != nullptr ? 2 : 1, events, FALSE, timeout_ms);
  if (w != WAIT_OBJECT_0) {
    CancelIoEx(h, &ov);
    GetOverlappedResult(h, &ov, &done, TRUE);  // the buffer is ours again
    SetLastError(WAIT_TIMEOUT);
    return FALSE;
  }
  return GetOverlappedResult(h, &ov, &done, FALSE);
}

// Starts and finishes one overlapped read or write.
BOOL Transfer(HANDLE h, bool write, char* data, DWORD size, DWORD& done, DWORD timeout_ms, HANDLE stop) {
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return FALSE;
  OVERLAPPED ov{};
  ov.hEvent = event.get();
  done = 0;
  BOOL ok = write ? WriteFile(h, data, size, nullptr, &ov) : ReadFile(h, data, size, nullptr, &ov);
  if (!ok && GetLastError() != ERROR_IO_PENDING) {
    const DWORD err = GetLastError();
    // ERROR_MORE_DATA still fills the buffer.
    if (err == ERROR_MORE_DATA) GetOverlappedResult(h, &ov, &done, TRUE);
    SetLastError(err);
    return FALSE;
  }
  return Finish(h, ov, done, timeout_ms, stop);
}

// Reads one whole message; false on a timeout, a stop, an error, a closed
// pipe or a message longer than the limit.
bool ReadMessage(HANDLE h, std::string& out, DWORD timeout_ms, HANDLE stop) {
  char buf[4096];
  for (;;) {
    DWORD n = 0;
    BOOL ok = Transfer(h, false, buf, sizeof buf, n, timeout_ms, stop);
    out.append(buf, n);
    if (out.size() > kMaxRequest) return false;
    if (ok) return true;
    if (GetLastError() != ERROR_MORE_DATA) return false;
  }
}

bool WriteMessage(HANDLE h, const std::string& text, DWORD timeout_ms, HANDLE stop) {
  DWORD n = 0;
  std::string copy = text;  // WriteFile wants a writable buffer here
  return Transfer(h, true, copy.data(), static_cast<DWORD>(copy.size()), n, timeout_ms, stop) &&
         n == copy.size();
}

class WindowsInstance : public Instance {
 public:
  WindowsInstance(std::string dir, HANDLE mutex) : dir_(std::move(dir)), mutex_(mutex) {}
  ~WindowsInstance() override { StopListening(); }

  Result<void> Listen(InstanceHandler handler) override {
    if (pipe_) return Fail("đã nhận lệnh từ các lần mở sau rồi");
    std::string error;
    PSECURITY_DESCRIPTOR sd = OwnerOnlyDescriptor(error);
    if (sd == nullptr) return Fail("không tạo được quyền cho kênh nhận lệnh: " + error);
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    // One instance, created first by us: a pipe of that name made by some
    // other program makes this fail rather than share the name with it.
    HANDLE pipe = CreateNamedPipeW(
        PipeName(dir_).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 64 << 10,
        64 << 10, 0, &sa);
    const DWORD err = GetLastError();
    LocalFree(sd);
    if (pipe == INVALID_HANDLE_VALUE) return Fail("không mở được kênh nhận lệnh của Velmora: " + ErrorText(err));
    stop_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop_) {
      CloseHandle(pipe);
      return Fail("không mở được kênh nhận lệnh của Velmora: " + ErrorText(GetLastError()));
    }
    pipe_.Reset(pipe);
    thread_ = std::thread([this, handler = std::move(handler)] { Serve(handler); });
    return {};
  }

  void StopListening() override {
    if (stop_) SetEvent(stop_.get());
    if (thread_.joinable()) thread_.join();
    pipe_.Reset();
  }

 private:
  // Waits for the next client; false once asked to stop (or when the pipe
  // fails for good).
  bool Accept() {
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return false;
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    if (ConnectNamedPipe(pipe_.get(), &ov)) return true;
    switch (GetLastError()) {
      case ERROR_PIPE_CONNECTED:
        return true;
      case ERROR_IO_PENDING: {
        DWORD done = 0;
        HANDLE events[2] = {ov.hEvent, stop_.get()};
        if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
          CancelIoEx(pipe_.get(), &ov);
          GetOverlappedResult(pipe_.get(), &ov, &done, TRUE);
          return false;
        }
        return GetOverlappedResult(pipe_.get(), &ov, &done, FALSE) || GetLastError() == ERROR_PIPE_CONNECTED;
      }
      case ERROR_NO_DATA:  // the client came and already went
        DisconnectNamedPipe(pipe_.get());
        return WaitForSingleObject(stop_.get(), 0) != WAIT_OBJECT_0 && Accept();
      default:
        return false;
    }
  }

  void Serve(const InstanceHandler& handler) {
    while (WaitForSingleObject(stop_.get(), 0) != WAIT_OBJECT_0 && Accept()) {
      std::string request;
      if (ReadMessage(pipe_.get(), request, kClientTimeoutMs, stop_.get())) {
        std::vector<std::string> args;
        size_t from = 0;
        for (size_t nul = request.find('\0'); nul != std::string::npos; nul = request.find('\0', from)) {
          args.push_back(request.substr(from, nul - from));
          from = nul + 1;
        }
        // The answer under way is finished even when a stop comes (the
        // handler of "--quit" asks for one): not waiting on the stop here.
        if (WriteMessage(pipe_.get(), handler(args), kClientTimeoutMs, nullptr)) {
          // Disconnecting drops what the client has not read yet: wait for
          // it to close its end (the read then fails) first.
          std::string rest;
          (void)ReadMessage(pipe_.get(), rest, kClientTimeoutMs, nullptr);
        }
      }
      DisconnectNamedPipe(pipe_.get());
    }
  }

  std::string dir_;
  Handle mutex_;
  Handle pipe_;
  Handle stop_;
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<Instance>> ClaimInstance(const std::string& dir) {
  HANDLE m = CreateMutexW(nullptr, FALSE, MutexName(dir).c_str());
  if (m == nullptr) return Fail("không tạo được khoá cho thư mục dữ liệu " + dir);
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(m);
    return std::unique_ptr<Instance>();
  }
  return std::unique_ptr<Instance>(std::make_unique<WindowsInstance>(dir, m));
}

Result<std::string> SendToInstance(const std::string& dir, const std::vector<std::string>& args,
                                   std::chrono::milliseconds wait) {
  const std::wstring name = PipeName(dir);
  // Windows lets only the process the user just started bring a window to
  // the front; this hands that right on to the running copy, which shows
  // its window for us.
  AllowSetForegroundWindow(ASFW_ANY);
  const auto until = Clock::now() + wait;
  auto left_ms = [&until] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return static_cast<DWORD>(left > 0 ? left : 0);
  };
  Handle pipe;
  for (;;) {
    // Identification only: the copy at the other end learns who we are but
    // cannot act as us.
    pipe.Reset(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (pipe) break;
    const DWORD err = GetLastError();
    if (Clock::now() >= until) return Fail("không liên lạc được với bản Velmora đang chạy");
    if (err == ERROR_PIPE_BUSY) {
      // Another launch is being answered; wait for our turn.
      WaitNamedPipeW(name.c_str(), std::max<DWORD>(left_ms(), 1));
    } else if (err == ERROR_FILE_NOT_FOUND) {
      // The running copy may still be starting (pipe not yet there).
      Sleep(std::min<DWORD>(100, std::max<DWORD>(left_ms(), 1)));
    } else {
      return Fail("không liên lạc được với bản Velmora đang chạy: " + ErrorText(err));
    }
  }
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr)) {
    return Fail("không liên lạc được với bản Velmora đang chạy: " + ErrorText(GetLastError()));
  }
  std::string request;
  for (const auto& a : args) request += a + '\0';
  std::string reply;
  if (!WriteMessage(pipe.get(), request, kClientTimeoutMs, nullptr) ||
      !ReadMessage(pipe.get(), reply, kClientTimeoutMs, nullptr)) {
    return Fail("bản Velmora đang chạy không trả lời");
  }
  return reply;
}

bool WaitInstanceGone(const std::string& dir, std::chrono::milliseconds wait) {
  auto until = Clock::now() + wait;
  for (;;) {
    HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, MutexName(dir).c_str());
    if (m == nullptr) return true;
    CloseHandle(m);
    if (Clock::now() >= until) return false;
    Sleep(50);
  }
}

}  // namespace velmora::platform

#endif  // _WIN32
