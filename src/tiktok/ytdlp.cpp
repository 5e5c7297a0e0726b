// The three yt-dlp operations on TikTok.
#include "tiktok/ytdlp.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/cause.h"
#include "base/path.h"
#include "base/strings.h"
#include "tiktok/ytdlp_internal.h"

namespace velmora::tiktok {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kVideoInfoTimeout = 90s;
// A downloaded file this small is an error page or a stub, not a video.
constexpr std::uintmax_t kMinVideoBytes = 10000;

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The kind of a JSON value, as the decoding errors name it.
const char* KindText(const nlohmann::json& v) {
  if (v.is_string()) return "văn bản";
  if (v.is_number()) return "số";
  if (v.is_boolean()) return "đúng/sai";
  if (v.is_object()) return "đối tượng";
  if (v.is_array()) return "danh sách";
  return "null";
}

}  // namespace

ScanResult ScanChannel(const Context& ctx, const std::string& handle, const std::string& sec_uid,
                       int limit, const Tools& tools) {
  if (tools.YtDlp.empty()) return {{}, MissingTool("yt-dlp (cài bằng: pip install -U yt-dlp curl_cffi)")};

  // The sec_uid form finds the channel even after it changed its handle.
  std::string target = sec_uid.empty() ? "https://" + std::string(kTikTokHost) + "/@" + handle
                                        : "tiktokuser:" + sec_uid;
  std::vector<std::string> args{"--flat-playlist", "-J",     "--impersonate",   "chrome",
                                "--extractor-retries", "5", "--socket-timeout", "30",
                                "--no-warnings"};
  if (limit > 0) {
    args.push_back("--playlist-end");
    args.push_back(std::to_string(limit));
  }
  args.push_back(std::move(target));

  RunOutput r = runYtDlp(ctx, tools, args);
  if (r.error && r.out.empty()) return {{}, classifyYtDlp(tools, *r.error, r.err)};

  auto parsed = parsePlaylist(r.out, handle);
  if (!parsed) return {{}, jsonError(parsed.error().message, r.error, r.err)};
  // yt-dlp often fails late (a page that would not load after the listing
  // was printed): what it did print is still the listing.
  if (!r.error || !parsed->videos.empty()) return {std::move(*parsed), std::nullopt};
  return {Listing{std::move(parsed->sec_uid), std::move(parsed->name), {}}, classifyYtDlp(tools, *r.error, r.err)};
}

Result<RawVideoInfo> parseVideoInfo(std::string_view text) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& ex) {
    return Fail(ExplainJsonError(ex.what()));
  }
  RawVideoInfo info;
  if (doc.is_null()) return info;
  if (!doc.is_object()) return Fail(std::string("cần một đối tượng JSON, gặp ") + KindText(doc));
  // Keys are matched without case, a later duplicate winning.
  for (auto& [key, value] : doc.items()) {
    std::string k = AsciiLower(key);
    std::string* slot = k == "id"           ? &info.id
                        : k == "uploader"   ? &info.uploader
                        : k == "channel"    ? &info.channel
                        : k == "channel_id" ? &info.channel_id
                                            : nullptr;
    if (slot == nullptr || value.is_null()) continue;
    if (!value.is_string()) return Fail(k + ": cần văn bản, gặp " + KindText(value));
    *slot = value.get<std::string>();
  }
  return info;
}

Result<VideoInfo> GetVideoInfo(const Context& ctx, const std::string& url, const Tools& tools) {
  if (tools.YtDlp.empty()) return Fail(MissingTool("yt-dlp"));
  if (auto bad = CheckVideoUrl(url)) return Fail(*bad);

  RunOutput r = runYtDlp(ctx.WithTimeout(kVideoInfoTimeout), tools,
                    {"-J", "--skip-download", "--impersonate", "chrome", "--extractor-retries", "3",
                     "--socket-timeout", "30", "--no-warnings", url});
  if (r.error && r.out.empty()) return Fail(classifyYtDlp(tools, *r.error, r.err));

  auto raw = parseVideoInfo(r.out);
  if (!raw) return Fail(jsonError(raw.error().message, r.error, r.err));
  VideoInfo info;
  info.video_id = raw->id;
  std::string handle = Trim(raw->uploader);
  if (handle.starts_with('@')) handle.erase(0, 1);
  info.handle = AsciiLower(handle);
  info.name = Trim(raw->channel);
  info.channel_id = Trim(raw->channel_id);
  if (info.handle.empty() || info.channel_id.empty()) {
    return Fail("dữ liệu video không có mã kênh (channel_id)");
  }
  return info;
}

Result<std::string> DownloadVideo(const Context& ctx, const std::string& url, const std::string& folder,
                                  int max_mb, const Tools& tools) {
  if (tools.YtDlp.empty()) return Fail(MissingTool("yt-dlp"));
  if (auto bad = CheckVideoUrl(url)) return Fail(*bad);

  RunOutput r = runYtDlp(ctx, tools,
                    {"--no-playlist", "--no-warnings", "--impersonate", "chrome", "--extractor-retries", "3",
                     "-f", "b[vcodec!=none][ext=mp4]/b[vcodec!=none]", "--max-filesize",
                     std::to_string(max_mb) + "M", "-o", PathText(ToPath(folder) / "v.%(ext)s"), url});

  // yt-dlp may fail after the file is complete (a post-processing step, a
  // late network error), so the folder decides, not the exit status.
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(ToPath(folder), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = PathText(it->path().filename());
    if (name.starts_with("v.")) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    fs::path path = ToPath(folder) / ToPath(name);
    std::string ext = AsciiLower(PathText(path.extension()));
    if (ext != ".mp4" && ext != ".webm" && ext != ".mov" && ext != ".mkv") continue;
    std::error_code size_ec;
    if (!fs::is_regular_file(path, size_ec)) continue;
    auto size = fs::file_size(path, size_ec);
    if (!size_ec && size > kMinVideoBytes) return PathText(path);
  }

  if (r.error) return Fail(classifyYtDlp(tools, *r.error, r.err));
  return Fail("yt-dlp không tạo file video có hình (quá giới hạn " + std::to_string(max_mb) +
              " MB hoặc TikTok chỉ cho audio)");
}

}  // namespace velmora::tiktok
