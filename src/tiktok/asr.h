#pragma once
// What a video says, as text: TikTok's automatic Vietnamese subtitles
// fetched through yt-dlp, or the head of its audio downloaded through
// yt-dlp and transcribed locally by whisper.cpp's whisper-cli. Only one
// whisper-cli process runs at a time in the whole program (AcquireWhisper):
// it takes every core and a gigabyte of memory, and two at once are slower
// than two in a row.
//
//   auto wav = DownloadAudioHead(ctx.WithTimeout(120s), url, folder, 15, tools);
//   auto slot = AcquireWhisper(ctx);          // waits; honours cancellation
//   auto vtt = TranscribeWhisperVTT(ctx.WithTimeout(240s), *wav, tools);
//   slot->Release();                          // or let it go out of scope
//
// None of these sets a deadline of its own; the callers do.
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "tiktok/tools.h"

namespace velmora::tiktok {

// The WebVTT text of the video's Vietnamese automatic subtitles. Empty text
// (and no error) when the video has none. Works in its own temporary
// folder, removed whatever the outcome.
Result<std::string> FetchASRSubtitle(const Context& ctx, const std::string& url, const Tools& tools);

// Downloads the first `seconds` seconds of the video's audio (all of it
// when `seconds` <= 0) into `folder` as a 16 kHz mono WAV file and returns
// its path. The caller owns and removes the folder.
Result<std::string> DownloadAudioHead(const Context& ctx, const std::string& url, const std::string& folder,
                                      double seconds, const Tools& tools);

// Transcribes a 16 kHz mono WAV file with whisper-cli and returns the
// WebVTT text it wrote beside the file. The caller holds the whisper slot.
Result<std::string> TranscribeWhisperVTT(const Context& ctx, const std::string& wav_path, const Tools& tools);

// Holding one means a whisper-cli process may run. Move-only; the slot is
// given back by Release() or, at the latest, by the destructor, exactly
// once either way.
class WhisperSlot {
 public:
  WhisperSlot(WhisperSlot&& other) noexcept : held_(other.held_) { other.held_ = false; }
  WhisperSlot& operator=(WhisperSlot&& other) noexcept;
  WhisperSlot(const WhisperSlot&) = delete;
  WhisperSlot& operator=(const WhisperSlot&) = delete;
  ~WhisperSlot() { Release(); }

  // Gives the slot back; later calls do nothing.
  void Release();
  bool held() const { return held_; }

 private:
  friend Result<WhisperSlot> AcquireWhisper(const Context& ctx);
  WhisperSlot() : held_(true) {}
  bool held_;
};

// Waits for the program-wide whisper slot. Fails with the context's error
// (Context::Err) when the context ends
// first, or has already ended.
Result<WhisperSlot> AcquireWhisper(const Context& ctx);

// ---- Details (also what the tests check) ------------------------------------

// whisper-cli's thread count on a machine with this many logical
// processors: all of them, but at least 1 and at most 4.
int WhisperThreads(unsigned logical_processors);

// The post-processor text handed to yt-dlp for the audio: resampling to
// 16 kHz mono, and " -t <seconds with one decimal>" when seconds > 0.
std::string AudioPostprocessorArgs(double seconds);

// The output base whisper-cli is given for `wav_path`: the path without its
// extension, then "_out". whisper-cli appends ".vtt".
std::string WhisperOutputBase(const std::string& wav_path);

// The full whisper-cli argument list for a WAV file.
std::vector<std::string> WhisperArgs(const std::string& wav_path, const Tools& tools, int threads);

// A fresh folder whose name starts with `prefix` (then random characters),
// made inside `parent` or, when that is empty, in the system's temporary
// folder. The folder and everything in it are removed when the object is
// destroyed. Only the owner may enter it.
class TempFolder {
 public:
  static Result<TempFolder> Make(std::string_view prefix, const std::string& parent = {});
  TempFolder(TempFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempFolder& operator=(TempFolder&&) = delete;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  const std::string& path() const { return path_; }

 private:
  explicit TempFolder(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace velmora::tiktok
