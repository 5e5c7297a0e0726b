#include "hook/export.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

#include "db/rules.h"

namespace velmora::hook {
namespace {

namespace fs = std::filesystem;

std::tm LocalTime(std::chrono::system_clock::time_point t) {
  return fmt::localtime(std::chrono::system_clock::to_time_t(t));
}

std::string Replace(std::string s, char from, char to) {
  for (char& c : s) {
    if (c == from) c = to;
  }
  return s;
}

// Quotes a field the way standard CSV writers do: when it holds the
// separator, a quote or a line break, or begins with white space that a
// reader would otherwise trim.
std::string CSVField(std::string_view f) {
  bool quote = f.find_first_of(",\"\r\n") != std::string_view::npos;
  if (!quote && !f.empty()) {
    unsigned char c = static_cast<unsigned char>(f.front());
    quote = c == ' ' || c == '\t' || c == '\v' || c == '\f';
  }
  if (!quote) return std::string(f);
  std::string out = "\"";
  for (char c : f) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

void CSVRecord(std::string& out, std::initializer_list<std::string_view> fields) {
  bool first = true;
  for (std::string_view f : fields) {
    if (!first) out += ',';
    out += CSVField(f);
    first = false;
  }
  out += '\n';
}

}  // namespace

std::string ExportExtension(std::string_view format) { return format == "md" ? "md" : "csv"; }

std::string ExportFileName(std::string_view format, std::chrono::system_clock::time_point now) {
  return fmt::format("hooks-{:%Y-%m-%d}.{}", LocalTime(now), ExportExtension(format));
}

std::string HooksMarkdown(const std::vector<model::Video>& videos) {
  std::string out =
      "| Kênh | Đăng | View | Tim | Khuôn hook | Hook | Link |\n"
      "|---|---|---:|---:|---|---|---|\n";
  for (const model::Video& v : videos) {
    if (v.HookStatus != "ok") continue;
    // A "|" in the hook would end its cell.
    out += fmt::format("| @{} | {:%d/%m/%Y} | {} | {} | {} | {} | {} |\n", v.ChannelHandle, LocalTime(v.PostedAt),
                       db::FmtInt(v.Views), db::FmtInt(v.Likes), v.HookLabel, Replace(v.HookText, '|', '/'), v.URL);
  }
  return out;
}

std::string HooksCSV(const std::vector<model::Video>& videos) {
  std::string out = "\xEF\xBB\xBF";
  CSVRecord(out, {"kenh", "video_id", "dang_luc", "view", "tim", "binh_luan", "chia_se", "trang_thai_hook", "nguon",
                  "khuon_hook", "hook", "caption", "link"});
  for (const model::Video& v : videos) {
    std::string posted = fmt::format("{:%Y-%m-%d %H:%M}", LocalTime(v.PostedAt));
    std::string views = std::to_string(v.Views), likes = std::to_string(v.Likes);
    std::string comments = std::to_string(v.Comments), shares = std::to_string(v.Shares);
    CSVRecord(out, {v.ChannelHandle, v.TikTokID, posted, views, likes, comments, shares, v.HookStatus, v.HookSource,
                    v.HookLabel, v.HookText, v.Caption, v.URL});
  }
  return out;
}

std::string ExportText(std::string_view format, const std::vector<model::Video>& videos) {
  return format == "md" ? HooksMarkdown(videos) : HooksCSV(videos);
}

Result<void> WriteFileAtomic(const std::string& path, std::string_view content) {
  fs::path target(path);
  thread_local std::mt19937_64 rng{std::random_device{}()};
  fs::path aside = target;
  aside += fmt::format(".{:016x}.tmp", rng());

  auto fail = [&](const std::string& reason) {
    std::error_code ec;
    fs::remove(aside, ec);
    return Fail("không ghi được file " + path + ": " + reason);
  };
  {
    std::ofstream f(aside, std::ios::binary | std::ios::trunc);
    if (!f) return fail(std::error_code(errno, std::generic_category()).message());
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
    f.flush();
    if (!f) return fail("lỗi khi ghi");
  }
  std::error_code ec;
  fs::rename(aside, target, ec);
  if (ec) return fail(ec.message());
  return {};
}

}  // namespace velmora::hook
