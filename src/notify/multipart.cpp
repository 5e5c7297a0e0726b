#include "notify/multipart.h"

#include <algorithm>
#include <functional>
#include <random>
#include <string_view>

namespace velmora::notify {
namespace {

std::string RandomBoundary() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device rd;
  std::string b;
  b.reserve(60);
  for (int i = 0; i < 15; ++i) {
    uint32_t v = rd();
    for (int k = 0; k < 4; ++k) b += kHex[(v >> (k * 4)) & 0xF];
  }
  return b;
}

bool Contains(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size()) return false;
  std::boyer_moore_horspool_searcher search(needle.begin(), needle.end());
  return std::search(haystack.begin(), haystack.end(), search) != haystack.end();
}

// Quotes a name inside Content-Disposition; line breaks could end the
// header, so they go too.
std::string QuoteName(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\r' || c == '\n') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

Result<MultipartBody> multipartBody(const TextFields& fields, const std::vector<FilePart>& files) {
  for (const auto& f : files) {
    if (!f.data) return Fail("tệp gửi Telegram trống: " + f.field);
  }
  std::string boundary;
  for (int tries = 0;; ++tries) {
    if (tries == 8) return Fail("không tạo được ranh giới multipart");
    boundary = RandomBoundary();
    bool clash = false;
    for (const auto& [name, value] : fields) clash = clash || Contains(value, boundary);
    for (const auto& f : files) clash = clash || Contains(*f.data, boundary);
    if (!clash) break;
  }

  size_t size = 0;
  for (const auto& [name, value] : fields) size += name.size() + value.size() + boundary.size() + 100;
  for (const auto& f : files) size += f.field.size() + f.file_name.size() + f.data->size() + boundary.size() + 160;
  auto out = std::make_shared<std::string>();
  out->reserve(size + boundary.size() + 8);

  auto open_part = [&] {
    *out += "--";
    *out += boundary;
    *out += "\r\n";
  };
  for (const auto& [name, value] : fields) {
    open_part();
    *out += "Content-Disposition: form-data; name=\"" + QuoteName(name) + "\"\r\n\r\n";
    *out += value;
    *out += "\r\n";
  }
  for (const auto& f : files) {
    open_part();
    *out += "Content-Disposition: form-data; name=\"" + QuoteName(f.field) + "\"; filename=\"" +
            QuoteName(f.file_name) + "\"\r\n";
    *out += "Content-Type: application/octet-stream\r\n\r\n";
    *out += *f.data;
    *out += "\r\n";
  }
  *out += "--";
  *out += boundary;
  *out += "--\r\n";
  return MultipartBody{std::move(out), "multipart/form-data; boundary=" + boundary};
}

}  // namespace velmora::notify
