// The growth chart's series and the CSV export of the videos list.
#include "app/video_export.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <ctime>

#include "app/app.h"
#include "base/csv.h"
#include "hook/export.h"

namespace velmora::app {
namespace {

std::tm LocalTime(std::chrono::system_clock::time_point t) {
  return fmt::localtime(std::chrono::system_clock::to_time_t(t));
}

std::string StatusText(const std::string& status) {
  if (status == "active") return "đang có";
  if (status == "removed") return "đã gỡ";
  return status;
}

// Output is handed to the file in pieces of about this size.
constexpr size_t kChunk = 256 * 1024;

}  // namespace

std::string VideoExportFileName(std::chrono::system_clock::time_point now) {
  return fmt::format("videos-{:%Y-%m-%d-%H%M%S}.csv", LocalTime(now));
}

std::string VideoCSVHeader() {
  std::string out(kUTF8BOM);
  AppendCSVRecord(out, {"Kênh", "ID video", "Đăng lúc", "Thời lượng (giây)", "View", "Tim", "Bình luận", "Chia sẻ",
                        "Lưu", "Trạng thái", "Khuôn hook", "Hook", "Caption", "Link"});
  return out;
}

void AppendVideoCSV(std::string& out, const model::Video& v) {
  // The handle goes without "@": a cell starting with it is a formula to
  // some spreadsheet programs. A hook's text is shown only when it was
  // found; for a failed one the field holds the failure.
  const bool hook = v.HookStatus == "ok";
  // Duration and counters are numbers; the id is a code of up to 20 digits,
  // which a spreadsheet must keep as text; everything else is text.
  AppendCSVRecord(out, {v.ChannelHandle, CSVCode(v.TikTokID), fmt::format("{:%Y-%m-%d %H:%M}", LocalTime(v.PostedAt)),
                        v.Duration, v.Views, v.Likes, v.Comments, v.Shares, v.Saves, StatusText(v.Status),
                        hook ? v.HookLabel : "", hook ? v.HookText : "", v.Caption, v.URL});
}

Result<int64_t> WriteVideosCSV(const Context& ctx, db::DB& d, const model::VideoFilter& filter, const std::string& path,
                               int64_t limit) {
  int64_t sent = 0;
  auto written = hook::WriteFileAtomicWith(path, [&](std::ostream& f) -> Result<void> {
    std::string buf = VideoCSVHeader();
    auto flush = [&]() -> Result<void> {
      f.write(buf.data(), static_cast<std::streamsize>(buf.size()));
      buf.clear();
      if (!f) return Fail("không ghi được file " + path + ": lỗi khi ghi");
      return {};
    };
    auto n = d.StreamVideos(ctx, filter, limit, [&](const model::Video& v) -> Result<void> {
      AppendVideoCSV(buf, v);
      return buf.size() >= kChunk ? flush() : Result<void>{};
    });
    if (!n) return Fail(n.error());
    sent = *n;
    return flush();
  });
  if (!written) return Fail(written.error());
  return sent;
}

Result<model::VideoSeries> App::GetVideoSeries(int64_t video_id) {
  auto d = getDB();
  if (!d) return Fail(d.error());
  auto series = (*d)->GetVideoSeries(ctx_, video_id, db::kSeriesPoints);
  if (!series && db::IsNoRows(series.error())) {
    return Fail("không thấy video: có thể kênh của nó đã bị xóa");
  }
  return series;
}

Result<std::string> App::ExportVideos(const model::VideoFilter& filter) {
  auto d = getDB();
  if (!d) return Fail(d.error());
  SaveDialog dialog;
  dialog.title = "Lưu danh sách video";
  dialog.name = VideoExportFileName(std::chrono::system_clock::now());
  dialog.filter_name = "CSV (*.csv)";
  dialog.filter_pattern = "*.csv";
  auto path = chooseExportPath(dialog);
  if (!path || path->empty()) return path;

  auto written = WriteVideosCSV(ctx_, **d, filter, *path);
  if (!written) {
    abandonExportPath(*path);
    return Fail(written.error());
  }
  return path;
}

}  // namespace velmora::app
