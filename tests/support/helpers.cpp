#include "support/helpers.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <fstream>
#include <iterator>

#include "base/path.h"

namespace velmora::testing {

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::filesystem::path& p, const std::string& text, mode_t mode) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
  }
#ifdef _WIN32
  (void)mode;  // Windows files carry no permission bits
#else
  chmod(p.c_str(), mode);
#endif
}

std::string JoinNative(const std::string& base, std::string_view rel) {
  std::filesystem::path p = ToPath(base);
  while (!rel.empty()) {
    size_t slash = rel.find('/');
    std::string_view part = rel.substr(0, slash);
    if (!part.empty()) p /= ToPath(part);
    rel = slash == std::string_view::npos ? std::string_view() : rel.substr(slash + 1);
  }
  return PathText(p);
}

void MakeOlder(const std::filesystem::path& p, std::chrono::seconds age) {
#ifdef _WIN32
  HANDLE h = CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << p;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER t;
  t.LowPart = now.dwLowDateTime;
  t.HighPart = now.dwHighDateTime;
  t.QuadPart -= static_cast<ULONGLONG>(age.count()) * 10000000ULL;  // 100 ns steps
  FILETIME then{t.LowPart, t.HighPart};
  EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &then)) << p;
  CloseHandle(h);
#else
  std::error_code ec;
  std::filesystem::last_write_time(p, std::filesystem::file_time_type::clock::now() - age, ec);
  EXPECT_FALSE(ec) << p << ": " << ec.message();
#endif
}

int ClosedLoopbackPort() {
#ifdef _WIN32
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET fd = ::socket(AF_INET, SOCK_STREAM, 0);
#else
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
#endif
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
#ifdef _WIN32
  ::closesocket(fd);
#else
  ::close(fd);
#endif
  return ntohs(addr.sin_port);
}

std::vector<std::string> Words(const std::string& prefix, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

}  // namespace velmora::testing
