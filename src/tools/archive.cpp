#include "tools/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/cause.h"
#include "base/path.h"

namespace velmora::tools {
namespace {

struct ReaderDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderDeleter>;

constexpr size_t kBlock = 64 * 1024;
// Links followed from the named entry before the chain counts as a loop.
constexpr int kMaxLinks = 8;

// The library's own text is English: it follows a sentence of ours.
std::string Why(archive* a) {
  const char* s = archive_error_string(a);
  if (!s || !*s) return "file nén hỏng hoặc không đọc được";
  return fmt::format("file nén hỏng hoặc bị cắt ngang ({})", s);
}

Result<Reader> Open(const std::string& archive_path) {
  Reader a(archive_read_new());
  if (!a) return Fail("không khởi tạo được bộ đọc file nén");
  archive_read_support_format_zip(a.get());
  archive_read_support_format_tar(a.get());
  archive_read_support_format_gnutar(a.get());
  archive_read_support_filter_xz(a.get());
  archive_read_support_filter_gzip(a.get());
#ifdef _WIN32
  // The narrow name would be read in the ANSI code page.
  const bool opened = archive_read_open_filename_w(a.get(), ToPath(archive_path).c_str(), kBlock) == ARCHIVE_OK;
#else
  const bool opened = archive_read_open_filename(a.get(), archive_path.c_str(), kBlock) == ARCHIVE_OK;
#endif
  if (!opened) return Fail(Why(a.get()));
  return a;
}

// A path inside the archive with "." and ".." resolved and no leading
// "./" or trailing "/"; empty when it leaves the archive's top.
std::optional<std::string> Normal(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (std::string_view p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

// Where a link entry leads: a hard link names a path from the archive's
// top, a symbolic link one relative to its own folder.
Result<std::string> LinkTarget(const std::string& name, archive_entry* entry, const std::string& inner) {
  if (const char* hard = archive_entry_hardlink(entry)) {
    if (auto n = Normal(hard); n && !n->empty()) return *n;
    return Fail(fmt::format("{} trong file nén là liên kết ra ngoài file nén ({}) — không cài", inner, hard));
  }
  const char* sym = archive_entry_symlink(entry);
  std::string target = sym ? sym : "";
  if (target.empty() || target.starts_with('/')) {
    return Fail(fmt::format("{} trong file nén là liên kết ra ngoài file nén ({}) — không cài", inner, target));
  }
  size_t slash = name.rfind('/');
  std::string joined = slash == std::string::npos ? target : name.substr(0, slash + 1) + target;
  if (auto n = Normal(joined); n && !n->empty()) return *n;
  return Fail(fmt::format("{} trong file nén là liên kết ra ngoài file nén ({}) — không cài", inner, target));
}

}  // namespace

Result<void> ExtractEntry(const Context& ctx, const std::string& archive_path, const std::string& inner,
                          const std::string& out) {
  // A link entry holds no data of its own: the archive is read again from
  // the start for the entry it leads to (a hard link's data comes earlier
  // in the stream), at most kMaxLinks times.
  std::string wanted = Normal(inner).value_or(inner);
  Reader a;
  archive_entry* entry = nullptr;
  for (int hops = 0;; ++hops) {
    if (hops > kMaxLinks) {
      return Fail(fmt::format("{} trong file nén là chuỗi liên kết vòng — không cài", inner));
    }
    auto opened = Open(archive_path);
    if (!opened) return std::unexpected(opened.error());
    a = std::move(*opened);
    for (;;) {
      int rc = archive_read_next_header(a.get(), &entry);
      if (rc == ARCHIVE_EOF) {
        if (hops == 0) return Fail(fmt::format("không thấy {} trong file nén", inner));
        return Fail(fmt::format("{} trong file nén là liên kết tới {}, nhưng file nén không có {}", inner, wanted,
                                wanted));
      }
      if (rc < ARCHIVE_WARN) return Fail(Why(a.get()));
      const char* name = archive_entry_pathname(entry);
      if (name && (hops == 0 ? inner == name : Normal(name) == wanted)) break;
      if (ctx.Done()) return Fail(ctx.Err().message);
    }
    std::string name = archive_entry_pathname(entry);
    if (archive_entry_hardlink(entry) || archive_entry_filetype(entry) == AE_IFLNK) {
      auto target = LinkTarget(Normal(name).value_or(name), entry, inner);
      if (!target) return std::unexpected(target.error());
      wanted = *target;
      continue;
    }
    if (archive_entry_filetype(entry) != AE_IFREG) {
      return Fail(fmt::format("{} trong file nén không phải một file thường — không cài", inner));
    }
    break;
  }

  std::FILE* f = OpenFile(ToPath(out), "wb");
  if (!f) return Fail(fmt::format("không tạo được {}: {}", out, ExplainSystemError(errno)));
  auto abandon = [&](std::string why) {
    std::fclose(f);
    std::error_code ec;
    std::filesystem::remove(ToPath(out), ec);
    return Fail(std::move(why));
  };
  for (;;) {
    if (ctx.Done()) return abandon(ctx.Err().message);
    const void* buf = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int rc = archive_read_data_block(a.get(), &buf, &size, &offset);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return abandon(Why(a.get()));
    // Sparse entries leave holes between blocks.
    if (std::fseek(f, static_cast<long>(offset), SEEK_SET) != 0 || std::fwrite(buf, 1, size, f) != size) {
      return abandon(fmt::format("không ghi được {}: {}", out, ExplainSystemError(errno)));
    }
  }
  if (std::fclose(f) != 0) {
    int err = errno;
    std::error_code ec;
    std::filesystem::remove(ToPath(out), ec);
    return Fail(fmt::format("không ghi được {}: {}", out, ExplainSystemError(err)));
  }
  return {};
}

}  // namespace velmora::tools
