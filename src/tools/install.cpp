// Installing one tool: checksum, download to a temporary file while
// hashing, digest comparison, extraction or staging, then the swap.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

#include <fmt/format.h>

#include "base/cause.h"
#include "base/path.h"
#include "base/strings.h"
#include "platform/platform.h"
#include "tools/archive.h"
#include "tools/tools.h"

namespace velmora::tools {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kUserAgent = "User-Agent: Velmora-tools";
constexpr auto kReportEvery = std::chrono::milliseconds(500);
constexpr int64_t kReportBytes = 4194303;  // 4 MiB less one
// A checksum file is a few lines per published file.
constexpr size_t kMaxSumsBytes = 1 << 20;

constexpr auto kExecutable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec;
constexpr auto kReadable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                           fs::perms::others_read;

std::string RandomPart() {
  std::random_device rd;
  return fmt::format("{:08x}", rd());
}

bool IsHttp(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

bool IsDigest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The last part of the address's path: the name a checksum file lists.
std::string FileNameOf(std::string_view url) {
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

using platform::Sha256;

// The temporary download file: removed whatever happens.
class TempFile {
 public:
  explicit TempFile(fs::path p) : path_(std::move(p)) {}
  ~TempFile() {
    Close();
    std::error_code ec;
    fs::remove(path_, ec);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  Result<void> Open() {
    // "x": never reuse a file that is already there.
    f_ = OpenFile(path_, "wbx");
    if (!f_) return Fail(fmt::format("không tạo được file tạm {}: {}", PathText(path_), ExplainSystemError(errno)));
    return {};
  }
  Result<void> Write(std::string_view d) {
    if (std::fwrite(d.data(), 1, d.size(), f_) != d.size()) {
      return Fail(fmt::format("không ghi được {}: {}", PathText(path_), ExplainSystemError(errno)));
    }
    return {};
  }
  Result<void> Close() {
    if (!f_) return {};
    int rc = std::fclose(f_);
    f_ = nullptr;
    if (rc != 0) return Fail(fmt::format("không ghi xong {}: {}", PathText(path_), ExplainSystemError(errno)));
    return {};
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  std::FILE* f_ = nullptr;
};

// Reports throttled to one per half second, or one per 4 MiB burst; the
// first write always reports.
class Meter {
 public:
  Meter(const ProgressFunc& fn, std::string name) : fn_(fn), name_(std::move(name)) {}
  void Report(std::string_view phase, int64_t done, int64_t total) const {
    if (fn_) fn_(ToolProgress{.Name = name_, .Phase = std::string(phase), .Done = done, .Total = total});
  }
  void Wrote(size_t n, int64_t total) {
    done_ += static_cast<int64_t>(n);
    auto now = Clock::now();
    if (!reported_ || now - last_ >= kReportEvery || done_ - last_done_ > kReportBytes) {
      reported_ = true;
      last_ = now;
      last_done_ = done_;
      Report("downloading", done_, total);
    }
  }
  int64_t done() const { return done_; }

 private:
  const ProgressFunc& fn_;
  std::string name_;
  bool reported_ = false;
  Clock::time_point last_{};
  int64_t done_ = 0;
  int64_t last_done_ = 0;
};

// The digest the release's checksum file states for the download.
Result<std::string> PublishedDigest(const Context& ctx, Client& client, const ToolItem& item) {
  std::string name = FileNameOf(item.URL);
  auto cause = [&](std::string_view why) {
    return Fail(fmt::format("tải {}: không lấy được mã SHA-256 từ {}: {}", item.Name, item.SumsURL, why));
  };
  if (!IsHttp(item.SumsURL)) return cause("địa chỉ phải bắt đầu bằng http:// hoặc https://");
  std::string text;
  std::optional<Error> status;
  auto got = client.Get(
      ctx, item.SumsURL, {std::string(kUserAgent)},
      [&](const Response& r) -> Result<void> {
        if (r.status != 200) {
          status = Error("máy chủ trả " + r.status_text);
          return Fail(*status);
        }
        return {};
      },
      [&](std::string_view d) -> Result<void> {
        if (text.size() + d.size() > kMaxSumsBytes) return Fail("file mã kiểm tra quá lớn");
        text.append(d);
        return {};
      });
  if (!got) return cause(got.error().message);
  std::string digest = DigestFor(text, name);
  if (digest.empty()) {
    return Fail(fmt::format("tải {}: file mã kiểm tra {} không có dòng cho {} — không dám cài file chưa kiểm",
                            item.Name, item.SumsURL, name));
  }
  return digest;
}

}  // namespace

std::string DigestFor(std::string_view sums, std::string_view file_name) {
  std::vector<std::string> bare;
  size_t lines = 0;
  while (!sums.empty()) {
    size_t nl = sums.find('\n');
    std::string line = Trim(sums.substr(0, nl));
    sums = nl == std::string_view::npos ? std::string_view() : sums.substr(nl + 1);
    if (line.empty() || line.starts_with('#')) continue;
    ++lines;
    size_t sp = line.find_first_of(" \t");
    std::string digest = line.substr(0, sp);
    if (!IsDigest(digest)) continue;
    if (sp == std::string::npos) {
      bare.push_back(Lower(digest));
      continue;
    }
    std::string name = Trim(std::string_view(line).substr(sp));
    if (name.starts_with('*')) name.erase(0, 1);
    // Some lists name files with a leading "./".
    if (name.starts_with("./")) name.erase(0, 2);
    if (name == file_name) return Lower(digest);
  }
  // A one-file checksum file: just the digest.
  if (lines == 1 && bare.size() == 1) return bare[0];
  return {};
}

Result<void> Install(const Context& ctx, Client* client, const std::string& folder, const ProgressFunc& progress,
                     const ToolItem& item) {
  std::unique_ptr<Client> own;
  if (!client) {
    own = NewHttpClient();
    client = own.get();
  }
  Meter meter(progress, item.Name);
  auto wrap = [&](std::string_view cause) { return Fail(fmt::format("tải {}: {}", item.Name, cause)); };
  if (!IsHttp(item.URL)) return wrap(fmt::format("địa chỉ {} không phải http:// hoặc https://", item.URL));

  std::error_code ec;
  fs::path dir = ToPath(folder);
  fs::create_directories(dir, ec);
  if (ec) return wrap(fmt::format("không tạo được thư mục {}: {}", folder, ExplainSystemError(ec)));
  fs::permissions(dir, kExecutable, fs::perm_options::replace, ec);

  TempFile tmp(dir / ToPath(fmt::format("{}.{}.download", item.File, RandomPart())));
  if (auto r = tmp.Open(); !r) return wrap(r.error().message);

  // The expected digest is settled before a byte of the download is kept.
  std::string expected = Trim(item.SHA256);
  if (expected.empty()) {
    if (item.SumsURL.empty()) return wrap("danh mục không có mã SHA-256 cho file này");
    auto published = PublishedDigest(ctx, *client, item);
    if (!published) return std::unexpected(published.error());
    expected = *published;
  }

  Sha256 sha;
  int64_t total = item.Size;
  std::optional<Error> refused;
  auto got = client->Get(
      ctx, item.URL, {std::string(kUserAgent)},
      [&](const Response& r) -> Result<void> {
        if (r.status != 200) {
          refused = Error(fmt::format("tải {}: máy chủ trả {}", item.Name, r.status_text));
          return Fail(*refused);
        }
        if (r.content_length >= 1) total = r.content_length;
        return {};
      },
      [&](std::string_view d) -> Result<void> {
        if (auto w = tmp.Write(d); !w) return w;
        sha.Update(d);
        meter.Wrote(d.size(), total);
        return {};
      });
  if (refused) return std::unexpected(*refused);
  if (!got) return wrap(got.error().message);
  if (auto c = tmp.Close(); !c) return c;

  std::string digest = sha.Hex();
  if (digest != Lower(expected)) {
    return Fail(fmt::format("file {} tải về không khớp SHA-256 ({}… ≠ {}…) — thử lại, nếu vẫn lỗi báo hỗ trợ",
                            item.Name, digest.substr(0, 12), expected.substr(0, 12)));
  }

  fs::path tool = dir / ToPath(item.File);
  fs::path staging = dir / ToPath(item.File + ".new");
  // The staged file is removed on every way out that does not place it.
  struct Staged {
    fs::path path;
    bool placed = false;
    ~Staged() {
      std::error_code ignored;
      if (!placed) fs::remove(path, ignored);
    }
  } staged{staging};
  if (!item.Inner.empty()) {
    meter.Report("extracting", total, total);
    if (auto x = ExtractEntry(ctx, PathText(tmp.path()), item.Inner, PathText(staging)); !x) {
      return Fail(fmt::format("giải nén {}: {}", item.Name, x.error().message));
    }
  } else {
    fs::rename(tmp.path(), staging, ec);
    if (ec) return Fail(fmt::format("không đổi tên được {}: {}", PathText(tmp.path()), ExplainSystemError(ec)));
  }
  // An empty file or one that cannot be made runnable would replace a
  // working tool with a broken one.
  std::error_code size_ec;
  auto size = fs::file_size(staging, size_ec);
  if (size_ec || size == 0 || !fs::is_regular_file(staging, size_ec)) {
    return Fail(fmt::format("tải {}: file {} nhận được rỗng — không cài, công cụ cũ giữ nguyên", item.Name,
                            item.Inner.empty() ? item.File : item.Inner));
  }
  fs::permissions(staging, kExecutable, fs::perm_options::replace, ec);
  if (ec) {
    return Fail(fmt::format("không cho chạy được {}: {}", PathText(staging), ExplainSystemError(ec)));
  }

#ifdef _WIN32
  // Windows renames only onto a free name.
  fs::remove(tool, ec);
#endif
  // On POSIX the rename replaces the old tool in one step: it stays until
  // the new one is in its place.
  fs::rename(staging, tool, ec);
  if (ec) return Fail(fmt::format("không đặt được {} vào chỗ: {}", PathText(tool), ExplainSystemError(ec)));
  staged.placed = true;
  fs::path version = dir / ToPath(item.File + ".version");
  {
    std::ofstream out(version, std::ios::binary | std::ios::trunc);
    out << item.Version << "\n";
  }
  fs::permissions(version, kReadable, fs::perm_options::replace, ec);

  meter.Report("done", total, total);
  return {};
}

}  // namespace velmora::tools
