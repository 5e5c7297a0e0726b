#include "hook/export.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

#include "base/csv.h"
#include "base/path.h"
#include "base/strings.h"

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

// Variants tried before giving up: far more than exports of one second.
constexpr int kNameVariants = 1000;

// The n-th candidate for `name`: the name itself, then "<stem>-n<ext>".
std::string NameVariant(std::string_view name, int n) {
  if (n == 1) return std::string(name);
  fs::path p = ToPath(name);
  return PathText(p.stem()) + "-" + std::to_string(n) + PathText(p.extension());
}

}  // namespace

std::string ExportExtension(std::string_view format) { return format == "md" ? "md" : "csv"; }

std::string ExportFileName(std::string_view format, std::chrono::system_clock::time_point now) {
  return fmt::format("hooks-{:%Y-%m-%d-%H%M%S}.{}", LocalTime(now), ExportExtension(format));
}

std::string UnusedFileName(const std::string& folder, std::string_view name) {
  for (int n = 1; n < kNameVariants; ++n) {
    std::string candidate = NameVariant(name, n);
    std::error_code ec;
    if (!fs::exists(ToPath(folder) / ToPath(candidate), ec) && !ec) return candidate;
  }
  return NameVariant(name, kNameVariants);
}

Result<std::string> CreateUnusedFile(const std::string& folder, std::string_view name) {
  for (int n = 1; n <= kNameVariants; ++n) {
    fs::path path = ToPath(folder) / ToPath(NameVariant(name, n));
    // "x": fails when the file exists, so two exports never share a name.
    if (std::FILE* f = OpenFile(path, "wbx")) {
      std::fclose(f);
      return PathText(path);
    }
    if (errno != EEXIST) {
      return Fail("không tạo được file " + PathText(path) + ": " +
                  std::error_code(errno, std::generic_category()).message());
    }
  }
  return Fail("không tạo được file trong " + folder + ": đã có quá nhiều file cùng tên " + std::string(name));
}

std::string HooksMarkdown(const std::vector<model::Video>& videos) {
  std::string out =
      "| Kênh | Đăng | View | Tim | Khuôn hook | Hook | Link |\n"
      "|---|---|---:|---:|---|---|---|\n";
  for (const model::Video& v : videos) {
    if (v.HookStatus != "ok") continue;
    // A "|" in the hook would end its cell.
    out += fmt::format("| @{} | {:%d/%m/%Y} | {} | {} | {} | {} | {} |\n", v.ChannelHandle, LocalTime(v.PostedAt),
                       FmtInt(v.Views), FmtInt(v.Likes), v.HookLabel, Replace(v.HookText, '|', '/'), v.URL);
  }
  return out;
}

std::string HooksCSV(const std::vector<model::Video>& videos) {
  std::string out(kUTF8BOM);
  AppendCSVRecord(out, {"kenh", "video_id", "dang_luc", "view", "tim", "binh_luan", "chia_se", "trang_thai_hook", "nguon",
                  "khuon_hook", "hook", "caption", "link"});
  for (const model::Video& v : videos) {
    // Counters are numbers; the id is a code of up to 20 digits, which a
    // spreadsheet must keep as text; everything else is text.
    std::string posted = fmt::format("{:%Y-%m-%d %H:%M}", LocalTime(v.PostedAt));
    AppendCSVRecord(out, {v.ChannelHandle, CSVCode(v.TikTokID), posted, v.Views, v.Likes, v.Comments, v.Shares,
                          v.HookStatus, v.HookSource, v.HookLabel, v.HookText, v.Caption, v.URL});
  }
  return out;
}

std::string ExportText(std::string_view format, const std::vector<model::Video>& videos) {
  return format == "md" ? HooksMarkdown(videos) : HooksCSV(videos);
}

Result<void> WriteFileAtomic(const std::string& path, std::string_view content) {
  return WriteFileAtomicWith(path, [&](std::ostream& f) -> Result<void> {
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
    return {};
  });
}

Result<void> WriteFileAtomicWith(const std::string& path, const std::function<Result<void>(std::ostream&)>& write) {
  fs::path target = ToPath(path);
  thread_local std::mt19937_64 rng{std::random_device{}()};
  fs::path aside = target;
  aside += fmt::format(".{:016x}.tmp", rng());

  auto remove_aside = [&] {
    std::error_code ec;
    fs::remove(aside, ec);
  };
  auto fail = [&](const std::string& reason) {
    remove_aside();
    return Fail("không ghi được file " + path + ": " + reason);
  };
  {
    std::ofstream f(aside, std::ios::binary | std::ios::trunc);
    if (!f) return fail(std::error_code(errno, std::generic_category()).message());
    if (auto w = write(f); !w) {
      f.close();
      remove_aside();
      return w;
    }
    f.flush();
    if (!f) return fail("lỗi khi ghi");
  }
  std::error_code ec;
  fs::rename(aside, target, ec);
  if (ec) return fail(ec.message());
  return {};
}

}  // namespace velmora::hook
