#pragma once
// The outside programs the scanner and the hook features drive, resolved to
// paths on this machine (each empty when nothing was found), and the check
// report of the settings page.
#include <string>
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
