// Subtitles and local speech to text through yt-dlp and whisper-cli.
#include "tiktok/asr.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <system_error>
#include <thread>

#include "tiktok/ytdlp.h"
#include "tiktok/ytdlp_internal.h"
#include "base/cause.h"
#include "base/path.h"

namespace velmora::tiktok {
namespace {

namespace fs = std::filesystem;

// Anything smaller is a header without samples, not audio.
constexpr std::uintmax_t kMinAudioBytes = 1000;

Result<std::string> ReadWholeFile(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return Fail("không đọc được " + PathText(path));
  std::ostringstream ss;
  ss << f.rdbuf();
  if (f.bad()) return Fail("không đọc được " + PathText(path));
  return std::move(ss).str();
}

// The program-wide whisper slot: a queue of capacity one used as a lock,
// whose waiters give up when their context ends.
struct Slot {
  std::mutex mu;
  std::condition_variable_any cv;
  bool taken = false;
};

Slot& whisperSlot() {
  static Slot slot;
  return slot;
}

}  // namespace

// ---- Subtitles ----------------------------------------------------------------

Result<std::string> FetchASRSubtitle(const Context& ctx, const std::string& url, const Tools& tools) {
  if (tools.YtDlp.empty()) return Fail(MissingTool("yt-dlp"));
  if (auto bad = CheckVideoUrl(url)) return Fail(*bad);
  auto folder = TempFolder::Make("vlmr-sub-");
  if (!folder) return Fail(folder.error());

  RunOutput r = runYtDlp(ctx, tools,
                    {"--skip-download", "--write-subs", "--sub-langs", "vie-VN", "--sub-format", "vtt", "--impersonate",
                     "chrome", "--no-warnings", "-o", PathText(ToPath(folder->path()) / "v.%(ext)s"), url});

  // yt-dlp can fail after the subtitle file is complete; the file decides.
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(ToPath(folder->path()), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".vtt") found.push_back(it->path());
  }
  if (!found.empty()) {
    std::sort(found.begin(), found.end());
    return ReadWholeFile(found.front());
  }
  if (r.error) return Fail(classifyYtDlp(tools, *r.error, r.err));
  return std::string();
}

// ---- Audio --------------------------------------------------------------------

std::string AudioPostprocessorArgs(double seconds) {
  std::string pp = "ffmpeg:-ar 16000 -ac 1";
  if (seconds > 0) pp += fmt::format(" -t {:.1f}", seconds);
  return pp;
}

Result<std::string> DownloadAudioHead(const Context& ctx, const std::string& url, const std::string& folder,
                                      double seconds, const Tools& tools) {
  if (tools.YtDlp.empty()) return Fail(MissingTool("yt-dlp"));
  if (auto bad = CheckVideoUrl(url)) return Fail(*bad);

  std::vector<std::string> args{"-x",
                                "--audio-format",
                                "wav",
                                "--postprocessor-args",
                                AudioPostprocessorArgs(seconds),
                                "--impersonate",
                                "chrome",
                                "--no-warnings",
                                "--extractor-retries",
                                "4"};
  if (!tools.Ffmpeg.empty()) {
    std::string dir = PathText(ToPath(tools.Ffmpeg).parent_path());
    args.push_back("--ffmpeg-location");
    args.push_back(dir.empty() ? "." : dir);
  }
  args.push_back("-o");
  args.push_back(PathText(ToPath(folder) / "a.%(ext)s"));
  args.push_back(url);

  RunOutput r = runYtDlp(ctx, tools, args);

  fs::path wav = ToPath(folder) / "a.wav";
  std::error_code ec;
  if (fs::is_regular_file(wav, ec)) {
    auto size = fs::file_size(wav, ec);
    if (!ec && size >= kMinAudioBytes) return PathText(wav);
  }
  if (r.error) return Fail(classifyYtDlp(tools, *r.error, r.err));
  return Fail("không tạo được file audio (thiếu ffmpeg?)");
}

// ---- Transcription --------------------------------------------------------------

int WhisperThreads(unsigned logical_processors) { return static_cast<int>(std::clamp(logical_processors, 1u, 4u)); }

std::string WhisperOutputBase(const std::string& wav_path) {
  // Only a dot in the last path element starts an extension; both
  // separators count, whichever system wrote the path.
  size_t sep = wav_path.find_last_of("/\\");
  size_t dot = wav_path.rfind('.');
  std::string base = wav_path;
  if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) base.resize(dot);
  return base + "_out";
}

std::vector<std::string> WhisperArgs(const std::string& wav_path, const Tools& tools, int threads) {
  std::vector<std::string> args{"-m",
                                tools.WhisperModel,
                                "-f",
                                wav_path,
                                "-l",
                                "vi",
                                "-t",
                                std::to_string(threads),
                                "-mc",
                                "0",
                                "-sns",
                                "-np",
                                "-ovtt",
                                "-of",
                                WhisperOutputBase(wav_path)};
  if (!tools.VADModel.empty()) {
    args.insert(args.end(), {"--vad", "--vad-model", tools.VADModel, "--vad-threshold", "0.5",
                             "--vad-min-silence-duration-ms", "300", "--vad-speech-pad-ms", "100", "-vmsd", "30"});
  }
  return args;
}

Result<std::string> TranscribeWhisperVTT(const Context& ctx, const std::string& wav_path, const Tools& tools) {
  if (tools.Whisper.empty() || tools.WhisperModel.empty()) return Fail(MissingTool("whisper-cli hoặc model"));

  fs::path out = ToPath(WhisperOutputBase(wav_path) + ".vtt");
  // A result left by an earlier run must not pass for this run's.
  std::error_code ec;
  fs::remove(out, ec);

  RunOutput r =
      run(ctx, tools.Whisper, WhisperArgs(wav_path, tools, WhisperThreads(std::thread::hardware_concurrency())));

  // whisper-cli may report an error after writing its result (a late
  // failure while freeing the model); what it wrote is still the text.
  if (auto text = ReadWholeFile(out)) return text;
  if (!r.error) return Fail("whisper không tạo file kết quả");
  return Fail(shortErr(r.error, r.err));
}

// ---- The whisper slot ------------------------------------------------------------

WhisperSlot& WhisperSlot::operator=(WhisperSlot&& other) noexcept {
  if (this != &other) {
    Release();
    held_ = other.held_;
    other.held_ = false;
  }
  return *this;
}

void WhisperSlot::Release() {
  if (!held_) return;
  held_ = false;
  Slot& s = whisperSlot();
  {
    std::lock_guard lock(s.mu);
    s.taken = false;
  }
  // Every waiter: one that is being cancelled at this moment must not
  // swallow the only wake-up.
  s.cv.notify_all();
}

Result<WhisperSlot> AcquireWhisper(const Context& ctx) {
  if (ctx.Done()) return Fail(ctx.Err());
  Slot& s = whisperSlot();
  std::unique_lock lock(s.mu);
  auto free = [&] { return !s.taken; };
  bool got = WaitUntil(s.cv, lock, ctx, std::nullopt, free);
  // The context ending wins over a slot freed at the same moment.
  if (!got || ctx.Done()) return Fail(ctx.Err());
  s.taken = true;
  return WhisperSlot();
}

// ---- Temporary folders -------------------------------------------------------------

Result<TempFolder> TempFolder::Make(std::string_view prefix, const std::string& parent) {
  std::error_code ec;
  fs::path base = parent.empty() ? fs::temp_directory_path(ec) : ToPath(parent);
  if (ec) return Fail("không tạo được thư mục tạm: " + ExplainSystemError(ec));

  thread_local std::mt19937_64 rng{std::random_device{}()};
  constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(prefix);
    std::uniform_int_distribution<size_t> pick(0, kChars.size() - 1);
    for (int i = 0; i < 10; ++i) name += kChars[pick(rng)];
    fs::path path = base / ToPath(name);
    // create_directory reports an existing folder as "not created", so two
    // callers never share one.
    if (fs::create_directory(path, ec)) {
      fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, ec);
      return TempFolder(PathText(path));
    }
    if (ec) return Fail("không tạo được thư mục tạm trong " + PathText(base) + ": " + ExplainSystemError(ec));
  }
  return Fail("không tạo được thư mục tạm trong " + PathText(base));
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(ToPath(path_), ec);
}

}  // namespace velmora::tiktok
