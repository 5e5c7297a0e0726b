// Tool discovery: which file on this machine each outside tool is. Nothing
// is remembered between calls, so a tool installed or removed while the
// program runs is seen by the next caller.
#include "tiktok/tools.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string_view>
#include <system_error>

#include "base/path.h"
#include "base/strings.h"
#include "config/config.h"
#include "platform/platform.h"

namespace velmora::tiktok {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr ToolLayout kNativeLayout = ToolLayout::kWindows;
#else
constexpr ToolLayout kNativeLayout = ToolLayout::kLinux;
#endif

constexpr std::string_view kWhisperModelFile = "ggml-large-v3-turbo.bin";
constexpr std::string_view kVADModelFile = "ggml-silero-v5.1.2.bin";
constexpr std::string_view kVADModelPattern = "ggml-silero-*.bin";

// `base` followed by the parts, or empty when the base folder is unknown:
// a place under a folder the system does not name is not looked at, rather
// than being taken relative to the current folder or the drive's root.
std::string Under(const std::string& base, std::initializer_list<std::string_view> parts) {
  if (base.empty()) return {};
  fs::path p = ToPath(base);
  for (std::string_view part : parts) p /= ToPath(part);
  return PathText(p);
}

bool IsFile(const fs::path& p) {
  std::error_code ec;
  fs::file_status st = fs::status(p, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

bool HasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

#ifdef _WIN32
bool SameChar(char a, char b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(a) == lower(b);
}
#else
bool SameChar(char a, char b) { return a == b; }
#endif

// Length of the UTF-8 character starting at s[i], so that "?" stands for
// one character, not one byte.
size_t CharLen(std::string_view s, size_t i) {
  size_t n = 1;
  while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
  return n;
}

// "*" matches any run of characters, "?" exactly one; nothing else is
// special. Greedy with one back-tracking point, which is enough for "*".
bool WildMatch(std::string_view pat, std::string_view name) {
  size_t p = 0, n = 0;
  size_t star = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pat.size() && pat[p] == '*') {
      star = p++;
      star_n = n;
    } else if (p < pat.size() && pat[p] == '?') {
      ++p;
      n += CharLen(name, n);
    } else if (p < pat.size() && SameChar(pat[p], name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      star_n += CharLen(name, star_n);
      n = star_n;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

// Every file (not folder) the pattern names; wildcards may stand in any
// part of the path.
std::vector<std::string> Expand(const std::string& pattern) {
  fs::path pat = ToPath(pattern);
  std::vector<fs::path> current{pat.root_path()};
  for (const fs::path& part : pat.relative_path()) {
    std::string name = PathText(part);
    if (name.empty()) continue;  // a trailing separator
    std::vector<fs::path> next;
    for (const fs::path& dir : current) {
      if (!HasWildcard(name)) {
        next.push_back(dir / part);
        continue;
      }
      std::error_code ec;
      fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec);
      for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        fs::path entry = it->path().filename();
        if (WildMatch(name, PathText(entry))) next.push_back(dir / entry);
      }
    }
    current = std::move(next);
    if (current.empty()) break;
  }
  std::vector<std::string> out;
  for (const fs::path& p : current) {
    if (IsFile(p)) out.push_back(PathText(p));
  }
  return out;
}

// The fallback places of the three programs and the two model files.
struct Fallbacks {
  std::vector<std::string> yt_dlp, ffmpeg, whisper, whisper_model, vad_model;
};

// Where the usual Windows installers put things: pip's per-user and
// per-interpreter script folders, winget's FFmpeg package, hand-made
// folders under the home folder.
Fallbacks WindowsFallbacks(const ToolPlaces& p) {
  Fallbacks f;
  f.yt_dlp = {
      Under(p.local_app_data, {"Programs", "Python", "Python3*", "Scripts", "yt-dlp.exe"}),
      Under(p.app_data, {"Python", "Python3*", "Scripts", "yt-dlp.exe"}),
      Under(p.home, {"yt-dlp.exe"}),
  };
  f.ffmpeg = {
      Under(p.local_app_data,
            {"Microsoft", "WinGet", "Packages", "Gyan.FFmpeg*", "ffmpeg-*", "bin", "ffmpeg.exe"}),
      "C:\\ffmpeg\\bin\\ffmpeg.exe",
  };
  f.whisper = {
      Under(p.home, {"whisper-cpp", "Release", "whisper-cli.exe"}),
      Under(p.home, {"whisper-cpp", "build", "bin", "Release", "whisper-cli.exe"}),
  };
  f.whisper_model = {
      Under(p.home, {"whisper-models", kWhisperModelFile}),
      Under(p.home, {".cache", "whisper-models", kWhisperModelFile}),
  };
  f.vad_model = {
      Under(p.home, {".cache", "whisper-models", kVADModelFile}),
      Under(p.home, {"whisper-models", kVADModelFile}),
      Under(p.home, {".cache", "whisper-models", kVADModelPattern}),
      Under(p.home, {"whisper-models", kVADModelPattern}),
  };
  return f;
}

// The same habits on Linux: pip/pipx per-user programs, the system program
// folders, a whisper.cpp checkout built in the home folder. Models live in
// the user's cache (XDG_CACHE_HOME, then ~/.cache), a folder in the home
// folder, or the program's tool folder.
Fallbacks LinuxFallbacks(const ToolPlaces& p) {
  auto programs = [&](std::string_view name) {
    std::vector<std::string> out{Under(p.home, {".local", "bin", name})};
    for (const std::string& dir : p.system_bins) out.push_back(Under(dir, {name}));
    return out;
  };
  std::string home_cache = Under(p.home, {".cache"});
  Fallbacks f;
  f.yt_dlp = programs("yt-dlp");
  f.yt_dlp.push_back(Under(p.home, {"yt-dlp"}));
  f.ffmpeg = programs("ffmpeg");
  f.whisper = {
      Under(p.home, {"whisper.cpp", "build", "bin", "whisper-cli"}),
      Under(p.home, {"whisper-cpp", "build", "bin", "whisper-cli"}),
  };
  for (std::string& c : programs("whisper-cli")) f.whisper.push_back(std::move(c));
  f.whisper_model = {
      Under(p.home, {"whisper-models", kWhisperModelFile}),
      Under(p.cache, {"whisper-models", kWhisperModelFile}),
      Under(home_cache, {"whisper-models", kWhisperModelFile}),
      Under(p.tool_dir, {kWhisperModelFile}),
  };
  // The exact version first in every folder, then any other silero model.
  for (std::string_view file : {kVADModelFile, kVADModelPattern}) {
    f.vad_model.push_back(Under(p.cache, {"whisper-models", file}));
    f.vad_model.push_back(Under(home_cache, {"whisper-models", file}));
    f.vad_model.push_back(Under(p.home, {"whisper-models", file}));
    f.vad_model.push_back(Under(p.tool_dir, {file}));
  }
  return f;
}

// One program: the tool folder when the user set nothing, then (resolve)
// the setting, the bare name on the search path and the fallback places.
// A setting that points nowhere skips the tool folder but not the rest, so
// a stale setting still finds a tool installed elsewhere.
std::string Pick(const ToolPlaces& places, const std::string& setting, std::string_view name,
                 const std::vector<std::string>& fallbacks) {
  std::string set = Trim(setting);
  std::string file(name);
  if (places.layout == ToolLayout::kWindows) file += ".exe";
  if (set.empty() && !places.tool_dir.empty()) {
    fs::path in_tools = ToPath(places.tool_dir) / ToPath(file);
    if (IsFile(in_tools)) return PathText(in_tools);
  }
  if (!set.empty()) {
    if (IsFile(ToPath(set))) return set;
    if (std::string found = platform::LookPath(set); !found.empty()) return found;
  }
  if (std::string found = platform::LookPath(std::string(name)); !found.empty()) return found;
  return FirstExisting(fallbacks);
}

std::string EnvOr(const char* name) { return EnvText(name).value_or(std::string()); }

}  // namespace

std::string FirstExisting(const std::vector<std::string>& candidates) {
  for (const std::string& c : candidates) {
    if (c.empty()) continue;
    if (!HasWildcard(c)) {
      if (IsFile(ToPath(c))) return c;
      continue;
    }
    std::vector<std::string> matches = Expand(c);
    if (!matches.empty()) return *std::max_element(matches.begin(), matches.end());
  }
  return {};
}

ToolPlaces DefaultToolPlaces() {
  ToolPlaces p;
  p.layout = kNativeLayout;
  p.tool_dir = config::ToolsDir();
  p.home = platform::HomeDir();
  if (kNativeLayout == ToolLayout::kWindows) {
    p.local_app_data = EnvOr("LOCALAPPDATA");
    p.app_data = EnvOr("APPDATA");
  } else {
    p.cache = platform::UserCacheDir();
    p.system_bins = {"/usr/local/bin", "/usr/bin"};
  }
  return p;
}

Tools ResolveTools(const model::Settings& s, const ToolPlaces& places) {
  Fallbacks f =
      places.layout == ToolLayout::kWindows ? WindowsFallbacks(places) : LinuxFallbacks(places);
  Tools t;
  t.YtDlp = Pick(places, s.YtDlpPath, "yt-dlp", f.yt_dlp);
  t.Ffmpeg = Pick(places, s.FfmpegPath, "ffmpeg", f.ffmpeg);
  t.Whisper = Pick(places, s.WhisperPath, "whisper-cli", f.whisper);
  // Models are data files: no tool-folder step of their own and no search
  // path, only the setting and the known places.
  f.whisper_model.insert(f.whisper_model.begin(), Trim(s.WhisperModel));
  t.WhisperModel = FirstExisting(f.whisper_model);
  t.VADModel = FirstExisting(f.vad_model);
  t.Proxy = Trim(s.YtDlpProxy);
  t.Cookies = Trim(s.YtDlpCookiesFile);
  return t;
}

Tools ResolveTools(const model::Settings& s) { return ResolveTools(s, DefaultToolPlaces()); }

}  // namespace velmora::tiktok
