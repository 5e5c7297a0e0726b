#ifdef _WIN32
// The recycle bin through the shell's file operation with undo allowed,
// which is what Explorer's Delete does: no window, no question, no error
// dialog. The path goes in as data (a list ended by two NULs), so no file
// name can change what is done.
#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/platform.h"
#include "platform/windows/win.h"

namespace velmora::platform {

using namespace windows_impl;

Result<void> MoveToTrash(const Context&, const std::string& path) {
  std::wstring wide = Widen(path);
  // Relative paths are taken against the current folder, which the shell
  // does not promise to use: hand it the full one.
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(wide), ec);
  if (!ec) wide = full.wstring();
  for (auto& c : wide) {
    if (c == L'/') c = L'\\';
  }
  if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
    return Fail("không chuyển được " + path + " vào thùng rác: " + ErrorText(GetLastError()));
  }
  wide.push_back(L'\0');  // the list's end; the string adds the second NUL
  SHFILEOPSTRUCTW op{};
  op.wFunc = FO_DELETE;
  op.pFrom = wide.c_str();
  op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT;
  int rc = SHFileOperationW(&op);
  if (rc != 0 || op.fAnyOperationsAborted) {
    return Fail("không chuyển được " + path + " vào thùng rác (mã " + std::to_string(rc) + ")");
  }
  return {};
}

}  // namespace velmora::platform

#endif  // _WIN32
