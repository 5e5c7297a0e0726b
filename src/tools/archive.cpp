#include "tools/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include <fmt/format.h>

namespace velmora::tools {
namespace {

struct ReaderDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

constexpr size_t kBlock = 64 * 1024;

std::string Why(archive* a) {
  const char* s = archive_error_string(a);
  return s ? s : "lỗi đọc file nén";
}

}  // namespace

Result<void> ExtractEntry(const Context& ctx, const std::string& archive_path, const std::string& inner,
                          const std::string& out) {
  std::unique_ptr<archive, ReaderDeleter> a(archive_read_new());
  if (!a) return Fail("không khởi tạo được bộ đọc file nén");
  archive_read_support_format_zip(a.get());
  archive_read_support_format_tar(a.get());
  archive_read_support_format_gnutar(a.get());
  archive_read_support_filter_xz(a.get());
  archive_read_support_filter_gzip(a.get());
  if (archive_read_open_filename(a.get(), archive_path.c_str(), kBlock) != ARCHIVE_OK) return Fail(Why(a.get()));

  archive_entry* entry = nullptr;
  for (;;) {
    int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) return Fail(fmt::format("không thấy {} trong file nén", inner));
    if (rc < ARCHIVE_WARN) return Fail(Why(a.get()));
    const char* name = archive_entry_pathname(entry);
    if (name && inner == name) break;
    if (ctx.Done()) return Fail(ctx.Err().message);
  }

  std::FILE* f = std::fopen(out.c_str(), "wb");
  if (!f) return Fail(fmt::format("không tạo được {}: {}", out, std::strerror(errno)));
  auto abandon = [&](std::string why) {
    std::fclose(f);
    std::error_code ec;
    std::filesystem::remove(out, ec);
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
      return abandon(fmt::format("ghi {}: {}", out, std::strerror(errno)));
    }
  }
  if (std::fclose(f) != 0) {
    std::error_code ec;
    std::filesystem::remove(out, ec);
    return Fail(fmt::format("ghi {}: {}", out, std::strerror(errno)));
  }
  return {};
}

}  // namespace velmora::tools
