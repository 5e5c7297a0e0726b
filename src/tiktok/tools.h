#pragma once
// The outside programs the scanner and the hook features drive, resolved to
// paths on this machine (each empty when nothing was found), and the check
// report of the settings page.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/context.h"
#include "model/settings.h"

namespace velmora::tiktok {

struct Tools {
  std::string YtDlp;
  std::string Ffmpeg;
  std::string Whisper;
  std::string WhisperModel;
  std::string VADModel;
  // The proxy and cookies file every TikTok call of yt-dlp uses (empty:
  // none); see network.h.
  std::string Proxy;
  std::string Cookies;
};

struct ToolCheck {
  std::string Name;
  std::string Path;
  std::string Version;
  bool OK = false;
  std::string Error;
};
void to_json(nlohmann::json& j, const ToolCheck& c);

// The user's setting, the program's tool folder, the search path and the
// usual install places, in that order. No caching: callers resolve afresh.
Tools ResolveTools(const model::Settings& s);

// The five rows of the check report.
std::vector<ToolCheck> Check(const Context& ctx, const Tools& tools);

// The first yt-dlp release that knows --impersonate, without which TikTok
// cannot be listed. An older yt-dlp counts as found but unusable: its check
// row is not OK and tools_ready is false, so the user is offered the
// download.
inline constexpr std::string_view kMinYtDlpVersion = "2024.03.10";
// True when `version` (what yt-dlp --version prints: "2023.03.04", or a
// nightly "2024.03.10.232305") is a release date before kMinYtDlpVersion.
// A version that cannot be read is not judged old.
bool YtDlpTooOld(std::string_view version);
// The first line yt-dlp --version prints (20 s limit); empty when the
// program could not tell.
std::string YtDlpVersion(const Context& ctx, const std::string& path);
// The check row's error for a yt-dlp that is too old.
std::string StaleYtDlpText(std::string_view version);

// ---- Discovery in detail (also what the tests drive) ------------------------

// Which installers' habits the fallback places follow.
enum class ToolLayout { kWindows, kLinux };

// The folders discovery looks in. DefaultToolPlaces reads them from this
// machine; tests point them at temporary folders. An empty folder skips
// every place under it.
struct ToolPlaces {
  ToolLayout layout = ToolLayout::kLinux;
  std::string tool_dir;        // the program's own tool folder (CONG_CU)
  std::string home;            // the user's home folder
  std::string cache;           // Linux: XDG_CACHE_HOME or ~/.cache
  std::string local_app_data;  // Windows: LOCALAPPDATA
  std::string app_data;        // Windows: APPDATA
  // Linux: system program folders tried after the search path, for a
  // program started with a short PATH (a desktop launcher, a service).
  std::vector<std::string> system_bins;
};
ToolPlaces DefaultToolPlaces();

Tools ResolveTools(const model::Settings& s, const ToolPlaces& places);

// The first candidate that exists as a file (not a folder). A candidate with
// "*" or "?" is a file pattern: its last file match in ascending text order
// counts. Empty candidates are skipped; nothing found gives empty text.
std::string FirstExisting(const std::vector<std::string>& candidates);

}  // namespace velmora::tiktok
