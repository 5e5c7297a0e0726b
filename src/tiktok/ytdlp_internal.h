#pragma once
// Package-internal parts of the yt-dlp operations: the process runner every
// outside tool of the package goes through, the hint table and the JSON
// readers. Only src/tiktok and its tests include this header.
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "tiktok/ytdlp.h"

namespace velmora::tiktok {

// Both output streams of a run, returned whatever happened, and the run's
// error: "<tool> báo lỗi (exit status N)", "<tool> bị dừng giữa chừng
// (signal: killed)" (<tool> the program's file name), a start failure, or
// the context's error (Context::Err: "quá thời gian chờ (context deadline
// exceeded)", or a stop) when the context ended the run.
struct RunOutput {
  std::string out;
  std::string err;
  std::optional<Error> error;
};

// Runs `program` hidden, with PYTHONUTF8=1 and PYTHONIOENCODING=utf-8 added
// to its environment so Python tools write UTF-8; the context's end kills
// its whole process tree.
RunOutput run(const Context& ctx, const std::string& program, const std::vector<std::string>& args);

// A yt-dlp call that goes to TikTok: `run` of tools.YtDlp with the proxy and
// cookies arguments first (NetworkArgs), and the proxy's password masked in
// what it printed.
RunOutput runYtDlp(const Context& ctx, const Tools& tools, const std::vector<std::string>& args);

// classify, plus a pointer to the proxy setting when TikTok refused the
// address (403, a challenge page) and no proxy is set.
Error classifyYtDlp(const Tools& tools, const Error& err, std::string_view stderr_text);

struct ErrorHint {
  std::string_view pattern;  // looked for in standard error, case-sensitive
  std::string_view message;
};
// In the order classify tries them.
std::span<const ErrorHint> errorHints();

// "yt-dlp trả JSON không đọc được: <decoder message>; <shortErr>".
Error jsonError(const std::string& decoder_message, const std::optional<Error>& run_error,
                std::string_view stderr_text);

// Decodes a channel listing printed by yt-dlp -J --flat-playlist. Keys match
// without regard to ASCII case and unknown keys are skipped unread. A
// counter that is absent, null, empty or not a plausible count is unknown
// (nullopt), a number written as text is read, and a link that is not
// http(s) counts as absent; Listing counts the entries concerned. Entries
// without an id or a positive timestamp, or posted more than a day after
// `now`, are left out. `handle` builds the link of an entry that has none.
// The error is the decoder's message.
Result<Listing> parsePlaylist(std::string_view text, const std::string& handle,
                              model::TimePoint now = std::chrono::system_clock::now());

// The four keys of yt-dlp -J for one video, as printed (untrimmed).
struct RawVideoInfo {
  std::string id, uploader, channel, channel_id;
};
Result<RawVideoInfo> parseVideoInfo(std::string_view text);

// Text helpers shared by the error texts.
// The last `n` bytes of `s`, moved forward to a character boundary so a
// multi-byte character is never cut in half.
std::string_view TailBytes(std::string_view s, size_t n);

// A link that starts with "-" would reach yt-dlp as an option (an "--exec"
// runs commands), and no real link does, so such text is refused before
// anything runs: "đường dẫn video không hợp lệ: <url>".
std::optional<Error> CheckVideoUrl(const std::string& url);

}  // namespace velmora::tiktok
