#ifdef _WIN32
// The Run key entry: the string value "Velmora" under the current user's
// Software\Microsoft\Windows\CurrentVersion\Run.
#include <vector>

#include "platform/platform.h"
#include "platform/windows/win.h"

namespace velmora::platform {
namespace {

using namespace windows_impl;

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kValue = L"Velmora";

struct Key {
  HKEY h = nullptr;
  ~Key() {
    if (h) RegCloseKey(h);
  }
};

LSTATUS OpenRun(Key& key) {
  return RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                         &key.h, nullptr);
}

std::optional<std::wstring> ReadValue(HKEY key) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, kValue, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return std::wstring();
  std::vector<wchar_t> buf(size / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key, kValue, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) != ERROR_SUCCESS)
    return std::nullopt;
  std::wstring v(buf.data());
  return v;
}

}  // namespace

std::optional<std::string> ReadAutostart() {
  Key key;
  if (OpenRun(key) != ERROR_SUCCESS) return std::nullopt;
  auto v = ReadValue(key.h);
  if (!v) return std::nullopt;
  return Narrow(*v);
}

Result<void> SetAutostart(bool on, const std::string& program) {
  Key key;
  if (LSTATUS st = OpenRun(key); st != ERROR_SUCCESS) return Fail(ErrorText(static_cast<DWORD>(st)));
  if (!on) {
    LSTATUS st = RegDeleteValueW(key.h, kValue);
    if (st != ERROR_SUCCESS && st != ERROR_FILE_NOT_FOUND) return Fail(ErrorText(static_cast<DWORD>(st)));
    return {};
  }
  std::wstring cmd = L"\"" + Widen(program) + L"\" --tray";
  if (ReadValue(key.h) == cmd) return {};
  const auto* data = reinterpret_cast<const BYTE*>(cmd.c_str());
  DWORD bytes = static_cast<DWORD>((cmd.size() + 1) * sizeof(wchar_t));
  if (LSTATUS st = RegSetValueExW(key.h, kValue, 0, REG_SZ, data, bytes); st != ERROR_SUCCESS)
    return Fail(ErrorText(static_cast<DWORD>(st)));
  return {};
}

}  // namespace velmora::platform

#endif  // _WIN32
