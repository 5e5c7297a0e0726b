#include "tiktok/network.h"

#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "base/path.h"
#include "base/strings.h"

namespace velmora::tiktok {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 4> kSchemes = {"http", "https", "socks5", "socks5h"};

// The parts of scheme://[user[:password]@]host[:port][/].
struct ProxyParts {
  std::string scheme, user, password, host, port;
  bool has_password = false;
};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

Result<ProxyParts> Parse(std::string_view text) {
  const Error example("proxy phải có dạng http://máy:cổng, https://…, socks5://… hoặc socks5h://… "
                      "(vd http://127.0.0.1:8080 hoặc socks5://tên:mật-khẩu@1.2.3.4:1080)");
  for (unsigned char c : text) {
    if (c <= ' ' || c == 0x7F) return Fail("địa chỉ proxy không được có khoảng trắng hay ký tự điều khiển");
  }
  ProxyParts p;
  size_t sep = text.find("://");
  if (sep == std::string_view::npos) return Fail(example);
  p.scheme = Lower(text.substr(0, sep));
  bool known = false;
  for (std::string_view s : kSchemes) known = known || p.scheme == s;
  if (!known) return Fail(example);
  std::string_view rest = text.substr(sep + 3);
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.find_first_of("/?#") != std::string_view::npos) {
    return Fail("địa chỉ proxy chỉ gồm máy và cổng, không có đường dẫn hay tham số phía sau");
  }
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) {
    std::string_view info = rest.substr(0, at);
    rest.remove_prefix(at + 1);
    size_t colon = info.find(':');
    p.user = std::string(info.substr(0, colon));
    if (colon != std::string_view::npos) {
      p.password = std::string(info.substr(colon + 1));
      p.has_password = true;
    }
    if (p.user.empty()) return Fail("proxy có mật khẩu thì phải có tên đăng nhập (tên:mật-khẩu@máy:cổng)");
  }
  std::string_view host = rest;
  std::string_view port;
  if (rest.starts_with('[')) {
    size_t close = rest.find(']');
    if (close == std::string_view::npos) return Fail("địa chỉ IPv6 của proxy thiếu dấu ]");
    host = rest.substr(0, close + 1);
    std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Fail(example);
      port = after.substr(1);
    }
  } else if (size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (port.empty()) return Fail("cổng proxy phải là số từ 1 đến 65535");
  }
  bool host_ok = !host.empty() && host != "[]";
  for (char c : host) {
    host_ok = host_ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ||
                          c == '[' || c == ']' || c == ':');
  }
  if (!host_ok) return Fail("proxy thiếu tên máy hoặc tên máy không hợp lệ (vd http://127.0.0.1:8080)");
  if (!port.empty()) {
    int n = 0;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c)) || n > 65535) return Fail("cổng proxy phải là số từ 1 đến 65535");
      n = n * 10 + (c - '0');
    }
    if (n < 1 || n > 65535) return Fail("cổng proxy phải là số từ 1 đến 65535");
  }
  p.host = std::string(host);
  p.port = std::string(port);
  return p;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = HexValue(s[i + 1]);
      int lo = HexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

void ReplaceAll(std::string& text, const std::string& what, std::string_view with) {
  if (what.empty()) return;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

}  // namespace

std::optional<Error> CheckProxy(std::string_view proxy) {
  if (Trim(proxy).empty()) return std::nullopt;
  auto parts = Parse(Trim(proxy));
  if (!parts) return parts.error();
  return std::nullopt;
}

std::string MaskProxy(std::string_view proxy) {
  auto p = Parse(Trim(proxy));
  if (!p || !p->has_password || p->password.empty()) return std::string(proxy);
  std::string out = p->scheme + "://" + p->user + ":" + std::string(kPasswordMask) + "@" + p->host;
  if (!p->port.empty()) out += ":" + p->port;
  return out;
}

std::optional<Error> CheckCookiesFile(const std::string& path) {
  std::string p = Trim(path);
  if (p.empty()) return std::nullopt;
  std::error_code ec;
  const fs::path file = ToPath(p);
  if (!fs::exists(file, ec)) return Error("không có file cookies " + p);
  if (!fs::is_regular_file(file, ec)) {
    return Error("file cookies phải là một file (cookies.txt), không phải thư mục: " + p);
  }
  std::ifstream in(file, std::ios::binary);
  char c;
  if (!in || (!in.get(c) && !in.eof())) return Error("không đọc được file cookies " + p);
  return std::nullopt;
}

std::vector<std::string> NetworkArgs(const Tools& tools) {
  std::vector<std::string> args;
  if (std::string proxy = Trim(tools.Proxy); !proxy.empty()) {
    args.push_back("--proxy");
    args.push_back(proxy);
  }
  if (std::string cookies = Trim(tools.Cookies); !cookies.empty()) {
    args.push_back("--cookies");
    args.push_back(cookies);
  }
  return args;
}

std::string HideProxyPassword(std::string text, std::string_view proxy) {
  auto p = Parse(Trim(proxy));
  if (!p || p->password.empty()) return text;
  ReplaceAll(text, p->password, kPasswordMask);
  ReplaceAll(text, PercentDecoded(p->password), kPasswordMask);
  return text;
}

}  // namespace velmora::tiktok
