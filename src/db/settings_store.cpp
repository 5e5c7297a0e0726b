// The settings record over the key/value table: every key has a default, so
// a missing or unreadable row never stops a reader.
#include <charconv>
#include <cmath>
#include <map>

#include "db/db.h"

namespace velmora::db {
namespace {

constexpr const char* kUpsert =
    "INSERT INTO settings (key, value) VALUES ($1, $2) "
    "ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value";

using Table = std::map<std::string, std::string, std::less<>>;

const std::string* Find(const Table& t, std::string_view key) {
  auto it = t.find(key);
  return it == t.end() ? nullptr : &it->second;
}

// Decimal with an optional sign and nothing else.
template <class T>
T Integer(const Table& t, std::string_view key, T fallback) {
  const std::string* v = Find(t, key);
  if (!v) return fallback;
  std::string_view s = *v;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return fallback;
  T out{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || p != s.data() + s.size()) return fallback;
  return out;
}

// Decimal floating point; infinities and NaN are no length.
double Float(const Table& t, std::string_view key, double fallback) {
  const std::string* v = Find(t, key);
  if (!v) return fallback;
  std::string_view s = *v;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return fallback;
  double out = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(out)) return fallback;
  return out;
}

// Only an explicit "0"/"false" turns a switch off.
bool Flag(const Table& t, std::string_view key) {
  const std::string* v = Find(t, key);
  return !(v && (*v == "0" || *v == "false"));
}

std::string Text(const Table& t, std::string_view key, std::string fallback = {}) {
  const std::string* v = Find(t, key);
  return v ? *v : fallback;
}

// The shortest plain decimal that reads back as the same number (4.5 →
// "4.5", 5 → "5"), never with an exponent.
std::string PlainDecimal(double v) {
  char buf[400];  // fixed notation of the largest double fits
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, p);
}

std::string Bool(bool b) { return b ? "true" : "false"; }

}  // namespace

Result<model::Settings> DB::GetSettings(const Context& ctx) {
  auto rows = pool_->Exec(ctx, "SELECT key, value FROM settings");
  if (!rows) return Fail(rows.error());
  Table t;
  for (auto row : *rows) t.emplace(row.Text(0), row.Text(1));
  if (auto ok = rows->Check(); !ok) return Fail(ok.error());

  model::Settings s;
  s.ScanIntervalMin = Integer<int>(t, "scan_interval_min", 30);
  s.VideosPerScan = Integer<int>(t, "videos_per_scan", 50);
  s.HookEnabled = Flag(t, "hook_enabled");
  s.HookSeconds = Float(t, "hook_seconds", 4.5);
  s.TelegramToken = Text(t, "telegram_token");
  s.TelegramChatID = Text(t, "telegram_chat_id");
  s.TelegramAdminChatID = Text(t, "telegram_admin_chat_id");
  s.ReportAt = Text(t, "report_at", "22:00");
  s.DigestTopN = Integer<int>(t, "digest_top_n", 20);
  s.InstantGain = Integer<int64_t>(t, "instant_gain", 100000);
  s.ToastEnabled = Flag(t, "toast_enabled");
  s.SoundEnabled = Flag(t, "sound_enabled");
  s.Autostart = Flag(t, "autostart");
  s.HealthAlerts = Flag(t, "health_alerts");
  s.YtDlpPath = Text(t, "ytdlp_path");
  s.FfmpegPath = Text(t, "ffmpeg_path");
  s.WhisperPath = Text(t, "whisper_path");
  s.WhisperModel = Text(t, "whisper_model");
  s.YtDlpProxy = Text(t, "ytdlp_proxy");
  s.YtDlpCookiesFile = Text(t, "ytdlp_cookies_file");
  return s;
}

Result<void> DB::SaveSettings(const Context& ctx, const model::Settings& s) {
  const std::pair<const char*, std::string> pairs[] = {
      {"scan_interval_min", std::to_string(s.ScanIntervalMin)},
      {"videos_per_scan", std::to_string(s.VideosPerScan)},
      {"hook_enabled", Bool(s.HookEnabled)},
      {"hook_seconds", PlainDecimal(s.HookSeconds)},
      {"telegram_token", s.TelegramToken},
      {"telegram_chat_id", s.TelegramChatID},
      {"telegram_admin_chat_id", s.TelegramAdminChatID},
      {"report_at", s.ReportAt},
      {"digest_top_n", std::to_string(s.DigestTopN)},
      {"instant_gain", std::to_string(s.InstantGain)},
      {"toast_enabled", Bool(s.ToastEnabled)},
      {"sound_enabled", Bool(s.SoundEnabled)},
      {"autostart", Bool(s.Autostart)},
      {"health_alerts", Bool(s.HealthAlerts)},
      {"ytdlp_path", s.YtDlpPath},
      {"ffmpeg_path", s.FfmpegPath},
      {"whisper_path", s.WhisperPath},
      {"whisper_model", s.WhisperModel},
      {"ytdlp_proxy", s.YtDlpProxy},
      {"ytdlp_cookies_file", s.YtDlpCookiesFile},
  };
  std::vector<Statement> batch;
  for (const auto& [key, value] : pairs) batch.push_back(Stmt(kUpsert, key, value));
  auto results = pool_->Batch(ctx, batch);
  if (!results) return Fail(results.error());
  for (const auto& r : *results) {
    if (!r) return Fail(r.error());
  }
  return {};
}

Result<std::string> DB::GetRaw(const Context& ctx, const std::string& key) {
  auto rows = pool_->Exec(ctx, "SELECT value FROM settings WHERE key = $1", key);
  if (!rows) return Fail(rows.error());
  if (rows->empty()) return std::string();
  std::string v = rows->Text(0, 0);
  if (auto ok = rows->Check(); !ok) return Fail(ok.error());
  return v;
}

Result<void> DB::SetRaw(const Context& ctx, const std::string& key, const std::string& value) {
  auto r = pool_->Exec(ctx, kUpsert, key, value);
  if (!r) return Fail(r.error());
  return {};
}

}  // namespace velmora::db
