#pragma once
// A later launch while a copy of the program runs on the same data folder:
// the launch hands its arguments to that copy and ends. Shared by the
// head-less entry point and the window program.
#include <string>
#include <vector>

namespace velmora::app {

// True when one argument is exactly --quit or /quit.
bool WantsQuit(const std::vector<std::string>& args);

// Hands `args` to the copy that holds `data_dir`, prints its answer and,
// for a quit, waits until that copy has ended. The launch's exit status.
int HandOver(const std::string& data_dir, const std::vector<std::string>& args);

}  // namespace velmora::app
