#include "support/locations.h"

namespace velmora::testing {

namespace fs = std::filesystem;

std::string FixturesDir() { return VELMORA_FIXTURES_DIR; }
std::string BinDir() { return VELMORA_BIN_DIR; }
std::string SourceDir() { return VELMORA_SOURCE_DIR; }

std::string ToolFile(std::string_view name) {
#ifdef _WIN32
  return std::string(name) + ".exe";
#else
  return std::string(name);
#endif
}

std::string ProgramPath(std::string_view name) { return (fs::path(BinDir()) / ToolFile(name)).string(); }

void InstallFakeTool(const fs::path& path, std::string_view script) {
#ifdef _WIN32
  (void)script;
  fs::copy_file(fs::path(BinDir()) / "fake_tool.exe", path, fs::copy_options::overwrite_existing);
#else
  fs::create_symlink(fs::path(FixturesDir()) / script, path);
#endif
}

}  // namespace velmora::testing
