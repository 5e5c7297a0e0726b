#pragma once
// This process's resident memory as Linux reports it, for benchmarks that
// show a job's peak stays flat: reset the peak, run, read VmHWM.
#include <fstream>
#include <string>

namespace velmora::bench {

// VmRSS or VmHWM of this process, in MB.
inline double StatusMB(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key)) return std::stod(line.substr(std::string(key).size())) / 1024.0;
  }
  return 0;
}

// Sets VmHWM back to the current resident size.
inline void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace velmora::bench
