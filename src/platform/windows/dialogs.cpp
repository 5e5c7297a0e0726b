#ifdef _WIN32
// The folder picker and the save dialog: the system's common item dialogs,
// each on a thread of its own with a single-threaded COM apartment (a
// bridge call arrives on a server thread whose COM state is not ours).
#include "platform/windows/win.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <thread>

#include "platform/shell.h"

namespace velmora::platform {
namespace {

using namespace windows_impl;

// Releases a COM pointer on destruction.
template <class T>
struct Com {
  T* p = nullptr;
  ~Com() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
  T** Out() { return &p; }
};

std::string HResultText(HRESULT hr) {
  return ErrorText(HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : static_cast<DWORD>(hr));
}

Error DialogError(HRESULT hr) { return Error("không mở được hộp thoại: " + HResultText(hr)); }

// The starting folder, when it exists.
void SetStartFolder(IFileDialog* dialog, const std::string& folder) {
  if (folder.empty()) return;
  std::wstring wide = Widen(folder);
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  Com<IShellItem> item;
  if (SUCCEEDED(SHCreateItemFromParsingName(wide.c_str(), nullptr, IID_PPV_ARGS(item.Out())))) {
    dialog->SetFolder(item.p);
  }
}

// Makes a dialog of `cls` with the file-system options both dialogs share
// plus `extra`, its title and its starting folder.
template <class T>
HRESULT Prepare(REFCLSID cls, Com<T>& dialog, FILEOPENDIALOGOPTIONS extra, const std::string& title,
                const std::string& folder) {
  HRESULT hr = CoCreateInstance(cls, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(dialog.Out()));
  if (FAILED(hr)) return hr;
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | extra | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  if (!title.empty()) dialog->SetTitle(Widen(title).c_str());
  SetStartFolder(dialog.p, folder);
  return S_OK;
}

// Shows the dialog and gives the chosen item's file-system path; "" when
// the user cancelled.
Result<std::string> ShowAndRead(IFileDialog* dialog, HWND owner) {
  HRESULT hr = dialog->Show(owner);
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::string();
  if (FAILED(hr)) return Fail(DialogError(hr));
  Com<IShellItem> item;
  hr = dialog->GetResult(item.Out());
  if (FAILED(hr)) return Fail(DialogError(hr));
  wchar_t* path = nullptr;
  hr = item->GetDisplayName(SIGDN_FILESYSPATH, &path);
  if (FAILED(hr)) return Fail(DialogError(hr));
  std::string out = Narrow(path);
  CoTaskMemFree(path);
  return out;
}

// Runs `fn` on a fresh thread inside a single-threaded apartment and waits.
template <class F>
Result<std::string> OnDialogThread(F fn) {
  Result<std::string> result = std::string();
  std::thread t([&] {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (FAILED(hr)) {
      result = Fail(DialogError(hr));
      return;
    }
    result = fn();
    CoUninitialize();
  });
  t.join();
  return result;
}

}  // namespace

Result<std::string> PickFolderDialog(const std::string& title, const std::string& start, void* owner) {
  return OnDialogThread([&]() -> Result<std::string> {
    Com<IFileOpenDialog> dialog;
    if (HRESULT hr = Prepare(CLSID_FileOpenDialog, dialog, FOS_PICKFOLDERS, title, start); FAILED(hr))
      return Fail(DialogError(hr));
    return ShowAndRead(dialog.p, static_cast<HWND>(owner));
  });
}

Result<std::string> SaveFileDialog(const SaveFileOptions& opts, void* owner) {
  return OnDialogThread([&]() -> Result<std::string> {
    Com<IFileSaveDialog> dialog;
    if (HRESULT hr = Prepare(CLSID_FileSaveDialog, dialog, FOS_OVERWRITEPROMPT, opts.title, opts.folder); FAILED(hr))
      return Fail(DialogError(hr));
    std::wstring filter_name = Widen(opts.filter_name);
    std::wstring filter_pattern = Widen(opts.filter_pattern);
    if (!filter_pattern.empty()) {
      COMDLG_FILTERSPEC spec{filter_name.empty() ? filter_pattern.c_str() : filter_name.c_str(),
                             filter_pattern.c_str()};
      dialog->SetFileTypes(1, &spec);
      // "*.csv" → "csv": added when the user types a name without one.
      auto dot = filter_pattern.rfind(L'.');
      if (dot != std::wstring::npos && filter_pattern.find_first_of(L"*?;", dot) == std::wstring::npos) {
        dialog->SetDefaultExtension(filter_pattern.c_str() + dot + 1);
      }
    }
    if (!opts.name.empty()) dialog->SetFileName(Widen(opts.name).c_str());
    return ShowAndRead(dialog.p, static_cast<HWND>(owner));
  });
}

}  // namespace velmora::platform

#endif  // _WIN32
