// Downloading a video's cover image from TikTok's image servers.
#include <fmt/format.h>

#include "notify/http_client.h"
#include "notify/telegram.h"
#include "tiktok/ytdlp.h"

namespace velmora::notify {
namespace {

constexpr std::string_view kBrowserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/130.0.0.0 Safari/537.36";

}  // namespace

Result<std::string> FetchThumb(const Context& ctx, std::string_view url) {
  if (!url.starts_with("http")) return Fail("không có link ảnh bìa");
  Context bounded = ctx.WithTimeout(std::chrono::seconds(20));
  HttpRequest req;
  req.url = std::string(url);
  // The image servers refuse requests that do not look like TikTok's own
  // pages asking.
  req.headers = {"User-Agent: " + std::string(kBrowserAgent),
                 fmt::format("Referer: https://{}/", tiktok::kTikTokHost)};
  req.max_body = kMaxThumbBytes;
  req.follow_redirects = true;
  auto reply = Perform(bounded, req);
  if (!reply) return Fail(reply.error());
  if (reply->status != 200 || !reply->content_type.starts_with("image/")) {
    return Fail(fmt::format("ảnh bìa: HTTP {} {}", reply->status, reply->content_type));
  }
  if (reply->body.size() < kMinThumbBytes) return Fail("ảnh bìa quá nhỏ / rỗng");
  return std::move(reply->body);
}

}  // namespace velmora::notify
