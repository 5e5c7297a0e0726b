#pragma once
// A later launch while a copy of the program runs on the same data folder:
// the launch hands its arguments to that copy and ends. Shared by the
// head-less entry point and the window program.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::app {

// True when one argument is exactly `name`.
bool HasArg(const std::vector<std::string>& args, std::string_view name);

// The --port value (0 when absent); nullopt when it is malformed (the
// head-less entry then reports it).
std::optional<int> PortArg(const std::vector<std::string>& args);

// True when one argument is exactly --quit or /quit.
bool WantsQuit(const std::vector<std::string>& args);

// Hands `args` to the copy that holds `data_dir`, prints its answer and,
// for a quit, waits until that copy has ended. The launch's exit status.
int HandOver(const std::string& data_dir, const std::vector<std::string>& args);

}  // namespace velmora::app
