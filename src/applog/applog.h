#pragma once
// The application log: one file per month in NHAT_KY, lines of
// "YYYY-MM-DD HH:MM:SS LEVEL message".
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace velmora::applog {

class Logger {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // `now` defaults to the system clock; lines use the machine's local time.
  Logger(std::string dir, bool echo, Clock now = nullptr);

  void Print(std::string_view msg) { write("     ", msg); }
  void Trace(std::string_view msg) { write("TRACE", msg); }
  void Debug(std::string_view msg) { write("DEBUG", msg); }
  void Info(std::string_view msg) { write("INFO ", msg); }
  void Warning(std::string_view msg) { write("CANH ", msg); }
  void Error(std::string_view msg) { write("LOI  ", msg); }
  [[noreturn]] void Fatal(std::string_view msg);

  template <class... A>
  void Infof(fmt::format_string<A...> f, A&&... a) { Info(fmt::format(f, std::forward<A>(a)...)); }
  template <class... A>
  void Warningf(fmt::format_string<A...> f, A&&... a) { Warning(fmt::format(f, std::forward<A>(a)...)); }
  template <class... A>
  void Errorf(fmt::format_string<A...> f, A&&... a) { Error(fmt::format(f, std::forward<A>(a)...)); }

  // The current month's file.
  std::string File() const;
  const std::string& dir() const { return dir_; }

 private:
  void write(std::string_view level, std::string_view msg);
  std::string dir_;
  bool echo_;
  Clock now_;
  std::mutex mu_;
};

}  // namespace velmora::applog
