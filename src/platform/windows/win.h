#pragma once
// Shared pieces of the Windows side: text conversion, error texts, owned
// handles and reading the environment as UTF-16.
#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::platform::windows_impl {

// UTF-8 <-> UTF-16. Invalid input becomes U+FFFD rather than an error:
// these are paths and arguments we pass along, not data we store.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

// A short Vietnamese text for the common start errors, else the system's
// own message with its code.
std::string ErrorText(DWORD err);

// The variable's value read through the wide API, so names of users with
// Vietnamese letters survive; nullopt when unset.
std::optional<std::wstring> GetEnvW(const wchar_t* name);

// The program's icon (resource 1 of the running program) at `size` pixels,
// or the system's generic program icon when the program carries none.
HICON LoadProgramIcon(int size);

// A handle closed on destruction.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { Reset(); }
  Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      Reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HANDLE release() { return std::exchange(h_, nullptr); }
  void Reset(HANDLE h = nullptr) {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace velmora::platform::windows_impl

#endif  // _WIN32
