#pragma once
// Everything the program learns about TikTok comes from running yt-dlp and
// reading its JSON. This header holds the three yt-dlp operations (listing
// a channel, reading one video's owner, downloading one video), the
// free-form tool runner and the helpers that turn a failed run into a short
// Vietnamese error. Every call owns its child process and buffers, so any
// number may run at once from different threads.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "model/video.h"
#include "tiktok/tools.h"

namespace velmora::tiktok {

// The web host used for profile and video links and in the network hints.
inline constexpr std::string_view kTikTokHost = "www.tiktok.com";

// The error of a tool whose path is empty. It reaches callers wrapped with
// the tool's name ("thiếu công cụ: yt-dlp"), so test for it with
// IsMissingTool, which recognises the text this sentinel starts with; no
// other error of the program begins with it.
inline const Error ErrMissingTool("thiếu công cụ");
// ErrMissingTool wrapped with what is missing: "thiếu công cụ: <what>".
Error MissingTool(std::string_view what);
bool IsMissingTool(const Error& e);

// ---- Runner and error helpers ---------------------------------------------

// What RunTool shows the user: standard output and standard error joined,
// trimmed and cut to its last 1,500 bytes; the run's error beside it.
struct ToolOutput {
  std::string text;
  std::optional<Error> error;
};
// A one-off command under a 180-second time-out (yt-dlp -U, for instance).
ToolOutput RunTool(const Context& ctx, const std::string& program, const std::vector<std::string>& args);

// The standard-error text trimmed and cut to "…" + its last 300 bytes; with
// an error, "<error>: <text>" (or the error alone when the text is empty).
std::string shortErr(const std::optional<Error>& err, std::string_view stderr_text);

// The first hint whose pattern occurs in the standard-error text, as a new
// error; without one, shortErr of the error and the text.
Error classify(const Error& err, std::string_view stderr_text);

// ---- Channel listing --------------------------------------------------------

struct Listing {
  std::string sec_uid;  // the channel's secondary user id ("MS4wLjABAAAA…")
  std::string name;     // the channel's display name, empty when unknown
  std::vector<model::VideoIn> videos;  // yt-dlp's order: newest first
  // Entries whose text held bytes that are not UTF-8, kept with U+FFFD.
  int repaired = 0;
  // Entries listed without some of their counters (absent, null or empty):
  // those counters are unknown in `videos`.
  int unknown = 0;
  // Entries holding a value that cannot be true (a negative or impossibly
  // large counter, text that is not a number, a posting time far ahead, a
  // link that is not a web link): the value was left out as if absent, and
  // an entry without a usable posting time was left out whole.
  int invalid = 0;
};

// A listing can fail and still tell the channel's id: when yt-dlp fails and
// prints a playlist without videos, `listing` holds the sec_uid and name it
// printed and `error` the classified failure. Otherwise either `error` is
// set and `listing` is empty, or `error` is empty and `listing` is the
// result (which may have no videos).
struct ScanResult {
  Listing listing;
  std::optional<Error> error;
  bool ok() const { return !error.has_value(); }
};

// Lists the channel's newest videos. `handle` is the lower-case handle
// without "@"; a non-empty `sec_uid` is listed instead of the handle, which
// finds the channel even after it changed its handle; `limit` 0 lists all.
// No time-out of its own: the caller's context bounds it.
ScanResult ScanChannel(const Context& ctx, const std::string& handle, const std::string& sec_uid,
                       int limit, const Tools& tools);

// ---- One video --------------------------------------------------------------

struct VideoInfo {
  std::string video_id;
  std::string handle;  // lower case, without "@"
  std::string name;
  std::string channel_id;  // the channel's sec_uid
};

// Who posted the video at `url`. Bounded by 90 seconds.
Result<VideoInfo> GetVideoInfo(const Context& ctx, const std::string& url, const Tools& tools);

// Downloads the video at `url` into `folder` (which the caller owns and
// removes) as a single file with a picture, at most `max_mb` megabytes, and
// returns its path. No time-out of its own.
Result<std::string> DownloadVideo(const Context& ctx, const std::string& url, const std::string& folder,
                                  int max_mb, const Tools& tools);

}  // namespace velmora::tiktok
