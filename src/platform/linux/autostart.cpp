#ifndef _WIN32
// The XDG autostart entry: a desktop file the session starts at login.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/platform.h"
#include "base/cause.h"
#include "base/path.h"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

fs::path EntryPath() {
  std::string base = RoamingConfigDir();
  if (base.empty()) return {};
  return ToPath(base) / "autostart" / "velmora.desktop";
}

// The desktop-entry Exec rules: an argument with a reserved character is
// quoted, and inside quotes `"`, `` ` ``, `$` and `\` are escaped; a literal
// "%" is written "%%".
std::string ExecQuote(const std::string& arg) {
  std::string out;
  bool quote = arg.empty();
  for (char c : arg) {
    if (std::strchr(" \t\n\"'\\><~|&;$*?#()`", c)) quote = true;
  }
  for (char c : arg) {
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  return quote ? "\"" + out + "\"" : out;
}

std::string EntryText(const std::string& program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Velmora\n"
         "Comment=Velmora - Ostrind Group\n"
         "Exec=" +
         ExecQuote(program) +
         " --tray\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace

std::optional<std::string> ReadAutostart() {
  fs::path p = EntryPath();
  if (p.empty()) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Result<void> SetAutostart(bool on, const std::string& program) {
  fs::path p = EntryPath();
  if (p.empty()) return Fail("không tìm thấy thư mục cấu hình của người dùng");
  std::error_code ec;
  if (!on) {
    if (!fs::remove(p, ec) && ec) return Fail("không xoá được " + PathText(p) + ": " + ExplainSystemError(ec));
    return {};
  }
  std::string want = EntryText(program);
  if (ReadAutostart() == want) return {};
  fs::create_directories(p.parent_path(), ec);
  if (ec) return Fail("không tạo được thư mục " + PathText(p.parent_path()) + ": " + ExplainSystemError(ec));
  // Written aside and moved into place: the session never reads half a file.
  fs::path tmp = p;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << want;
    out.close();
    if (!out) return Fail("không ghi được " + PathText(tmp) + ": " + ExplainErrno(errno));
  }
  fs::rename(tmp, p, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return Fail("không ghi được " + PathText(p) + ": " + ExplainSystemError(ec));
  }
  return {};
}

}  // namespace velmora::platform

#endif  // _WIN32
