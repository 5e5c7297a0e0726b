#ifdef _WIN32
// One running copy per data folder on Windows: a named mutex per folder
// says whether a copy runs. Handing arguments over is the desktop shell's
// part there (its local server); a later launch here only learns that a
// copy runs.
#include <windows.h>

#include <functional>

#include "platform/platform.h"

namespace velmora::platform {
namespace {

std::wstring MutexName(const std::string& dir) {
  std::size_t h = std::hash<std::string>{}(dir);
  wchar_t buf[64];
  swprintf(buf, 64, L"Local\\velmora-%016llx", static_cast<unsigned long long>(h));
  return buf;
}

class WindowsInstance : public Instance {
 public:
  explicit WindowsInstance(HANDLE mutex) : mutex_(mutex) {}
  ~WindowsInstance() override { CloseHandle(mutex_); }
  Result<void> Listen(InstanceHandler) override { return {}; }
  void StopListening() override {}

 private:
  HANDLE mutex_;
};

}  // namespace

Result<std::unique_ptr<Instance>> ClaimInstance(const std::string& dir) {
  HANDLE m = CreateMutexW(nullptr, FALSE, MutexName(dir).c_str());
  if (m == nullptr) return Fail("không tạo được khoá cho thư mục dữ liệu " + dir);
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(m);
    return std::unique_ptr<Instance>();
  }
  return std::unique_ptr<Instance>(std::make_unique<WindowsInstance>(m));
}

Result<std::string> SendToInstance(const std::string&, const std::vector<std::string>&, std::chrono::milliseconds) {
  return Fail("Velmora đang chạy — dùng cửa sổ hoặc biểu tượng ở khay hệ thống");
}

bool WaitInstanceGone(const std::string& dir, std::chrono::milliseconds wait) {
  auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, MutexName(dir).c_str());
    if (m == nullptr) return true;
    CloseHandle(m);
    if (std::chrono::steady_clock::now() >= until) return false;
    Sleep(50);
  }
}

}  // namespace velmora::platform

#endif  // _WIN32
