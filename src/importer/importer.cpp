#include "importer/importer.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/path.h"
#include "base/strings.h"
#include "importer/local_time.h"
#include "importer/raw_file.h"
#include "base/cause.h"

namespace velmora::importer {
namespace {

namespace fs = std::filesystem;



// The last element of a path, also when it ends in a separator.
std::string LastElement(const fs::path& p) {
  fs::path q = p;
  if (!q.has_filename() && q.has_relative_path()) q = q.parent_path();
  std::string name = PathText(q.filename());
  return name.empty() ? PathText(p) : name;
}

bool IsDir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Directory entries in byte order of their names, kept when `keep` says so.
template <class Keep>
Result<std::vector<fs::path>> ListSorted(const fs::path& dir, Keep keep) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  std::vector<std::pair<std::string, fs::path>> found;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = PathText(it->path().filename());
    if (keep(it->path(), name)) found.emplace_back(std::move(name), it->path());
  }
  if (ec) return Fail(fmt::format("không đọc được thư mục {}: {}", PathText(dir), ExplainSystemError(ec)));
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<fs::path> out;
  out.reserve(found.size());
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

Result<std::vector<fs::path>> findDataDirs(const std::string& folder) {
  fs::path root = ToPath(folder);
  if (IsDir(root / "raw")) return std::vector<fs::path>{root};
  auto dirs = ListSorted(root, [](const fs::path& p, const std::string&) { return IsDir(p) && IsDir(p / "raw"); });
  if (!dirs) return dirs;
  if (dirs->empty()) {
    return Fail("không thấy thư mục raw\\ trong " + folder + " (hoặc các thư mục con của nó)");
  }
  return dirs;
}

Result<std::string> ReadFile(const fs::path& p) {
  errno = 0;
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    int err = errno;
    return Fail(fmt::format("không đọc được {}: {}", PathText(p),
                            err ? ExplainErrno(err) : "lỗi không rõ"));
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Fail(fmt::format("không đọc được {}", PathText(p)));
  return text;
}

// A missing or broken channels.json only means no names from it.
std::map<std::string, std::string> ReadChannelsTable(const fs::path& dir) {
  fs::path file = dir / "channels.json";
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return {};
  auto text = ReadFile(file);
  if (!text) return {};
  return DecodeChannelsFile(*text).value_or(std::map<std::string, std::string>{});
}

// Every *.json in raw (the extension in any case, as Windows shows it),
// except the .apify.json exports that sit beside the channel files.
Result<std::vector<fs::path>> ListRawFiles(const fs::path& dir) {
  return ListSorted(dir / "raw", [](const fs::path& p, const std::string& name) {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return false;
    std::string lower = LowerText(name);
    return EndsWith(lower, ".json") && !EndsWith(LowerText(PathText(p)), ".apify.json");
  });
}

std::string HandleOf(const RawFile& raw, const std::string& file_name) {
  std::string handle = LowerText(Trim(raw.Handle));
  if (!handle.empty() && handle.front() == '@') handle.erase(0, 1);
  if (handle.empty()) handle = LowerText(file_name.substr(0, file_name.size() - 5));  // drop ".json"
  return handle;
}

std::vector<model::VideoIn> VideosOf(const RawFile& raw, const std::string& handle) {
  std::vector<model::VideoIn> out;
  out.reserve(raw.Videos.size());
  for (const RawVideo& r : raw.Videos) {
    if (r.ID.empty() || r.Timestamp <= 0) continue;
    model::VideoIn v;
    v.TikTokID = r.ID;
    v.URL = r.URL.empty() ? "https://www.tiktok.com/@" + handle + "/video/" + r.ID : r.URL;
    v.Caption = r.Title;
    v.PostedAt = TimePoint(std::chrono::seconds(r.Timestamp));
    v.Duration = r.Duration;
    v.Views = r.ViewCount;
    v.Likes = r.LikeCount;
    v.Comments = r.CommentCount;
    v.Shares = r.RepostCount;
    v.Saves = r.SaveCount;
    out.push_back(std::move(v));
  }
  return out;
}

Result<void> importOne(const Context& ctx, db::DB& store, const fs::path& dir, model::ImportResult& result) {
  const auto names = ReadChannelsTable(dir);
  auto files = ListRawFiles(dir);
  if (!files) return Fail(files.error());

  for (const fs::path& path : *files) {
    const std::string file_name = PathText(path.filename());
    auto text = ReadFile(path);
    if (!text) return Fail(text.error());
    auto raw = DecodeRawFile(*text);
    if (!raw) return Fail(fmt::format("{}: JSON hỏng: {}", file_name, raw.error().message));

    const std::string handle = HandleOf(*raw, file_name);
    std::string name = raw->Name;
    if (name.empty()) {
      if (auto it = names.find(handle); it != names.end()) name = it->second;
    }
    auto channel = store.AddChannel(ctx, handle, name);
    if (!channel) return Fail(channel.error());

    const TimePoint scanned_at =
        ParseLocalMinute(Trim(raw->FetchedAt)).value_or(std::chrono::system_clock::now());
    const auto videos = VideosOf(*raw, handle);
    auto fresh = store.UpsertVideos(ctx, channel->id, videos, scanned_at);
    if (!fresh) return Fail(fresh.error());

    const int count = static_cast<int>(videos.size());
    result.Channels += 1;
    result.Videos += count;
    result.NewVideos += *fresh;
    result.Details.push_back(fmt::format("@{}: {} video ({} mới) — số liệu tại {}", handle, count, *fresh,
                                         FormatLocalMinute(scanned_at)));
  }
  return {};
}

}  // namespace

Result<model::ImportResult> ImportDir(const Context& ctx, db::DB& store, const std::string& folder) {
  auto dirs = findDataDirs(folder);
  if (!dirs) return Fail(dirs.error());
  model::ImportResult result;
  for (const fs::path& dir : *dirs) {
    if (auto ok = importOne(ctx, store, dir, result); !ok) {
      result.Details.push_back(RepairUTF8(fmt::format("LỖI {}: {}", LastElement(dir), ok.error().message)));
    }
  }
  return result;
}

}  // namespace velmora::importer
