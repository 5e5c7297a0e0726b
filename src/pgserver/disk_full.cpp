// Telling a server stopped by a full disk apart from other failures.
#include <array>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "base/disk_floor.h"
#include "base/strings.h"
#include "pgserver/pgserver.h"
#include "platform/platform.h"

namespace velmora::pgserver {
namespace {

// Less than this left counts as a full disk even when the log could not
// say so (the log lives on the same disk).
constexpr uint64_t kNearlyFull = 32ull << 20;
constexpr size_t kCauseLimit = 300;

// The server's own words for a write the disk refused.
constexpr std::array<std::string_view, 2> kMarks = {"No space left on device", "could not extend file"};

// What the server wrote since its latest start: an old incident further up
// the same log says nothing about this stop.
std::string_view SinceLatestStart(std::string_view log) {
  size_t at = log.rfind("starting PostgreSQL");
  if (at == std::string_view::npos) return log;
  size_t line = log.rfind('\n', at);
  return log.substr(line == std::string_view::npos ? 0 : line + 1);
}

std::string FirstLineWith(std::string_view text, const auto& marks) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    for (std::string_view m : marks) {
      if (line.find(m) != std::string_view::npos) return Trim(line);
    }
  }
  return {};
}

std::string FirstLine(std::string_view text) {
  std::string t = Trim(text);
  return t.substr(0, t.find('\n'));
}

}  // namespace

std::string DiskFullText(const std::string& data_root, std::string_view log) {
  std::string cause = FirstLineWith(SinceLatestStart(log), kMarks);
  auto free = platform::FreeDiskSpace(data_root);
  if (cause.empty() && !(free && *free < kNearlyFull)) return {};
  if (cause.empty()) cause = FirstLine(log);
  if (cause.empty()) cause = "No space left on device";
  std::string room = free ? fmt::format(", còn {}", DiskSize(*free)) : std::string();
  return fmt::format(
      "ổ đĩa chứa dữ liệu đã đầy{} nên Postgres kèm app không chạy được — giải phóng dung lượng ở ổ chứa {}, "
      "chương trình tự mở lại database khi đủ chỗ ({})",
      room, data_root, FirstRunes(cause, kCauseLimit, "…"));
}

}  // namespace velmora::pgserver
