#pragma once
// Where the tests find what the build put around them, and the stand-ins
// for the outside tools. The folders are compiled into locations.cpp alone,
// so the other test sources do not depend on where the tree sits (and a
// compiler cache serves them to a fresh clone elsewhere).
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::testing {

// tests/fixtures of the source tree.
std::string FixturesDir();
// The folder holding the programs of the build (velmora, velmora-pgsup).
std::string BinDir();
// The top of the source tree.
std::string SourceDir();

// A tool's file name on this system: "yt-dlp" on Linux, "yt-dlp.exe" on
// Windows.
std::string ToolFile(std::string_view name);
// The build's program `name` (ToolFile of it in BinDir()).
std::string ProgramPath(std::string_view name);

// Puts a stand-in for an outside tool at `path` (made with ToolFile): the
// script tests/fixtures/<script> linked there on Linux, a copy of the
// Windows stand-in program (which plays the tool its file name says) on
// Windows.
void InstallFakeTool(const std::filesystem::path& path, std::string_view script);

}  // namespace velmora::testing
