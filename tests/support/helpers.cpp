#include "support/helpers.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include <httplib.h>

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

int ClosedLoopbackPort() {
  httplib::Server probe;
  return probe.bind_to_any_port("127.0.0.1");
}

std::vector<std::string> Words(const std::string& prefix, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

}  // namespace velmora::testing
