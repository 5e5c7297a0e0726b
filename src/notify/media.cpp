// Photo and video uploads.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "notify/telegram.h"
#include "notify/utf8.h"
#include "base/cause.h"
#include "base/path.h"

namespace velmora::notify {
namespace {

constexpr size_t kMiB = 1024 * 1024;

Error TooBig(uintmax_t size) {
  return Error(fmt::format("video {} MB vượt 50 MB của Telegram", size / kMiB));
}

// Reads the whole file, refusing anything over the upload limit before
// reading it (a stray multi-gigabyte file must not be loaded to be refused)
// and, should the file grow meanwhile, as soon as the limit is passed.
Result<std::string> ReadVideo(const std::string& path) {
  const std::filesystem::path file = ToPath(path);
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail(fmt::format("không mở được {}: {}", path, ExplainErrno(errno)));
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  if (!ec && size > kMaxVideoBytes) return Fail(TooBig(size));
  std::string data;
  if (!ec) data.reserve(static_cast<size_t>(size));
  std::vector<char> buf(1 << 16);
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
    data.append(buf.data(), static_cast<size_t>(in.gcount()));
    if (data.size() > kMaxVideoBytes) {
      auto now = std::filesystem::file_size(file, ec);
      return Fail(TooBig(ec ? data.size() : std::max<uintmax_t>(now, data.size())));
    }
  }
  if (in.bad()) return Fail(fmt::format("không đọc được {}: {}", path, ExplainErrno(errno)));
  return data;
}

}  // namespace

Result<void> Telegram::sendMedia(const Context& ctx, std::string_view method, std::string_view caption,
                                 TextFields fields, FilePart file) const {
  std::string fitted = FitCaption(caption);
  bool attach = RuneCount(fitted) <= kCaptionLimit;
  fields.emplace_back("parse_mode", "HTML");
  if (attach) fields.emplace_back("caption", fitted);
  std::vector<FilePart> files;
  files.push_back(std::move(file));
  if (auto sent = upload(ctx, method, std::move(fields), std::move(files)); !sent) return sent;
  if (!attach) return Send(ctx, fitted);
  return {};
}

Result<void> Telegram::SendPhoto(const Context& ctx, std::string_view caption, std::string image) const {
  if (image.empty()) return Fail("ảnh trống");
  FilePart photo{"photo", "thumb.jpg", std::make_shared<const std::string>(std::move(image))};
  return sendMedia(ctx, "sendPhoto", caption, {}, std::move(photo));
}

Result<void> Telegram::SendVideo(const Context& ctx, std::string_view caption, const std::string& path) const {
  auto data = ReadVideo(path);
  if (!data) return Fail(data.error());
  // Telegram takes the container from the bytes; the name only has to look
  // like a video.
  FilePart video{"video", "video.mp4", std::make_shared<const std::string>(std::move(*data))};
  return sendMedia(ctx, "sendVideo", caption, {{"supports_streaming", "true"}}, std::move(video));
}

}  // namespace velmora::notify
