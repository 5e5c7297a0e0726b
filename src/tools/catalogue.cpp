// The tools the installer knows, one list per platform. Digests come from
// the checksum file each release publishes beside its downloads (fetched
// over HTTPS at installation time), so a new download is checked against
// what its publisher states for exactly that file.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/path.h"
#include "base/strings.h"
#include "tools/tools.h"

namespace velmora::tools {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kYtDlpNote =
    "lấy dữ liệu kênh/video TikTok (bản chuẩn có curl_cffi để giả lập trình duyệt)";
constexpr std::string_view kFfmpegNote = "cắt âm thanh/video cho bóc hook và gửi Telegram";

constexpr std::string_view kYtDlpRelease = "https://github.com/yt-dlp/yt-dlp/releases/download/2026.10.26/";

std::vector<ToolItem> WindowsEntries() {
  return {
      ToolItem{.Name = "yt-dlp",
               .Version = "2026.10.26",
               .File = "yt-dlp.exe",
               .URL = std::string(kYtDlpRelease) + "yt-dlp.exe",
               .Size = 23575744,
               .Note = std::string(kYtDlpNote),
               .SumsURL = std::string(kYtDlpRelease) + "SHA2-256SUMS"},
      ToolItem{.Name = "ffmpeg",
               .Version = "9.0.2",
               .File = "ffmpeg.exe",
               .URL = "https://www.gyan.dev/ffmpeg/builds/packages/ffmpeg-9.0.2-essentials_build.zip",
               .Size = 114768076,
               .Inner = "ffmpeg-9.0.2-essentials_build/bin/ffmpeg.exe",
               .Note = std::string(kFfmpegNote),
               .SumsURL = "https://www.gyan.dev/ffmpeg/builds/packages/ffmpeg-9.0.2-essentials_build.zip.sha256"},
  };
}

// yt-dlp's standalone Linux program (curl_cffi included) and a static
// FFmpeg build of the 9.0 branch. The sizes are approximate: they only
// stand in as the progress total when a server names no length.
std::vector<ToolItem> LinuxEntries() {
  constexpr std::string_view kFfmpegRelease = "https://github.com/BtbN/FFmpeg-Builds/releases/download/latest/";
  return {
      ToolItem{.Name = "yt-dlp",
               .Version = "2026.10.26",
               .File = "yt-dlp",
               .URL = std::string(kYtDlpRelease) + "yt-dlp_linux",
               .Size = 35000000,
               .Note = std::string(kYtDlpNote),
               .SumsURL = std::string(kYtDlpRelease) + "SHA2-256SUMS"},
      ToolItem{.Name = "ffmpeg",
               .Version = "9.0",
               .File = "ffmpeg",
               .URL = std::string(kFfmpegRelease) + "ffmpeg-n9.0-latest-linux64-gpl-9.0.tar.xz",
               .Size = 125000000,
               .Inner = "ffmpeg-n9.0-latest-linux64-gpl-9.0/bin/ffmpeg",
               .Note = std::string(kFfmpegNote),
               .SumsURL = std::string(kFfmpegRelease) + "checksums.sha256"},
  };
}

// `url` with its scheme and host replaced by `base` (path and query kept).
std::string Rebase(const std::string& url, std::string_view base) {
  if (url.empty()) return url;
  size_t scheme = url.find("://");
  size_t path = scheme == std::string::npos ? std::string::npos : url.find('/', scheme + 3);
  std::string rest = path == std::string::npos ? std::string("/") : url.substr(path);
  std::string b(base);
  while (!b.empty() && b.back() == '/') b.pop_back();
  return b + rest;
}

std::string ReadTrimmed(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return Trim(s.str());
}

}  // namespace

std::vector<ToolItem> Catalogue(Platform platform, std::string_view base_override) {
  std::vector<ToolItem> items = platform == Platform::kWindows ? WindowsEntries() : LinuxEntries();
  std::string base = Trim(base_override);
  if (!base.empty()) {
    for (ToolItem& it : items) {
      it.URL = Rebase(it.URL, base);
      it.SumsURL = Rebase(it.SumsURL, base);
    }
  }
  return items;
}

std::vector<ToolItem> Catalogue() {
  const char* env = std::getenv(std::string(kToolsBaseEnv).c_str());
#ifdef _WIN32
  return Catalogue(Platform::kWindows, env ? env : "");
#else
  return Catalogue(Platform::kLinux, env ? env : "");
#endif
}

std::vector<ToolStatus> Check(const std::string& folder, const std::vector<ToolItem>& items) {
  std::vector<ToolStatus> out;
  for (const ToolItem& item : items) {
    ToolStatus st{.Item = item};
    fs::path file = ToPath(folder) / ToPath(item.File);
    std::error_code ec;
    if (fs::is_regular_file(file, ec) && fs::file_size(file, ec) > 0 && !ec) {
      st.Present = true;
      st.Path = PathText(file);
      st.Installed = ReadTrimmed(ToPath(folder) / ToPath(item.File + ".version"));
    }
    out.push_back(std::move(st));
  }
  return out;
}

}  // namespace velmora::tools
