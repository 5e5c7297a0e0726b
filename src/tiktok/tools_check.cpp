// The tool check report of the settings page: each tool found or not, and
// for the two programs the version they print.
#include <chrono>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/path.h"
#include "base/strings.h"
#include "tiktok/tools.h"
#include "tiktok/ytdlp_internal.h"

namespace velmora::tiktok {
namespace {

namespace fs = std::filesystem;

constexpr auto kVersionTimeout = std::chrono::seconds(20);
constexpr size_t kVersionMaxBytes = 80;

constexpr std::string_view kProgramMissing = "không tìm thấy — nhập đường dẫn trong Cài đặt";
constexpr std::string_view kWhisperMissing = "không tìm thấy (chỉ cần cho bóc hook dự phòng)";
constexpr std::string_view kModelMissing = "không tìm thấy ggml-large-v3-turbo.bin";
#ifdef _WIN32
constexpr std::string_view kVADMissing =
    "không có — whisper dễ bịa lời trên nền nhạc (tải ggml-silero-v5.1.2.bin vào "
    "%USERPROFILE%\\.cache\\whisper-models)";
#else
// The same advice with the folder Linux users have (see tools.cpp).
constexpr std::string_view kVADMissing =
    "không có — whisper dễ bịa lời trên nền nhạc (tải ggml-silero-v5.1.2.bin vào "
    "~/.cache/whisper-models)";
#endif

// The first line, trimmed, at most `max` bytes; the cut moves back to a
// character boundary so the version stays valid UTF-8.
std::string FirstLine(std::string_view out, size_t max) {
  std::string line = Trim(out.substr(0, out.find('\n')));
  if (line.size() <= max) return line;
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  line.resize(cut);
  return line;
}

// Rows 1 and 2: the program run with its version argument.
ToolCheck ProgramRow(const Context& ctx, std::string name, const std::string& path,
                     const std::string& version_arg) {
  ToolCheck c{.Name = std::move(name), .Path = path};
  if (path.empty()) {
    c.Error = kProgramMissing;
    return c;
  }
  Context run_ctx = ctx.WithTimeout(kVersionTimeout);
  RunOutput r = run(run_ctx, path, {version_arg});
  // Some builds exit non-zero after printing their version; what they
  // printed is still the answer.
  if (!r.error || !r.out.empty()) {
    c.OK = true;
    c.Version = RepairUTF8(FirstLine(r.out, kVersionMaxBytes));
    return c;
  }
  c.Error = shortErr(r.error, r.err);
  return c;
}

ToolCheck PresentRow(std::string name, const std::string& path, std::string_view missing) {
  ToolCheck c{.Name = std::move(name), .Path = path, .OK = !path.empty()};
  if (c.OK) {
    c.Version = "có";
  } else {
    c.Error = missing;
  }
  return c;
}

ToolCheck ModelRow(const std::string& path) {
  ToolCheck c{.Name = "model whisper", .Path = path, .OK = !path.empty()};
  if (!c.OK) {
    c.Error = kModelMissing;
    return c;
  }
  std::error_code ec;
  auto size = fs::file_size(ToPath(path), ec);
  if (!ec) c.Version = fmt::format("{:.2f} GB", static_cast<double>(size) / 1073741824.0);
  return c;
}

}  // namespace

void to_json(nlohmann::json& j, const ToolCheck& c) {
  // A path is whatever bytes the file system holds; the encoder refuses
  // anything but UTF-8.
  j = nlohmann::json{{"name", c.Name},
                     {"path", RepairUTF8(c.Path)},
                     {"version", c.Version},
                     {"ok", c.OK},
                     {"error", c.Error}};
}

bool YtDlpTooOld(std::string_view version) {
  // Three numbers separated by dots at the start: year, month, day.
  int parts[3] = {0, 0, 0};
  size_t i = 0;
  std::string_view v = version;
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  for (int k = 0; k < 3; ++k) {
    size_t digits = 0;
    int n = 0;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9' && digits < 4) {
      n = n * 10 + (v[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0) return false;
    parts[k] = n;
    if (k < 2) {
      if (i >= v.size() || v[i] != '.') return false;
      ++i;
    }
  }
  if (i < v.size() && v[i] >= '0' && v[i] <= '9') return false;  // not a date
  if (parts[0] < 2000 || parts[1] < 1 || parts[1] > 12 || parts[2] < 1 || parts[2] > 31) return false;
  // kMinYtDlpVersion: 2024.03.10
  std::tuple<int, int, int> have{parts[0], parts[1], parts[2]};
  return have < std::tuple<int, int, int>{2024, 3, 10};
}

std::string YtDlpVersion(const Context& ctx, const std::string& path) {
  if (path.empty()) return {};
  RunOutput r = run(ctx.WithTimeout(kVersionTimeout), path, {"--version"});
  if (r.error && r.out.empty()) return {};
  return RepairUTF8(FirstLine(r.out, kVersionMaxBytes));
}

std::string StaleYtDlpText(std::string_view version) {
  return fmt::format(
      "yt-dlp {} quá cũ, không đọc được TikTok (cần bản {} trở lên, có --impersonate) — tải bản mới ở mục Công cụ",
      version, kMinYtDlpVersion);
}

std::vector<ToolCheck> Check(const Context& ctx, const Tools& tools) {
  std::vector<ToolCheck> rows;
  rows.push_back(ProgramRow(ctx, "yt-dlp", tools.YtDlp, "--version"));
  if (rows.back().OK && YtDlpTooOld(rows.back().Version)) {
    rows.back().OK = false;
    rows.back().Error = StaleYtDlpText(rows.back().Version);
  }
  rows.push_back(ProgramRow(ctx, "ffmpeg", tools.Ffmpeg, "-version"));
  rows.push_back(PresentRow("whisper-cli", tools.Whisper, kWhisperMissing));
  rows.push_back(ModelRow(tools.WhisperModel));
  rows.push_back(PresentRow("model VAD (silero)", tools.VADModel, kVADMissing));
  return rows;
}

}  // namespace velmora::tiktok
